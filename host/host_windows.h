// The render window inside the plug-in's pane, the message-only dispatcher
// and the mode switch button.
#pragma once

#include <windows.h>

namespace folvane {

bool CreateRenderWindowSta(HINSTANCE instance);
void DestroyRenderWindowSta();
void LayoutModeButtonSta();
LRESULT CALLBACK RenderWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK HostDispatchProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace folvane
