// The render window: the host's window inside the plug-in's pane, parent of
// the views, the panel, the status label and the mode button.
#pragma once

#include <windows.h>

namespace folvane {

bool CreateRenderWindowSta(HINSTANCE instance);
void DestroyRenderWindowSta();
LRESULT CALLBACK RenderWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace folvane
