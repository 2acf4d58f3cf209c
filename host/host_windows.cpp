#include "host/host_windows.h"

namespace folvane {

bool CreateRenderWindowSta(HINSTANCE) { return false; }
void DestroyRenderWindowSta() {}
void LayoutModeButtonSta() {}
LRESULT CALLBACK RenderWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return ::DefWindowProcW(window, message, wParam, lParam);
}
LRESULT CALLBACK HostDispatchProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace folvane
