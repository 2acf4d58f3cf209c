/*
 * Subclasses a control so that its key messages are offered to the lister first and whatever is
 * not forwarded reaches the control's former procedure. ForwardKeysOfControl stores that procedure
 * as a window property, and ForwardingProc reads it back on each message. ForwardListerKey makes
 * the decision for hooked controls and for callers that hand it a message directly.
 */
#include "host/base/key_forwarding.h"

#include "host/base/log.h"
#include "host/base/session.h"
#include "host/base/settings.h"
#include "shared/visuals.h"

namespace folvane {

namespace {

constexpr const wchar_t* kPreviousProcedure = L"FolvaneKeyForwardPrevious";

bool IsKeyMessage(UINT message) {
    return message == WM_KEYDOWN || message == WM_KEYUP || message == WM_SYSKEYDOWN || message == WM_SYSKEYUP;
}

LRESULT CALLBACK ForwardingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto previous = reinterpret_cast<WNDPROC>(::GetPropW(window, kPreviousProcedure));
    if (IsKeyMessage(message)) {
        const MSG key{window, message, wParam, lParam, 0, {0, 0}};
        // A failed post returns false, so the control then handles the key itself.
        if (ForwardListerKey(key)) return 0;
    }
    // This is the last message a window gets. `previous` was read before the property goes, so it
    // still receives the message below.
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
        ::RemovePropW(window, kPreviousProcedure);
    }
    return previous ? ::CallWindowProcW(previous, window, message, wParam, lParam)
                    : ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

HWND ListerWindow() {
    const HWND plugin = Session().pluginWindow;
    return plugin ? ::GetAncestor(plugin, GA_PARENT) : nullptr;
}

bool ForwardListerKey(const MSG& message) {
    if (!IsKeyMessage(message.message) ||
        !IsForwardedKey(Config().keyboard, static_cast<std::uint32_t>(message.wParam)))
        return false;
    const HWND lister = ListerWindow();
    // The parent of a top-level window is the desktop, which is no lister.
    if (!lister || lister == ::GetDesktopWindow()) return false;
    const BOOL posted = ::PostMessageW(lister, message.message, message.wParam, message.lParam);
    if (message.message == WM_KEYDOWN || message.message == WM_SYSKEYDOWN)
        HostLog(L"ForwardListerKey: %ls to lister 0x%p%ls",
                KeyNameOf(static_cast<std::uint8_t>(message.wParam)).c_str(), static_cast<void*>(lister),
                posted ? L"" : L" FAILED");
    return posted != FALSE;
}

void ForwardKeysOfControl(HWND control) {
    // The property also marks a hooked control: hooking twice would store ForwardingProc as its
    // own predecessor and make it call itself without end.
    if (!control || ::GetPropW(control, kPreviousProcedure)) return;
    const LONG_PTR previous = ::GetWindowLongPtrW(control, GWLP_WNDPROC);
    // Stored before the procedure is swapped, so that ForwardingProc finds it from its first
    // message on.
    if (!previous || !::SetPropW(control, kPreviousProcedure, reinterpret_cast<HANDLE>(previous))) return;
    ::SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ForwardingProc));
}

}  // namespace folvane
