#include "host/orchestration/view_focus.h"

#include <windows.h>

#include "host/base/log.h"
#include "host/base/session.h"
#include "host/files/fallback_panel.h"
#include "host/full/full_state.h"
#include "host/orchestration/load_orchestration.h"
#include "host/quick/preview_host.h"

namespace folvane {

namespace {

// The focus of a thread's input state, whichever thread's window has it.
HWND FocusOfThread(DWORD thread) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    return ::GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
}

bool InsidePane(HWND window) {
    const HWND pane = Session().pluginWindow;
    return window != nullptr && pane != nullptr && (window == pane || ::IsChild(pane, window));
}

// SetFocus reaches only a window of an input state this thread shares. A
// window tree across threads normally shares one (never undone here: that
// would part the pane from the file manager); otherwise it is shared for the
// one call.
bool GiveFocusBack(HWND window, DWORD thread) {
    ::SetFocus(window);
    if (FocusOfThread(thread) == window) return true;
    const DWORD own = ::GetCurrentThreadId();
    if (thread == own || !::AttachThreadInput(own, thread, TRUE)) return false;
    ::SetFocus(window);
    const bool back = FocusOfThread(thread) == window;
    ::AttachThreadInput(own, thread, FALSE);
    return back;
}

}  // namespace

FocusBeforeLoad NoteFocusBeforeLoadSta() {
    FocusBeforeLoad before;
    const HWND pane = Session().pluginWindow;
    if (pane == nullptr || !::IsWindow(pane)) return before;
    before.thread = ::GetWindowThreadProcessId(pane, nullptr);
    before.window = FocusOfThread(before.thread);
    before.insidePane = InsidePane(before.window);
    return before;
}

void RestoreFocusAfterLoadSta(const FocusBeforeLoad& before) {
    if (before.thread == 0 || before.window == nullptr || before.insidePane) return;
    const HWND now = FocusOfThread(before.thread);
    if (now == before.window || !::IsWindow(before.window)) return;
    const bool back = GiveFocusBack(before.window, before.thread);
    HostLog(L"RestoreFocusAfterLoadSta: the load moved the focus to 0x%p, back to 0x%p -> %ls",
            static_cast<void*>(now), static_cast<void*>(before.window), back ? L"OK" : L"FAILED");
}

void FocusCurrentViewSta() {
    const LoadState& load = LoadingState();
    if (load.busy) {
        // A load in progress hands the pane over; the view it ends with is focused by the next FOCUS.
        HostLog(L"FocusCurrentViewSta: load in progress, focus left where it is");
        return;
    }
    HRESULT hr = S_OK;
    if (FocusPreviewSta(&hr)) {
        HostLog(L"FocusCurrentViewSta: IPreviewHandler::SetFocus -> 0x%08lX", static_cast<unsigned long>(hr));
        return;
    }
    if (const HWND panel = FallbackPanelState().fallbackPanel.get()) {
        ::SetFocus(panel);
        HostLog(L"FocusCurrentViewSta: panel 0x%p", static_cast<void*>(panel));
        return;
    }
    const OfficeSession* office = load.currentIsFull ? FullModeState().Office(load.currentApp) : nullptr;
    if (office && office->overlayWindow && ::IsWindowVisible(office->overlayWindow)) {
        const BOOL ok = ::SetForegroundWindow(office->overlayWindow);
        HostLog(L"FocusCurrentViewSta: Office window 0x%p%ls", static_cast<void*>(office->overlayWindow),
                ok ? L"" : L" (not brought to the foreground)");
        return;
    }
    if (const HWND render = Session().renderWindow) ::SetFocus(render);
    HostLog(L"FocusCurrentViewSta: render window");
}

}  // namespace folvane
