/*
 * Makes the owner-drawn mode button and places it in the top right corner of the render window.
 * Each layout works out visibility, label and position afresh from the load state and the
 * settings, so it can be repeated at any time. The session's render window must be set before the
 * button is created.
 */
#include "host/orchestration/mode_button.h"

#include "host/base/key_forwarding.h"
#include "host/base/log.h"
#include "host/base/messages.h"
#include "host/base/session.h"
#include "host/base/settings.h"
#include "host/base/ui_metrics.h"
#include "host/orchestration/load_orchestration.h"

namespace folvane {

namespace {

constexpr int kButtonWidth = 64;
constexpr int kButtonHeight = 24;
constexpr int kButtonMargin = 4;

void StartLayoutTimer(UINT delayMs) {
    const HostSession& s = Session();
    // Setting the same timer again restarts it, so loads in quick succession end in one late
    // layout. OnRenderTimer kills it at its first tick.
    if (s.renderWindow) ::SetTimer(s.renderWindow, kButtonLayoutTimer, delayMs, nullptr);
}

}  // namespace

void CreateModeButtonSta(HINSTANCE instance) {
    HostSession& s = Session();
    if (s.modeButton) return;
    const HWND button =
        ::CreateWindowExW(0, L"BUTTON", L"", WS_CHILD | WS_CLIPSIBLINGS | BS_OWNERDRAW, 0, 0,
                          ScaleForWindow(s.renderWindow, kButtonWidth), ScaleForWindow(s.renderWindow, kButtonHeight),
                          s.renderWindow, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kModeButtonId)), instance,
                          nullptr);
    if (!button) {
        HostLog(L"CreateModeButtonSta: CreateWindowEx failed err=%lu", ::GetLastError());
        return;
    }
    s.modeButton = button;
    // The session keeps the font because a window does not own the font it draws with.
    s.modeButtonFont = SetUiFont(button, 9, DpiForWindowOr96(s.renderWindow));
    ForwardKeysOfControlSta(button);
}

void LayoutModeButtonSta() {
    HostSession& s = Session();
    if (!s.modeButton) return;
    const LoadState& load = LoadingState();
    const bool switchable = IsSwitchableMode(Config().ModeOf(load.currentApp));
    // Another delayed load leaves the button alone; only a pending automatic fallback hides it.
    const bool autoFallbackPending = load.deferred && load.deferred->isAutoFallback;
    if (autoFallbackPending || !switchable || !s.renderWindow || !::IsWindow(s.renderWindow)) {
        ::ShowWindow(s.modeButton, SW_HIDE);
        return;
    }
    ::SetWindowTextW(s.modeButton, load.currentIsFull ? L"\u2192 Quick" : L"\u2192 Full");
    const int width = ScaleForWindow(s.renderWindow, kButtonWidth);
    const int height = ScaleForWindow(s.renderWindow, kButtonHeight);
    const int margin = ScaleForWindow(s.renderWindow, kButtonMargin);
    RECT client{};
    ::GetClientRect(s.renderWindow, &client);
    // With a client area 800 wide and unscaled sizes, x is 800 - 4 - 64 = 732. The call below also
    // raises the button without activating it.
    const int x = (client.right - client.left) - margin - width;
    ::SetWindowPos(s.modeButton, HWND_TOP, x, margin, width, height, SWP_SHOWWINDOW | SWP_NOACTIVATE);
}

void LayoutModeButtonNowAndLaterSta(UINT delayMs) {
    LayoutModeButtonSta();
    StartLayoutTimer(delayMs);
}

}  // namespace folvane
