// Placeholder until the fallback panel lands: a bare panel with the code.
#include "host/files/fallback_panel.h"

#include <cwchar>

#include "host/session.h"

namespace folvane {

bool ShowFallbackSta(const std::wstring& path, HRESULT hr) {
    HostSession& s = Session();
    DestroyFallbackPanel();
    DestroyWindowAndFont(s.statusLabel, s.statusLabelFont);
    if (!s.renderWindow) return false;
    RECT rc{};
    ::GetClientRect(s.renderWindow, &rc);
    wchar_t text[512];
    std::swprintf(text, 512, L"%ls\r\n(HRESULT 0x%08lX)", path.c_str(), static_cast<unsigned long>(hr));
    s.fallbackPanel.reset(::CreateWindowExW(0, L"EDIT", text,
                                            WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_VSCROLL | ES_READONLY |
                                                ES_AUTOVSCROLL | ES_MULTILINE,
                                            0, 0, rc.right - rc.left, rc.bottom - rc.top, s.renderWindow, nullptr,
                                            ::GetModuleHandleW(nullptr), nullptr));
    return s.fallbackPanel.valid();
}

void DestroyFallbackPanel() {
    HostSession& s = Session();
    DestroyWindowAndFont(s.fallbackPanel, s.fallbackFont);
    DestroyWindowAndFont(s.unblockButton, s.unblockButtonFont);
}

void PlaceUnblockButton(int, int) {}
void DrawUnblockButton(const DRAWITEMSTRUCT&) {}

}  // namespace folvane
