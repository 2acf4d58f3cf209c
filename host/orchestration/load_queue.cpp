#include "host/orchestration/load_queue.h"

#include <optional>
#include <utility>

#include "host/base/call_watch.h"
#include "host/base/log.h"
#include "host/base/messages.h"
#include "host/base/office_app.h"
#include "host/base/session.h"
#include "host/base/settings.h"
#include "host/orchestration/load_orchestration.h"

namespace folvane {

namespace {

// A CLOSE was read during a cross-process call of the running load: nothing
// new is started, the close runs when the load returns.
bool Closing() { return Session().closing; }

// The settings open the application's files in full mode first.
bool StartsInFullMode(OfficeApp app) { return IsFullMode(Config().ModeOf(app)); }

HRESULT LoadInConfiguredModeSta(const std::wstring& path) {
    const OfficeApp app = OfficeAppFromPath(path);
    return LoadFileWithModeSta(path, app, StartsInFullMode(app), true);
}

// The newest request queued meanwhile, unless it is the file now shown, and
// then again whatever arrived during that one. The result of the last load
// made; `result` when none was.
HRESULT LoadQueuedSta(HRESULT result) {
    LoadState& s = LoadingState();
    while (!s.queuedPath.empty() && !Closing()) {
        const std::wstring next = std::move(s.queuedPath);
        s.queuedPath.clear();
        ClearNewerLoadWaiting();
        if (next == s.currentPath) break;
        result = LoadInConfiguredModeSta(next);
    }
    return result;
}

}  // namespace

bool LoadWaitingInQueue() { return LoadPathWaiting(); }

bool NewerLoadWaiting() {
    const LoadState& s = LoadingState();
    return !s.queuedPath.empty() || (s.deferred && !s.deferred->isAutoFallback) || LoadWaitingInQueue();
}

HRESULT LoadFileSta(const std::wstring& path) {
    LoadState& s = LoadingState();
    if (s.busy) {
        s.queuedPath = path;
        NoteNewerLoadWaiting();
        HostLog(L"LoadFileSta: busy \u2014 queued latest '%ls'", path.c_str());
        return S_OK;
    }
    s.queuedPath.clear();
    ClearNewerLoadWaiting();
    return LoadQueuedSta(LoadInConfiguredModeSta(path));
}

void DrainQueuedLoadsSta() { LoadQueuedSta(S_OK); }

void DeferLoadSta(DeferredLoad load, int delayMs) {
    const HWND sta = Session().staWindow.load();
    if (sta) ::KillTimer(sta, kFullLoadDeferTimer);
    LoadingState().deferred = std::move(load);
    if (sta) ::SetTimer(sta, kFullLoadDeferTimer, static_cast<UINT>(delayMs), nullptr);
}

bool DeferFullModeLoadSta(const std::wstring& path) {
    const int delay = Config().fullLoadDelayMs;
    const OfficeApp app = OfficeAppFromPath(path);
    if (LoadingState().busy || delay <= 0 || app == OfficeApp::None || !StartsInFullMode(app)) return false;
    HostLog(L"WM_HOST_LOAD: deferring full-mode load of '%ls' (%d ms)", path.c_str(), delay);
    DeferLoadSta(DeferredLoad{.path = path}, delay);
    return true;
}

void CancelDeferredLoadSta() {
    const HWND sta = Session().staWindow.load();
    if (sta) ::KillTimer(sta, kFullLoadDeferTimer);
    LoadingState().deferred.reset();
}

void RunDeferredLoadSta(HWND window) {
    LoadState& s = LoadingState();
    ::KillTimer(window, kFullLoadDeferTimer);
    const std::optional<DeferredLoad> deferred = std::exchange(s.deferred, std::nullopt);
    if (!deferred || deferred->path.empty() || s.busy) return;
    const std::wstring& path = deferred->path;
    const OfficeApp app = deferred->app;
    if (!deferred->isAutoFallback) {
        HostLog(L"kFullLoadDeferTimer: loading '%ls'", path.c_str());
        LoadFileSta(path);
        return;
    }
    HostLog(L"kFullLoadDeferTimer: auto-fallback to full for '%ls'", path.c_str());
    LoadFileWithModeSta(path, app, true, false);
    DrainQueuedLoadsSta();
}

}  // namespace folvane
