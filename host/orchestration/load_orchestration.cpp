#include "host/orchestration/load_orchestration.h"

#include "host/base/call_limits.h"
#include "host/base/log.h"
#include "host/base/office_app.h"
#include "host/base/session.h"
#include "host/base/settings.h"
#include "host/files/fallback_panel.h"
#include "host/files/long_path.h"
#include "host/files/long_path_rules.h"
#include "host/files/zone_mark.h"
#include "host/full/full_state.h"
#include "host/orchestration/load_queue.h"
#include "host/orchestration/load_views.h"
#include "host/orchestration/mode_button.h"
#include "host/orchestration/view_focus.h"
#include "host/quick/preview_host.h"

namespace folvane {

namespace {

void ShutdownAllOffice(LoadViews& views) {
    for (OfficeApp app : kOfficeApps) views.ShutdownOfficeApp(app, true);
}

// A CLOSE was read during a cross-process call of the running load: nothing
// new is started, the close runs when the load returns.
bool Closing() { return Session().closing; }

// The Office overlays leave the pane: documents closed, windows given back,
// and the applications the host started quit, so none lingers unseen.
void RemoveOfficeOverlays(LoadViews& views) {
    for (OfficeApp office : kOfficeApps) {
        if (FullModeState().Office(office)->overlayWindow == nullptr) continue;
        views.CloseDocument(office);
        views.DetachOfficeOverlay(office);
        views.ShutdownOfficeApp(office, true);
    }
}

// What every view but full mode leaves on the pane; full mode hands its own
// application over from one document to the next.
void RemoveNonOfficeViews(LoadViews& views, bool previewFollows = false) {
    if (Quick().preview) views.UnloadPreview(previewFollows);
    if (FallbackPanelState().fallbackPanel) views.RemoveFallbackPanel();
    if (Session().statusLabel) views.RemoveStatusLabel();
}

}  // namespace

void ClearPaneSta(LoadViews& views, bool previewFollows) {
    RemoveOfficeOverlays(views);
    RemoveNonOfficeViews(views, previewFollows);
}

LoadState& LoadingState() {
    static LoadState state;
    return state;
}

namespace {

// One load as LoadFileWithModeSta runs it.
struct LoadRequest {
    std::wstring requested;  // as the plug-in sent it
    std::wstring inUse;      // the junction alias when one was made
    OfficeApp app;
    bool allowAutoFallback;
};

// Office resolves a relative path against its own current directory, which
// may name another file than the one the user selected: such a path fails
// full mode as an Office that could not open it would.
HRESULT LoadFullIfFullPath(LoadViews& views, const LoadRequest& request) {
    if (!IsFullPath(request.inUse)) {
        HostLog(L"  full mode: '%ls' is not a full path \u2014 not given to Office", request.inUse.c_str());
        return E_INVALIDARG;
    }
    return views.LoadFull(request.app, request.inUse);
}

// Full mode, unless a download mark forbids it. Sets `runQuick` when full
// mode failed and quick mode is to show the file instead.
HRESULT TryFull(LoadViews& views, const LoadRequest& request, bool* runQuick) {
    const ZoneMark mark = views.ReadZoneMark(request.requested);
    if (IsBlockingMark(mark)) {
        if (mark.problem != ZoneMarkProblem::None)
            HostLog(
                L"  full mode: download mark unreadable (%ls) \u2014 showing Unblock panel, Office launch "
                L"suppressed",
                DescribeZoneMarkProblem(mark).c_str());
        else
            HostLog(L"  full mode: MOTW-blocked (zoneId=%d) \u2014 showing Unblock panel, Office launch suppressed",
                    mark.zoneId);
        // Nothing of the previous file may stay over or under the panel.
        ClearPaneSta(views);
        views.ShowFallback(request.requested, E_ACCESSDENIED);
        return S_OK;
    }
    if (request.app == OfficeApp::None) return E_FAIL;
    RemoveNonOfficeViews(views);
    const HRESULT hr = LoadFullIfFullPath(views, request);
    if (SUCCEEDED(hr)) {
        LayoutModeButtonNowAndLaterSta(400);
        return S_OK;
    }
    if (CallGivenUp(hr)) {
        // Office did not answer: the pane says so rather than start a
        // preview handler of the same application on the same file.
        HostLog(L"  %ls full-mode given up (0x%08lX)", OfficeAppName(request.app), static_cast<unsigned long>(hr));
        LoadingState().currentIsFull = false;
        if (hr == kHrOfficeCallTimedOut) views.ShowFallback(request.inUse, hr);
        return S_OK;
    }
    HostLog(L"  %ls full-mode failed (0x%08lX) \u2014 falling back to quick", OfficeAppName(request.app),
            static_cast<unsigned long>(hr));
    ShutdownAllOffice(views);
    LoadingState().currentIsFull = false;
    *runQuick = !Closing();
    return S_OK;
}

// Quick mode failed for an Office file that may switch: full mode after the
// configured delay, so a quick run through files does not start Office.
void DeferAutoFallback(LoadViews& views, const LoadRequest& request, HRESULT hr, int delayMs) {
    HostLog(L"  quick mode failed (0x%08lX) \u2014 deferring auto-fallback to full (%d ms)",
            static_cast<unsigned long>(hr), delayMs);
    DeferLoadSta(DeferredLoad{.path = request.requested, .isAutoFallback = true, .app = request.app}, delayMs);
    views.ShowStatusLabel(L"Preview is loading\u2026");
}

void AutoFallbackNow(LoadViews& views, const LoadRequest& request, HRESULT quickHr) {
    HostLog(L"  quick mode failed (0x%08lX) for Office file \u2014 auto-fallback to full",
            static_cast<unsigned long>(quickHr));
    const HRESULT fullHr = LoadFullIfFullPath(views, request);
    if (SUCCEEDED(fullHr)) {
        HostLog(L"  %ls full-mode auto-fallback SUCCESS", OfficeAppName(request.app));
        LoadingState().currentIsFull = true;
        return;
    }
    HostLog(
        L"  %ls full-mode auto-fallback also failed (0x%08lX) \u2014 showing fallback panel "
        L"with quick-mode error",
        OfficeAppName(request.app), static_cast<unsigned long>(fullHr));
    ShutdownAllOffice(views);
    views.ShowFallback(request.inUse, quickHr);
}

// After a failed quick load: the panel, or full mode now or later.
void AfterQuickFailed(LoadViews& views, const LoadRequest& request, HRESULT hr, bool fullFailed) {
    const OfficeApp app = request.app;
    const bool officeFile = app != OfficeApp::None;
    const bool eligible = request.allowAutoFallback && officeFile && !fullFailed &&
                          !IsBlockingMark(views.ReadZoneMark(request.requested)) &&
                          Config().ModeOf(app) == LoadMode::QuickSwitchable && Config().AutoFallbackOf(app);
    const bool newerPending = !LoadingState().queuedPath.empty() || LoadWaitingInQueue();
    const int delay = Config().fullLoadDelayMs;
    if (!eligible) {
        views.ShowFallback(request.inUse, hr);
    } else if (newerPending) {
        HostLog(L"  quick mode failed (0x%08lX) \u2014 auto-fallback skipped (newer LOAD pending)",
                static_cast<unsigned long>(hr));
        views.ShowFallback(request.inUse, hr);
    } else if (delay > 0) {
        DeferAutoFallback(views, request, hr, delay);
    } else {
        AutoFallbackNow(views, request, hr);
    }
}

// Quick mode takes the pane from any Office overlay first.
void RunQuick(LoadViews& views, const LoadRequest& request, bool fullFailed) {
    // The handler on show stays loaded until the next file's class is
    // known: the same class shows it, whatever KeptHandlers says.
    ClearPaneSta(views, true);
    if (Closing()) return;
    const HRESULT hr = views.TryLoadHandler(request.inUse);
    if (hr == kHrCallSuperseded || hr == kHrCallAbandonedForClose) {
        // Nothing is shown for a file the user has already left, or when
        // the host is ending: the newer file is loaded next, or nothing is.
        HostLog(L"  quick mode given up (0x%08lX) \u2014 no view for this file", static_cast<unsigned long>(hr));
    } else if (FAILED(hr) && !Closing()) {
        AfterQuickFailed(views, request, hr, fullFailed);
    }
    LayoutModeButtonNowAndLaterSta(200);
}

}  // namespace

HRESULT LoadFileWithModeSta(const std::wstring& path, OfficeApp app, bool full, bool allowAutoFallback) {
    LoadState& s = LoadingState();
    LoadViews& views = Views();
    if (s.busy) {
        HostLog(L"LoadFileWithModeSta: ignored \u2014 previous load still running");
        return E_ABORT;
    }
    if (Closing()) {
        HostLog(L"LoadFileWithModeSta: ignored \u2014 the host is closing");
        return E_ABORT;
    }
    s.busy = true;
    const FocusBeforeLoad focus = NoteFocusBeforeLoadSta();
    const std::uint32_t number = ++s.loadNumber;
    // Copies: `path` may be a field the views change while they run.
    LoadRequest request{path, L"", app, allowAutoFallback};
    s.currentPath = request.requested;
    s.currentApp = app;
    s.currentIsFull = full;

    JunctionState& junctions = Junctions();
    std::wstring previousJunction = std::move(junctions.current);
    junctions.current.clear();
    request.inUse = views.MakeLongPathAlias(request.requested);
    HostLog(L"LoadFileWithModeSta: app=%d mode=%ls%ls", static_cast<int>(app), full ? L"full" : L"quick",
            junctions.current.empty() ? L"" : L" (via junction)");

    HRESULT result = S_OK;
    bool fullFailed = false;
    if (full) result = TryFull(views, request, &fullFailed);
    if (!full || fullFailed) {
        RunQuick(views, request, fullFailed);
        result = S_OK;
    }

    if (!previousJunction.empty()) views.TryRemoveJunction(previousJunction);
    views.RetryStaleJunctions();
    s.shownLoad = number;
    RestoreFocusAfterLoadSta(focus);
    s.busy = false;
    return result;
}

}  // namespace folvane
