/*
 * Pairs each load or view message, which carries no data, with an entry in a mutex-guarded queue.
 * The posting side appends its entry before it posts, so the receiver finds it when the message
 * arrives, and the taking side removes from the front. The post itself is made outside the lock;
 * if it fails, the lock is taken again to withdraw that entry.
 */
#include "host/base/messages.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

namespace folvane {

namespace {

struct QueuedPath {
    // Tells apart two queued loads of the same path, which the text alone could not.
    std::uint64_t number;
    std::wstring path;
};

struct PathQueue {
    std::mutex lock;
    std::deque<QueuedPath> paths;
    // Guarded by `lock`. It goes on counting when the queue is cleared, so a number from before
    // never matches a later path; the first one given is 1.
    std::uint64_t lastNumber = 0;
};

PathQueue& Paths() {
    static PathQueue queue;
    return queue;
}

}  // namespace

bool PostLoadMessage(HWND dispatcher, const std::wstring& path) {
    PathQueue& q = Paths();
    std::uint64_t number = 0;
    {
        const std::lock_guard<std::mutex> hold(q.lock);
        number = ++q.lastNumber;
        q.paths.push_back(QueuedPath{number, path});
    }
    if (::PostMessageW(dispatcher, WM_HOST_LOAD, 0, 0)) return true;
    // A message posted by someone else may have taken this path meanwhile;
    // only this path, if still there, is withdrawn.
    const std::lock_guard<std::mutex> hold(q.lock);
    const auto it = std::find_if(q.paths.begin(), q.paths.end(),
                                 [number](const QueuedPath& p) { return p.number == number; });
    if (it != q.paths.end()) q.paths.erase(it);
    return false;
}

bool TakeLoadPath(std::wstring* path) {
    PathQueue& q = Paths();
    const std::lock_guard<std::mutex> hold(q.lock);
    // `*path` stays as it was when nothing is queued.
    if (q.paths.empty()) return false;
    *path = std::move(q.paths.front().path);
    q.paths.pop_front();
    return true;
}

bool LoadPathWaiting() {
    PathQueue& q = Paths();
    const std::lock_guard<std::mutex> hold(q.lock);
    return !q.paths.empty();
}

void ForgetLoadPaths() {
    PathQueue& q = Paths();
    const std::lock_guard<std::mutex> hold(q.lock);
    // A load message that still arrives after this finds the queue empty, and TakeLoadPath returns
    // false for it.
    q.paths.clear();
}

namespace {

struct ViewRequestQueue {
    std::mutex lock;
    std::deque<ViewRequest> requests;
};

ViewRequestQueue& ViewRequests() {
    static ViewRequestQueue queue;
    return queue;
}

}  // namespace

bool PostViewRequest(HWND dispatcher, const ViewRequest& request) {
    ViewRequestQueue& q = ViewRequests();
    {
        const std::lock_guard<std::mutex> hold(q.lock);
        q.requests.push_back(request);
    }
    if (::PostMessageW(dispatcher, WM_HOST_VIEW_REQUEST, 0, 0)) return true;
    // Request numbers are the plug-in's and unique while it waits.
    const std::lock_guard<std::mutex> hold(q.lock);
    // The request was copied into the queue, so it is found again by its number, not by its
    // address.
    const auto it = std::find_if(q.requests.begin(), q.requests.end(),
                                 [&request](const ViewRequest& r) { return r.number == request.number; });
    if (it != q.requests.end()) q.requests.erase(it);
    return false;
}

bool TakeViewRequest(ViewRequest* request) {
    ViewRequestQueue& q = ViewRequests();
    const std::lock_guard<std::mutex> hold(q.lock);
    if (q.requests.empty()) return false;
    *request = std::move(q.requests.front());
    q.requests.pop_front();
    return true;
}

}  // namespace folvane
