#include "host/orchestration/host_close.h"

#include <string>
#include <utility>

#include "host/base/call_watch.h"
#include "host/base/log.h"
#include "host/base/office_app.h"
#include "host/base/session.h"
#include "host/base/settings.h"
#include "host/files/fallback_panel.h"
#include "host/files/long_path.h"
#include "host/orchestration/command_server.h"
#include "host/orchestration/load_orchestration.h"
#include "host/orchestration/load_queue.h"
#include "host/orchestration/load_views.h"
#include "host/orchestration/render_window.h"
#include "shared/channel.h"

namespace folvane {

namespace {

// What the calls made while closing may take together, well inside the 2 s
// after which the plug-in ends a host that has not ended.
constexpr DWORD kCloseCallBudgetMs = 1000;

// Tears every view down, replies and ends the message loop; runs once.
void RunCloseSta() {
    HostSession& s = Session();
    s.closing = true;
    s.closed = true;
    HostLog(L"WM_HOST_CLOSE");
    if (s.parked)
        HostLog(L"  the parked host ends, not adopted after %llu ms parked (KeepHostSeconds=%d)",
                ::GetTickCount64() - s.parkedAt, Config().keepHostSeconds);
    BeginHostClosing(kCloseCallBudgetMs);
    TakeViewsDownSta();
    DestroyRenderWindowSta();
    ReplySta(kReplyOk);
    ::PostQuitMessage(0);
}

}  // namespace

void TakeViewsDownSta() {
    LoadViews& views = Views();
    JunctionState& junctions = Junctions();
    CancelDeferredLoadSta();
    views.UnloadPreview();
    for (OfficeApp app : kOfficeApps) views.ShutdownOfficeApp(app, true);
    if (FallbackPanelState().fallbackPanel) views.RemoveFallbackPanel();
    if (!junctions.current.empty()) {
        const std::wstring junction = std::move(junctions.current);
        junctions.current.clear();
        views.TryRemoveJunction(junction);
    }
    views.RetryStaleJunctions();
    if (!junctions.stale.empty())
        HostLog(L"  %zu junction(s) still stale, deferring to next host's startup sweep", junctions.stale.size());
}

// Read while a load waits inside a cross-process call: tearing down now would
// pull the views from under that load, which would go on to start Office or a
// handler afterwards. The load stops at its next step and the close follows.
void OnCloseRequestSta() {
    HostSession& s = Session();
    if (s.closed) return;
    if (LoadingState().busy) {
        if (!s.closing) HostLog(L"WM_HOST_CLOSE: a load is running \u2014 closing when it returns");
        s.closing = true;
        CancelDeferredLoadSta();
        return;
    }
    RunCloseSta();
}

void RunPendingCloseSta() {
    // The outermost handler has returned from its load: a close recorded
    // meanwhile runs now.
    const HostSession& s = Session();
    if (s.closing && !s.closed && !LoadingState().busy) RunCloseSta();
}

void RunMessageLoopSta(MessageSource next) {
    if (!next) next = [](MSG* message) { return ::GetMessageW(message, nullptr, 0, 0); };
    MSG message{};
    for (;;) {
        const BOOL got = next(&message);
        if (got > 0) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
            continue;
        }
        if (got < 0) HostLog(L"wmain: GetMessageW failed err=%lu", ::GetLastError());
        break;
    }
    // An error, or a quit message someone else posted: the views, Office and
    // the render window still go before the host ends.
    if (!Session().closed) {
        HostLog(L"wmain: message loop ended without CLOSE \u2014 closing");
        RunCloseSta();
    }
}

}  // namespace folvane
