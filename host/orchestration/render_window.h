// The render window: the host's window inside the plug-in's pane, parent of
// the views, the panel, the status label and the mode button.
#pragma once

#include <windows.h>

namespace folvane {

bool CreateRenderWindowSta(HINSTANCE instance);
void DestroyRenderWindowSta();
// Parking: hides the render window and takes it out of the plug-in's window
// (the session then has no plug-in window); it lives on, message-only.
void TakeRenderWindowOutSta();
// Adoption: moves the render window into `plugin`, sized to it, and shows it.
bool MoveRenderWindowIntoSta(HWND plugin);
LRESULT CALLBACK RenderWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace folvane
