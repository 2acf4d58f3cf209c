/*
 * Builds a bare 1000 by 700 popup, makes it the session's render window, shows the fallback panel
 * in it and writes the measured dpi, font height, button rectangle and client size as one line of
 * text. The return code tells how far it came: 2 without a window, 3 without a panel, 0 at the
 * end.
 */
#include "tests/files/dpi_probe.h"

#include <windows.h>

#include "host/base/session.h"
#include "host/files/fallback_panel.h"
#include "tests/win/support/test_support.h"

namespace folvane::test {

namespace {

LRESULT CALLBACK ProbeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int RunDpiProbe(const std::wstring& filePath, const std::wstring& resultPath) {
    // The host's manifest asks for per-monitor awareness; unaware windows
    // always report 96.
    ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ProbeProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"FolvaneFilesDpiProbe";
    ::RegisterClassExW(&wc);
    UniqueWindow window(::CreateWindowExW(0, wc.lpszClassName, L"probe", WS_POPUP | WS_VISIBLE, 0, 0, 1000, 700,
                                          nullptr, nullptr, wc.hInstance, nullptr));
    if (!window) return 2;
    // ShowFallbackSta puts the panel into this window and returns false while the field is null,
    // so it is set first.
    Session().renderWindow = window.get();
    if (!ShowFallbackSta(filePath, E_FAIL)) return 3;
    RECT client{};
    ::GetClientRect(window.get(), &client);
    LOGFONTW font{};
    ::GetObjectW(FallbackPanelState().fallbackFont.get(), sizeof font, &font);
    // Stays zero for a file without a button, which writes button=0,0,0,0.
    RECT button{};
    if (FallbackPanelState().unblockButton) {
        ::GetWindowRect(FallbackPanelState().unblockButton.get(), &button);
        ::MapWindowPoints(HWND_DESKTOP, window.get(), reinterpret_cast<POINT*>(&button), 2);
    }
    const std::string result = "dpi=" + std::to_string(::GetDpiForWindow(window.get())) +
                               " font=" + std::to_string(font.lfHeight) + " button=" + std::to_string(button.left) +
                               "," + std::to_string(button.top) + "," + std::to_string(button.right - button.left) +
                               "," + std::to_string(button.bottom - button.top) +
                               " client=" + std::to_string(client.right) + "," + std::to_string(client.bottom);
    WriteFileBytes(resultPath, result);
    // The panel's windows are children of `window`, so they go while it still exists.
    DestroyFallbackPanelSta();
    Session().renderWindow = nullptr;
    return 0;
}

}  // namespace folvane::test
