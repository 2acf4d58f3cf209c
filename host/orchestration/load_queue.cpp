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

}  // namespace

bool LoadWaitingInQueue() {
    MSG peeked{};
    const HWND sta = Session().staWindow.load();
    return sta != nullptr && ::PeekMessageW(&peeked, sta, WM_HOST_LOAD, WM_HOST_LOAD, PM_NOREMOVE | PM_NOYIELD);
}

bool NewerLoadWaiting() {
    const LoadState& s = Loading();
    return !s.queuedPath.empty() || (s.deferred && !s.deferred->isAutoFallback) || LoadWaitingInQueue();
}

HRESULT LoadFileSta(const std::wstring& path) {
    LoadState& s = Loading();
    if (s.busy) {
        s.queuedPath = path;
        NoteNewerLoadWaiting();
        HostLog(L"LoadFileSta: busy \u2014 queued latest '%ls'", path.c_str());
        return S_OK;
    }
    s.queuedPath.clear();
    ClearNewerLoadWaiting();
    std::wstring toLoad = path;
    for (;;) {
        const OfficeApp app = OfficeAppFromPath(toLoad);
        const bool full = IsFullMode(Config().ModeOf(app));
        const HRESULT result = LoadFileWithModeSta(toLoad, app, full, true);
        if (s.queuedPath.empty() || Closing()) return result;
        toLoad = std::move(s.queuedPath);
        s.queuedPath.clear();
        ClearNewerLoadWaiting();
        if (toLoad == s.currentPath) return result;
    }
}

void DrainQueuedLoadsSta() {
    LoadState& s = Loading();
    while (!s.queuedPath.empty() && !Closing()) {
        const std::wstring next = std::move(s.queuedPath);
        s.queuedPath.clear();
        ClearNewerLoadWaiting();
        if (next == s.currentPath) break;
        const OfficeApp app = OfficeAppFromPath(next);
        LoadFileWithModeSta(next, app, IsFullMode(Config().ModeOf(app)), true);
    }
}

void CancelDeferredLoadSta() {
    const HWND sta = Session().staWindow.load();
    if (sta) ::KillTimer(sta, kFullLoadDeferTimer);
    Loading().deferred.reset();
}

void RunDeferredLoadSta(HWND window) {
    LoadState& s = Loading();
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
