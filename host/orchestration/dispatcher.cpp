/*
 * Carries out on the STA thread what the reader thread posts, together with the clicks and timers
 * of the views. HostDispatchProc passes each message to DispatchHostMessage, which picks the
 * handler, and afterwards runs a close that was held back by a load. A load waits with messages
 * flowing, so these handlers can be entered again inside one another; they therefore check the
 * shared session and load state before acting. Paths and view requests wait in queues of their
 * own, and their messages only tell the handler to look there.
 */
#include "host/orchestration/dispatcher.h"

#include <string>
#include <utility>

#include "host/base/log.h"
#include "host/base/messages.h"
#include "host/base/session.h"
#include "host/diagnostics/heap_summary.h"
#include "host/files/fallback_panel.h"
#include "host/full/office_keep.h"
#include "host/full/overlay.h"
#include "host/orchestration/command_server.h"
#include "host/orchestration/host_close.h"
#include "host/orchestration/host_parking.h"
#include "host/orchestration/load_orchestration.h"
#include "host/orchestration/load_queue.h"
#include "host/orchestration/load_views.h"
#include "host/orchestration/mode_button.h"
#include "host/orchestration/pane_theme.h"
#include "host/orchestration/view_focus.h"
#include "host/orchestration/view_requests.h"
#include "host/quick/preview_host.h"
#include "shared/channel.h"

namespace folvane {

namespace {

// A click is made on the view of one load (`clickedLoad`, carried by its
// message); it may act only while that load is the current one and no newer
// LOAD waits, so that it never acts on a file whose view was never shown.
bool ClickIsForCurrentLoad(const wchar_t* message, WPARAM clickedLoad) {
    const LoadState& s = LoadingState();
    // A click made on load 7 that arrives when load 8 is current is dropped here, even if both
    // loads show the same path.
    if (clickedLoad != s.loadNumber) {
        HostLog(L"%ls: dropped (click made on load %lu, load %lu is current)", message,
                static_cast<unsigned long>(clickedLoad), static_cast<unsigned long>(s.loadNumber));
        return false;
    }
    if (NewerLoadWaiting()) {
        HostLog(L"%ls: dropped (a newer LOAD is waiting)", message);
        return false;
    }
    return true;
}

// The one slot shared by RunAfterFirstLoadAnswered and AnswerLoad. It has no lock, so both must
// stay on the STA thread.
std::function<void()>& AfterFirstLoadAnswered() {
    static std::function<void()> step;
    return step;
}

// Work that must not delay the first preview waits for its answer.
void AnswerLoad(const wchar_t* text) {
    ReplySta(text);
    // The exchange empties the slot before the step runs, so neither a later answer nor one sent
    // from inside the step can run it twice.
    if (std::function<void()> step = std::exchange(AfterFirstLoadAnswered(), nullptr)) step();
}

// The path as the log can show it, a NUL inside it as "\0".
std::wstring ShownWithNuls(const std::wstring& path) {
    std::wstring shown;
    // Formatting with %ls would stop at the first NUL and hide the rest, the very part that
    // explains the refusal.
    for (const wchar_t c : path) shown += c == L'\0' ? std::wstring(L"\\0") : std::wstring(1, c);
    return shown;
}

// Once a path has been taken, every way out sends an answer, also when nothing is loaded. The
// order of the checks matters: the cheap refusals come before anything that changes the current
// view or a deferred load.
LRESULT OnLoad() {
    std::wstring path;
    if (!TakeLoadPath(&path)) {
        HostLog(L"WM_HOST_LOAD: no path waits \u2014 ignored");
        return 0;
    }
    if (Session().closing) {
        HostLog(L"WM_HOST_LOAD: closing \u2014 '%ls' not loaded", path.c_str());
        // ReplySta rather than AnswerLoad, here and for a parked host: the step held for the first
        // answered load must not start when no preview was attempted.
        ReplySta(kReplyOk);
        return 0;
    }
    if (Session().parked) {
        // No lister window shows it: the ADOPT that came first was refused.
        HostLog(L"WM_HOST_LOAD: parked \u2014 '%ls' not loaded", path.c_str());
        ReplySta(kReplyOk);
        return 0;
    }

    if (path.find(L'\0') != std::wstring::npos) {
        // Every file call would stop at the NUL and act on another file.
        HostLog(L"WM_HOST_LOAD: refused '%ls' (a NUL inside the path)", ShownWithNuls(path).c_str());
        // E_INVALIDARG is 0x80070057, so the reply is built from the signed value -2147024809.
        AnswerLoad(FormatLoadErrorReply(static_cast<std::int32_t>(E_INVALIDARG)).c_str());
        return 0;
    }
    // A path with another one behind it is already out of date. It is answered OK without being
    // loaded, which spares the user the wait for a file they have left.
    if (LoadPathWaiting()) {
        HostLog(L"WM_HOST_LOAD: skipping '%ls' (newer LOAD queued)", path.c_str());
        AnswerLoad(kReplyOk);
        return 0;
    }
    // True means the load was put off: this OK goes out before the file is loaded, and
    // kFullLoadDeferTimer brings it up later through RunDeferredLoadSta.
    if (DeferFullModeLoadSta(path)) {
        AnswerLoad(kReplyOk);
        return 0;
    }
    // This file loads now, so a load deferred for an earlier one must not fire afterwards and
    // replace it.
    CancelDeferredLoadSta();
    const HRESULT hr = LoadFileSta(path);
    if (SUCCEEDED(hr)) {
        AnswerLoad(kReplyOk);
    } else {
        const std::wstring reply = FormatLoadErrorReply(static_cast<std::int32_t>(hr));
        AnswerLoad(reply.c_str());
    }
    return 0;
}

// The render window, the fallback panel and the status label each fill the whole area from 0,0,
// where they exist. Z-order and activation stay as they are, so that resizing does not take the
// focus. The overlay and the mode button are given no size and come last, after the windows have
// theirs.
LRESULT OnResize(WPARAM packed) {
    const HostSession& s = Session();
    int width = 0;
    int height = 0;
    UnpackResize(static_cast<std::uintptr_t>(packed), &width, &height);
    if (s.renderWindow) ::SetWindowPos(s.renderWindow, nullptr, 0, 0, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    ResizePreviewSta(width, height);
    if (FallbackPanelState().fallbackPanel)
        ::SetWindowPos(FallbackPanelState().fallbackPanel.get(), nullptr, 0, 0, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    if (s.statusLabel) ::SetWindowPos(s.statusLabel.get(), nullptr, 0, 0, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    PlaceUnblockButtonSta(width, height);
    TrackOfficeOverlaySta();
    LayoutModeButtonSta();
    return 0;
}

// A click acts on a loaded file, made on its current load; it cancels that
// file's own pending fallback, the only one that can be left.
bool ClickMayAct(const wchar_t* message, const wchar_t* noFileReason, WPARAM clickedLoad) {
    // Parking empties currentPath, so a click still queued from before it ends here.
    if (LoadingState().currentPath.empty()) {
        HostLog(L"%ls: ignored (%ls)", message, noFileReason);
        return false;
    }
    if (!ClickIsForCurrentLoad(message, clickedLoad)) return false;
    // Comes after both checks, because a dropped click must leave the pending fallback of a newer
    // load alone.
    CancelDeferredLoadSta();
    return true;
}

LRESULT OnSwitchMode(WPARAM clickedLoad) {
    const LoadState& s = LoadingState();
    if (!ClickMayAct(L"WM_HOST_SWITCH_MODE", L"no file currently loaded", clickedLoad)) return 0;
    HostLog(L"WM_HOST_SWITCH_MODE: switching to %ls", s.currentIsFull ? L"quick" : L"full");
    // A copy, because `s` refers to the live load state, which the reload may rewrite while it
    // still needs the path.
    const std::wstring path = s.currentPath;
    const HRESULT hr = LoadFileWithModeSta(path, s.currentApp, !s.currentIsFull, false);
    if (FAILED(hr)) {
        HostLog(L"WM_HOST_SWITCH_MODE: LoadFileWithModeSta failed hr=0x%08lX", static_cast<unsigned long>(hr));
        return 0;
    }
    // A LOAD read during the reload names the file the user went to since.
    DrainQueuedLoadsSta();
    return 0;
}

LRESULT OnUnblockAndReload(WPARAM clickedLoad) {
    const LoadState& s = LoadingState();
    if (!ClickMayAct(L"WM_HOST_UNBLOCK_AND_RELOAD", L"no current file", clickedLoad)) return 0;
    // Path, application and mode are copied before the unblock, so the reload brings back the same
    // file in the same mode whatever happens to the live state meanwhile.
    const std::wstring path = s.currentPath;
    const OfficeApp app = s.currentApp;
    const bool full = s.currentIsFull;
    const UnblockResult result = Views().UnblockShownFile(path);
    if (result.outcome == UnblockOutcome::FileChanged) {
        HostLog(L"WM_HOST_UNBLOCK_AND_RELOAD: refused, '%ls' is not the file the panel showed (%ls); its mark stays",
                path.c_str(), DescribeFileSameness(result.why).c_str());
        return 0;
    }
    const bool removed = result.outcome == UnblockOutcome::Removed;
    HostLog(L"WM_HOST_UNBLOCK_AND_RELOAD: DeleteFile('%ls:Zone.Identifier') -> %ls", path.c_str(),
            removed ? L"OK" : L"FAILED");
    // When the mark could not be removed nothing is reloaded, and the current view stays as it is.
    if (removed) {
        const HRESULT hr = LoadFileWithModeSta(path, app, full, true);
        if (FAILED(hr)) {
            HostLog(L"WM_HOST_UNBLOCK_AND_RELOAD: reload failed hr=0x%08lX", static_cast<unsigned long>(hr));
            return 0;
        }
        DrainQueuedLoadsSta();
    }
    return 0;
}

// Returns 0 for what it handles; other messages, and timers with an unfamiliar id, fall through to
// DefWindowProcW.
LRESULT DispatchHostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_HOST_LOAD: return OnLoad();
        case WM_TIMER:
            if (wParam == kFullLoadDeferTimer) {
                RunDeferredLoadSta(window);
                return 0;
            }
            // Letting an application go is more than moving what is there:
            // never inside a load.
            if (wParam == kOfficeKeepTimer) {
                // A tick that comes during a load or while closing is skipped, not remembered.
                if (!LoadingState().busy && !Session().closing) CheckKeptOfficeSta();
                return 0;
            }
            if (wParam == kRestyleTimer) {
                RunPendingRestyleSta(window);
                return 0;
            }
            break;
        case WM_HOST_RESIZE: return OnResize(wParam);
        case WM_HOST_SWITCH_MODE: return OnSwitchMode(wParam);
        case WM_HOST_UNBLOCK_AND_RELOAD: return OnUnblockAndReload(wParam);
        case WM_HOST_CLOSE: OnCloseRequestSta(); return 0;
        case WM_HOST_VIEW_REQUEST: {
            ViewRequest request;
            if (TakeViewRequest(&request)) HandleViewRequestSta(request);
            return 0;
        }
        case WM_HOST_HEAP_SUMMARY: LogHeapSummary(); return 0;
        case WM_HOST_FOCUS:
            HostLog(L"WM_HOST_FOCUS");
            FocusCurrentViewSta();
            ReplySta(kReplyOk);
            return 0;
        case WM_HOST_THEME: ApplyFileManagerThemeSta(window, wParam != 0); return 0;
        case WM_HOST_PARK: OnParkRequestSta(); return 0;
        case WM_HOST_ADOPT: OnAdoptRequestSta(); return 0;
        default: break;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

// Replaces whatever step is pending. RunHost passes null after the message loop because its step
// refers to a local report object that is about to be destroyed.
void RunAfterFirstLoadAnswered(std::function<void()> step) { AfterFirstLoadAnswered() = std::move(step); }

// The close check follows every message, nested ones too. Inside a load `busy` is still set and
// the check does nothing; once the handler that ran the load returns here, `busy` is clear and the
// recorded close runs.
LRESULT CALLBACK HostDispatchProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const LRESULT result = DispatchHostMessage(window, message, wParam, lParam);
    RunPendingCloseSta();
    return result;
}

}  // namespace folvane
