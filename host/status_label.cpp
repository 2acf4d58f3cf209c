/*
 * Shows a text across the whole render window in a read-only edit control, and takes it away
 * again. The control and its font live in the session record, so at most one label exists, and
 * each call destroys the earlier pair first.
 */
#include "host/status_label.h"

#include <windows.h>

#include "host/session.h"

namespace folvane {

void ShowStatusLabel(const std::wstring& text) {
    HostSession& s = Session();
    DestroyWindowAndFont(s.statusLabel, s.statusLabelFont);
    // By now the old label is gone, even when no new one can be made.
    if (!s.renderWindow) return;
    RECT rc{};
    ::GetClientRect(s.renderWindow, &rc);
    UniqueWindow label(::CreateWindowExW(0, L"EDIT", L"",
                                         WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | ES_READONLY | ES_AUTOVSCROLL |
                                             ES_MULTILINE | ES_CENTER,
                                         0, 0, rc.right - rc.left, rc.bottom - rc.top, s.renderWindow, nullptr,
                                         ::GetModuleHandleW(nullptr), nullptr));
    if (!label) return;
    const int dpi = static_cast<int>(DpiForWindowOr96(s.renderWindow));
    // A negative height asks for character height without internal leading: -14 at 96 dpi, -21 at
    // 144.
    s.statusLabelFont.reset(::CreateFontW(-::MulDiv(14, dpi, 96), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                                          DEFAULT_CHARSET, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                                          DEFAULT_PITCH | FF_DONTCARE, L"Segoe UI"));
    if (s.statusLabelFont) {
        ::SendMessageW(label.get(), WM_SETFONT, reinterpret_cast<WPARAM>(s.statusLabelFont.get()), TRUE);
    }
    ::SetWindowTextW(label.get(), text.c_str());
    ::SetWindowPos(label.get(), nullptr, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
    // Until this move the local owner destroys the control on leaving.
    s.statusLabel = std::move(label);
    ::RedrawWindow(s.renderWindow, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

void RemoveStatusLabel() {
    HostSession& s = Session();
    DestroyWindowAndFont(s.statusLabel, s.statusLabelFont);
}

}  // namespace folvane
