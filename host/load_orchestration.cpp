#include "host/load_orchestration.h"

#include "host/files/fallback_panel.h"
#include "host/files/long_path.h"
#include "host/files/zone_mark.h"
#include "host/full/office.h"
#include "host/full/overlay.h"
#include "host/host_config.h"
#include "host/host_windows.h"
#include "host/log.h"
#include "host/office_app.h"
#include "host/quick/preview_host.h"
#include "host/session.h"

namespace folvane {

namespace {

class RealViews final : public LoadViews {
public:
    std::wstring MakeLongPathAlias(const std::wstring& path) override { return folvane::MakeLongPathAlias(path); }
    void TryRemoveJunction(const std::wstring& junction) override { folvane::TryRemoveJunction(junction); }
    void RetryStaleJunctions() override { folvane::RetryStaleJunctions(); }
    ZoneMark ReadZoneMark(const std::wstring& path) override { return folvane::ReadZoneMark(path); }
    bool RemoveZoneMark(const std::wstring& path) override { return folvane::RemoveZoneMark(path); }
    HRESULT LoadFull(OfficeApp app, const std::wstring& pathInUse) override {
        switch (app) {
            case OfficeApp::Word: return LoadWordFullSta(pathInUse);
            case OfficeApp::Excel: return LoadExcelFullSta(pathInUse);
            case OfficeApp::PowerPoint: return LoadPowerPointFullSta(pathInUse);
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
    HRESULT TryLoadHandler(const std::wstring& pathInUse) override { return TryLoadHandlerSta(pathInUse); }
    void UnloadPreview() override { UnloadPreviewSta(); }
    bool ShowFallback(const std::wstring& path, HRESULT hr) override { return ShowFallbackSta(path, hr); }
    void ShowStatusLabel(const std::wstring& text) override { folvane::ShowStatusLabel(text); }
};

RealViews g_realViews;
LoadViews* g_views = &g_realViews;

constexpr OfficeApp kOfficeApps[] = {OfficeApp::Word, OfficeApp::Excel, OfficeApp::PowerPoint};

void ShutdownAllOffice(LoadViews& views) {
    for (OfficeApp app : kOfficeApps) views.ShutdownOfficeApp(app, true);
}

bool LoadWaitingInQueue(const HostSession& s) {
    MSG peeked{};
    const HWND sta = s.staWindow.load();
    return sta != nullptr && ::PeekMessageW(&peeked, sta, WM_HOST_LOAD, WM_HOST_LOAD, PM_NOREMOVE | PM_NOYIELD);
}

void StartLayoutTimer(const HostSession& s, UINT delayMs) {
    if (s.renderWindow) ::SetTimer(s.renderWindow, kButtonLayoutTimer, delayMs, nullptr);
}

}  // namespace

LoadViews& Views() { return *g_views; }

void SetLoadViews(LoadViews* views) { g_views = views ? views : &g_realViews; }

HRESULT LoadFileSta(const std::wstring& path) {
    HostSession& s = Session();
    if (s.loadBusy) {
        s.queuedPath = path;
        HostLog(L"LoadFileSta: busy \u2014 queued latest '%ls'", path.c_str());
        return S_OK;
    }
    s.queuedPath.clear();
    std::wstring toLoad = path;
    for (;;) {
        const OfficeApp app = OfficeAppFromPath(toLoad);
        const bool full = IsFullMode(Config().ModeOf(app));
        const HRESULT result = LoadFileWithModeSta(toLoad, app, full, true);
        if (s.queuedPath.empty()) return result;
        toLoad = std::move(s.queuedPath);
        s.queuedPath.clear();
        if (toLoad == s.currentPath) return result;
    }
}

HRESULT LoadFileWithModeSta(const std::wstring& path, OfficeApp app, bool full, bool allowAutoFallback) {
    HostSession& s = Session();
    LoadViews& views = Views();
    if (s.loadBusy) {
        HostLog(L"LoadFileWithModeSta: ignored \u2014 previous load still running");
        return E_ABORT;
    }
    s.loadBusy = true;
    // Copies: `path` may be a field the views change while they run.
    const std::wstring requested = path;
    s.currentPath = requested;
    s.currentApp = app;
    s.currentIsFull = full;

    std::wstring previousJunction = std::move(s.currentJunction);
    s.currentJunction.clear();
    const std::wstring inUse = views.MakeLongPathAlias(requested);
    HostLog(L"LoadFileWithModeSta: app=%d mode=%ls%ls", static_cast<int>(app), full ? L"full" : L"quick",
            s.currentJunction.empty() ? L"" : L" (via junction)");

    HRESULT result = S_OK;
    bool fullFailed = false;
    bool runQuick = !full;
    if (full) {
        const ZoneMark mark = views.ReadZoneMark(requested);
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
                StartLayoutTimer(s, 400);
                result = S_OK;
            } else {
                HostLog(L"  %ls full-mode failed (0x%08lX) \u2014 falling back to quick", OfficeAppName(app),
                        static_cast<unsigned long>(hr));
                ShutdownAllOffice(views);
                s.currentIsFull = false;
                fullFailed = true;
                runQuick = true;
            }
        }
    }

    if (runQuick) {
        for (OfficeApp office : kOfficeApps) {
            if (s.Office(office)->overlayWindow != nullptr) {
                views.CloseDocument(office);
                views.DetachOfficeOverlay(office);
            }
        }
        const HRESULT hr = views.TryLoadHandler(inUse);
        if (FAILED(hr)) {
            const bool officeFile = app != OfficeApp::None;
            const bool eligible = allowAutoFallback && officeFile && !fullFailed &&
                                  !IsBlockingMark(views.ReadZoneMark(requested)) &&
                                  Config().ModeOf(app) == LoadMode::QuickSwitchable && Config().AutoFallbackOf(app);
            const bool newerPending = !s.queuedPath.empty() || LoadWaitingInQueue(s);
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
                const HWND sta = s.staWindow.load();
                if (sta) ::KillTimer(sta, kFullLoadDeferTimer);
                s.deferredPath = requested;
                s.deferredIsAutoFallback = true;
                s.deferredApp = app;
                if (sta) ::SetTimer(sta, kFullLoadDeferTimer, static_cast<UINT>(delay), nullptr);
                views.ShowStatusLabel(L"Preview is loading\u2026");
            } else {
                HostLog(L"  quick mode failed (0x%08lX) for Office file \u2014 auto-fallback to full",
                        static_cast<unsigned long>(hr));
                const HRESULT fullHr = views.LoadFull(app, inUse);
                if (SUCCEEDED(fullHr)) {
                    HostLog(L"  %ls full-mode auto-fallback SUCCESS", OfficeAppName(app));
                    s.currentIsFull = true;
                } else {
                    HostLog(L"  %ls full-mode auto-fallback also failed (0x%08lX) \u2014 showing fallback panel "
                            L"with quick-mode error",
                            OfficeAppName(app), static_cast<unsigned long>(fullHr));
                    ShutdownAllOffice(views);
                    views.ShowFallback(inUse, hr);
                }
            }
        }
        LayoutModeButtonSta();
        StartLayoutTimer(s, 200);
        result = S_OK;
    }

    if (!previousJunction.empty()) views.TryRemoveJunction(previousJunction);
    views.RetryStaleJunctions();
    s.loadBusy = false;
    return result;
}

}  // namespace folvane
