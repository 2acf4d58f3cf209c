/*
 * Shows one text over the whole render window in a read-only edit control, kept with its font in
 * the session. Showing a new label first destroys the old one, through the same call that removal
 * uses.
 */
#include "host/base/status_label.h"

#include <windows.h>

#include "host/base/session.h"
#include "host/base/ui_metrics.h"

namespace folvane {

void ShowStatusLabel(const std::wstring& text) {
    HostSession& s = Session();
    // Comes before the window test, so an old label goes even when no new one can be made.
    DestroyWindowAndFont(s.statusLabel, s.statusLabelFont);
    if (!s.renderWindow) return;
    RECT client{};
    ::GetClientRect(s.renderWindow, &client);
    UniqueWindow label(::CreateWindowExW(0, L"EDIT", L"",
                                         WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | ES_READONLY | ES_AUTOVSCROLL |
                                             ES_MULTILINE | ES_CENTER,
                                         0, 0, client.right - client.left, client.bottom - client.top, s.renderWindow,
                                         nullptr, ::GetModuleHandleW(nullptr), nullptr));
    if (!label) return;
    // The session must own the font, because the label uses it after this function returns; 14 at
    // 96 dpi becomes 21 at 144 dpi.
    s.statusLabelFont = SetUiFont(label.get(), 14, DpiForWindowOr96(s.renderWindow), FW_NORMAL, OUT_TT_PRECIS);
    ::SetWindowTextW(label.get(), text.c_str());
    ::SetWindowPos(label.get(), nullptr, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
    // Until this move the local owner destroys the window on return.
    s.statusLabel = std::move(label);
    ::RedrawWindow(s.renderWindow, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

void RemoveStatusLabel() {
    HostSession& s = Session();
    DestroyWindowAndFont(s.statusLabel, s.statusLabelFont);
}

}  // namespace folvane
