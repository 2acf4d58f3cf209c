/*
 * Runs one load at a time for the pane. LoadFileSta derives the app and mode from the path and
 * hands over to LoadFileWithModeSta, which tries full mode or the quick handler, may cross from
 * one to the other when the first fails, and otherwise ends at the fallback panel. Both share the
 * state behind Loading(): its busy flag turns a request that arrives inside a running load into a
 * queued path, which LoadFileSta picks up afterwards. That state has no lock, so these calls
 * belong on one thread. The views are reached through the replaceable LoadViews pointer.
 */
#include "host/load_orchestration.h"

#include "host/files/fallback_panel.h"
#include "host/files/long_path.h"
#include "host/files/zone_mark.h"
#include "host/full/full_state.h"
#include "host/full/office.h"
#include "host/full/overlay.h"
#include "host/host_config.h"
#include "host/host_windows.h"
#include "host/log.h"
#include "host/office_app.h"
#include "host/quick/preview_host.h"
#include "host/session.h"
#include "host/status_label.h"

namespace folvane {

namespace {

// The mark was read before Office started; a download that finished, or a
// file swapped for a marked one, meanwhile must still never reach Open. Read
// from the file itself when Office is given its long-path alias.
bool MarkedBeforeOpen(const std::wstring& pathInUse) {
    const ZoneMark mark = ReadZoneMark(RealPathOfAlias(pathInUse));
    if (!IsBlockingMark(mark)) return false;
    if (mark.problem != ZoneMarkProblem::None)
        HostLog(L"  full mode: download mark unreadable now (%ls) \u2014 document not opened",
                DescribeZoneMarkProblem(mark).c_str());
    else
        HostLog(L"  full mode: MOTW-blocked now (zoneId=%d) \u2014 document not opened", mark.zoneId);
    return true;
}

class RealViews final : public LoadViews {
public:
    // The folvane:: qualifier is needed here and in the similar overrides: without it the name
    // would find this member and recurse without end.
    std::wstring MakeLongPathAlias(const std::wstring& path) override { return folvane::MakeLongPathAlias(path); }
    void TryRemoveJunction(const std::wstring& junction) override { folvane::TryRemoveJunction(junction); }
    void RetryStaleJunctions() override { folvane::RetryStaleJunctions(); }
    ZoneMark ReadZoneMark(const std::wstring& path) override { return folvane::ReadZoneMark(path); }
    bool RemoveZoneMark(const std::wstring& path) override { return folvane::RemoveZoneMark(path); }
    // The hand-overs between the views happen here: no view knows another.
    HRESULT LoadFull(OfficeApp app, const std::wstring& pathInUse) override {
        // Refused before the teardown below, so a call without an Office app leaves the pane as it
        // was.
        if (app == OfficeApp::None) return E_FAIL;
        DestroyFallbackPanel();
        UnloadPreviewSta();
        // The gate answers true when opening is allowed. It captures pathInUse by reference, so it
        // is valid only until LoadFull returns and must not be stored by a loader.
        const OpenGate mayOpen = [&pathInUse] { return !MarkedBeforeOpen(pathInUse); };
        switch (app) {
            case OfficeApp::Word: return LoadWordFullSta(pathInUse, mayOpen);
            case OfficeApp::Excel: return LoadExcelFullSta(pathInUse, mayOpen);
            case OfficeApp::PowerPoint: return LoadPowerPointFullSta(pathInUse, mayOpen);
            default: return E_FAIL;
        }
    }
    void ShutdownOfficeApp(OfficeApp app, bool quit) override { folvane::ShutdownOfficeApp(app, quit); }
    void CloseDocument(OfficeApp app) override {
        switch (app) {
            case OfficeApp::Word: CloseWordDocument(); break;
            case OfficeApp::Excel: CloseExcelWorkbook(); break;
            case OfficeApp::PowerPoint: ClosePowerPointPresentation(); break;
            default: break;
        }
    }
    void DetachOfficeOverlay(OfficeApp app) override { folvane::DetachOfficeOverlay(app); }
    HRESULT TryLoadHandler(const std::wstring& pathInUse) override {
        DestroyFallbackPanel();
        return TryLoadHandlerSta(pathInUse);
    }
    void UnloadPreview() override {
        DestroyFallbackPanel();
        UnloadPreviewSta();
    }
    bool ShowFallback(const std::wstring& path, HRESULT hr) override {
        const bool shown = ShowFallbackSta(path, hr);
        if (shown) LayoutModeButtonSta();
        return shown;
    }
    void ShowStatusLabel(const std::wstring& text) override { folvane::ShowStatusLabel(text); }
};

RealViews g_realViews;
// Never null: SetLoadViews maps null back to the real views. The pointer does not own its target,
// so replaced views must outlive their use.
LoadViews* g_views = &g_realViews;

constexpr OfficeApp kOfficeApps[] = {OfficeApp::Word, OfficeApp::Excel, OfficeApp::PowerPoint};

void ShutdownAllOffice(LoadViews& views) {
    for (OfficeApp app : kOfficeApps) views.ShutdownOfficeApp(app, true);
}

// PM_NOREMOVE leaves the message for the dispatcher to handle. The null test matters because
// PeekMessageW with a null window would search every window of the thread. Peeking also delivers
// pending sent messages, so window procedures can run inside this call.
bool LoadWaitingInQueue() {
    MSG peeked{};
    const HWND sta = Session().staWindow.load();
    return sta != nullptr && ::PeekMessageW(&peeked, sta, WM_HOST_LOAD, WM_HOST_LOAD, PM_NOREMOVE | PM_NOYIELD);
}

// Setting the same timer id on the same window replaces the running timer, so a quick succession
// of loads keeps restarting the wait. Without a render window nothing is armed.
void StartLayoutTimer(UINT delayMs) {
    const HostSession& s = Session();
    if (s.renderWindow) ::SetTimer(s.renderWindow, kButtonLayoutTimer, delayMs, nullptr);
}

}  // namespace

LoadState& Loading() {
    static LoadState state;
    return state;
}

LoadViews& Views() { return *g_views; }

void SetLoadViews(LoadViews* views) { g_views = views ? views : &g_realViews; }

// S_OK for a busy call means queued, not loaded. Only one path is kept: if B and then C arrive
// while A loads, C overwrites B and B is never loaded. Otherwise the result is that of the last
// load run here.
HRESULT LoadFileSta(const std::wstring& path) {
    LoadState& s = Loading();
    if (s.busy) {
        s.queuedPath = path;
        HostLog(L"LoadFileSta: busy \u2014 queued latest '%ls'", path.c_str());
        return S_OK;
    }
    // Anything still queued is older than this request; left in place, the loop would load it
    // afterwards and replace the newer file.
    s.queuedPath.clear();
    std::wstring toLoad = path;
    for (;;) {
        const OfficeApp app = OfficeAppFromPath(toLoad);
        const bool full = IsFullMode(Config().ModeOf(app));
        const HRESULT result = LoadFileWithModeSta(toLoad, app, full, true);
        if (s.queuedPath.empty()) return result;
        toLoad = std::move(s.queuedPath);
        // A moved-from string has no guaranteed content, and the emptiness test after the next
        // load depends on this being empty.
        s.queuedPath.clear();
        // If B and then A were queued while A was loading, A is already current and is not loaded
        // twice.
        if (toLoad == s.currentPath) return result;
    }
}

// Returns E_ABORT when a load is running and E_FAIL for an unblocked file without an Office app in
// full mode. Every other outcome is S_OK, even when only the fallback panel could be shown. The
// allowAutoFallback flag governs only the step from quick to full; a failed full load drops to
// quick regardless.
HRESULT LoadFileWithModeSta(const std::wstring& path, OfficeApp app, bool full, bool allowAutoFallback) {
    LoadState& s = Loading();
    LoadViews& views = Views();
    if (s.busy) {
        HostLog(L"LoadFileWithModeSta: ignored \u2014 previous load still running");
        return E_ABORT;
    }
    // Views may dispatch messages while they run, and a nested request must find this set. It is
    // cleared only at the bottom, so no branch in between may return early.
    s.busy = true;
    // Copies: `path` may be a field the views change while they run.
    const std::wstring requested = path;
    s.currentPath = requested;
    s.currentApp = app;
    s.currentIsFull = full;

    JunctionState& junctions = Junctions();
    // Taken out before MakeLongPathAlias can record a new junction in the same field. The old one
    // is removed only at the end, once the view that may have used it has been replaced.
    std::wstring previousJunction = std::move(junctions.current);
    junctions.current.clear();
    const std::wstring inUse = views.MakeLongPathAlias(requested);
    HostLog(L"LoadFileWithModeSta: app=%d mode=%ls%ls", static_cast<int>(app), full ? L"full" : L"quick",
            junctions.current.empty() ? L"" : L" (via junction)");

    HRESULT result = S_OK;
    bool fullFailed = false;
    bool runQuick = !full;
    if (full) {
        const ZoneMark mark = views.ReadZoneMark(requested);
        // Tested before the app, so a blocked file gets the panel and S_OK even when it is not an
        // Office file. The real LoadFull checks again just before opening.
        if (IsBlockingMark(mark)) {
            if (mark.problem != ZoneMarkProblem::None)
                HostLog(L"  full mode: download mark unreadable (%ls) \u2014 showing Unblock panel, Office launch "
                        L"suppressed",
                        DescribeZoneMarkProblem(mark).c_str());
            else
                HostLog(L"  full mode: MOTW-blocked (zoneId=%d) \u2014 showing Unblock panel, Office launch suppressed",
                        mark.zoneId);
            views.ShowFallback(requested, E_ACCESSDENIED);
            result = S_OK;
        } else if (app == OfficeApp::None) {
            result = E_FAIL;
        } else {
            const HRESULT hr = views.LoadFull(app, inUse);
            if (SUCCEEDED(hr)) {
                LayoutModeButtonSta();
                StartLayoutTimer(400);
                result = S_OK;
            } else {
                HostLog(L"  %ls full-mode failed (0x%08lX) \u2014 falling back to quick", OfficeAppName(app),
                        static_cast<unsigned long>(hr));
                ShutdownAllOffice(views);
                s.currentIsFull = false;
                // With fullFailed set, a failing quick handler below goes straight to the panel
                // instead of starting Office a second time for the same file.
                fullFailed = true;
                runQuick = true;
            }
        }
    }

    if (runQuick) {
        // An overlay left from an earlier full load would stay on the pane beside the preview. The
        // document is closed before its overlay is detached, and the application is not told to
        // quit here.
        for (OfficeApp office : kOfficeApps) {
            if (Full().Office(office)->overlayWindow != nullptr) {
                views.CloseDocument(office);
                views.DetachOfficeOverlay(office);
            }
        }
        const HRESULT hr = views.TryLoadHandler(inUse);
        if (FAILED(hr)) {
            const bool officeFile = app != OfficeApp::None;
            // The order spares work: the mark is read only for an Office file whose full mode has
            // not just failed, and the configuration is asked last.
            const bool eligible = allowAutoFallback && officeFile && !fullFailed &&
                                  !IsBlockingMark(views.ReadZoneMark(requested)) &&
                                  Config().ModeOf(app) == LoadMode::QuickSwitchable && Config().AutoFallbackOf(app);
            // A newer request is either queued by a nested call or still in the message queue. In
            // both cases starting Office for a file about to be replaced would be wasted.
            const bool newerPending = !s.queuedPath.empty() || LoadWaitingInQueue();
            const int delay = Config().fullLoadDelayMs;
            if (!eligible) {
                views.ShowFallback(inUse, hr);
            } else if (newerPending) {
                HostLog(L"  quick mode failed (0x%08lX) \u2014 auto-fallback skipped (newer LOAD pending)",
                        static_cast<unsigned long>(hr));
                views.ShowFallback(inUse, hr);
            } else if (delay > 0) {
                HostLog(L"  quick mode failed (0x%08lX) \u2014 deferring auto-fallback to full (%d ms)",
                        static_cast<unsigned long>(hr), delay);
                const HWND sta = Session().staWindow.load();
                if (sta) ::KillTimer(sta, kFullLoadDeferTimer);
                // Stores the requested path, not the alias, because the later load makes its own.
                // The old timer is stopped first, so one deferral replaces another. A delay of 300
                // arms a 300 ms timer, while 0 or less takes the immediate branch below.
                s.deferred = DeferredLoad{requested, true, app};
                if (sta) ::SetTimer(sta, kFullLoadDeferTimer, static_cast<UINT>(delay), nullptr);
                views.ShowStatusLabel(L"Preview is loading\u2026");
            } else {
                HostLog(L"  quick mode failed (0x%08lX) for Office file \u2014 auto-fallback to full",
                        static_cast<unsigned long>(hr));
                const HRESULT fullHr = views.LoadFull(app, inUse);
                if (SUCCEEDED(fullHr)) {
                    HostLog(L"  %ls full-mode auto-fallback SUCCESS", OfficeAppName(app));
                    // Set only after success, so the state keeps saying quick while the attempt
                    // runs or if it fails.
                    s.currentIsFull = true;
                } else {
                    HostLog(L"  %ls full-mode auto-fallback also failed (0x%08lX) \u2014 showing fallback panel "
                            L"with quick-mode error",
                            OfficeAppName(app), static_cast<unsigned long>(fullHr));
                    ShutdownAllOffice(views);
                    // Passes the quick-mode error hr, not fullHr.
                    views.ShowFallback(inUse, hr);
                }
            }
        }
        LayoutModeButtonSta();
        StartLayoutTimer(200);
        result = S_OK;
    }

    if (!previousJunction.empty()) views.TryRemoveJunction(previousJunction);
    views.RetryStaleJunctions();
    s.busy = false;
    return result;
}

}  // namespace folvane
