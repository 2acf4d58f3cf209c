/*
 * Holds the process's one session record and the helpers for window teardown and DPI scaling.
 */
#include "host/session.h"

namespace folvane {

HostSession& Session() {
    static HostSession session;
    return session;
}

void DestroyWindowAndFont(UniqueWindow& window, UniqueFont& font) {
    window.reset();
    font.reset();
}

UINT DpiForWindowOr96(HWND window) {
    const UINT dpi = window ? ::GetDpiForWindow(window) : 0;
    return dpi == 0 ? 96 : dpi;
}

int ScaleForWindow(HWND window, int value) {
    // At 144 dpi a value of 14 becomes 21.
    return ::MulDiv(value, static_cast<int>(DpiForWindowOr96(window)), 96);
}

}  // namespace folvane
