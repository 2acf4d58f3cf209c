#include "host/quick/handler_calls.h"

#include <utility>

#include "host/call_limits.h"
#include "host/host_config.h"
#include "host/log.h"
#include "host/session.h"

namespace folvane {

namespace {

const wchar_t* WhyGivenUp(CallEnd end) {
    switch (end) {
        case CallEnd::TimedOut: return L"no answer within HandlerCallMs";
        case CallEnd::Superseded: return L"a newer LOAD waited SupersedeMs";
        default: return L"the host is closing";
    }
}

HRESULT GivenUpResult(CallEnd end) {
    switch (end) {
        case CallEnd::TimedOut: return kHrHandlerCallTimedOut;
        case CallEnd::Superseded: return kHrCallSuperseded;
        default: return kHrCallAbandonedForClose;
    }
}

// The windows a given-up handler put into the render window are hidden
// without waiting on them (their thread may be the one that hangs); the new
// view is built over them and nothing refers to them again.
void HideForeignChildren(HWND render) {
    if (!render || !::IsWindow(render)) return;
    const DWORD self = ::GetCurrentProcessId();
    for (HWND child = ::GetWindow(render, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        DWORD owner = 0;
        ::GetWindowThreadProcessId(child, &owner);
        if (owner != self) ::ShowWindowAsync(child, SW_HIDE);
    }
}

}  // namespace

void HandlerObjects::ReleaseInitialisers() {
    item.reset();
    stream.reset();
    withItem.reset();
    withStream.reset();
    withFile.reset();
}

void HandlerObjects::ReleaseAll() {
    ReleaseInitialisers();
    handler.reset();
    object.reset();
}

std::shared_ptr<HandlerCalls> HandlerCalls::Start(const std::wstring& path) {
    std::shared_ptr<CallThread> thread = CallThread::Start();
    if (!thread) return nullptr;
    return std::shared_ptr<HandlerCalls>(new HandlerCalls(std::move(thread), path));
}

HandlerCalls::HandlerCalls(std::shared_ptr<CallThread> thread, std::wstring path)
    : thread_(std::move(thread)), objects_(std::make_shared<HandlerObjects>()), path_(std::move(path)) {}

HandlerCalls::~HandlerCalls() {
    // The proxies belong to the handler's thread: whatever is still held goes there.
    thread_->Stop([objects = objects_] { objects->ReleaseAll(); });
}

HRESULT HandlerCalls::Run(const wchar_t* what, Call call, bool supersedable) {
    return RunWithin(static_cast<DWORD>(Config().handlerCallMs), what, std::move(call), supersedable);
}

HRESULT HandlerCalls::RunWithin(DWORD limitMs, const wchar_t* what, Call call, bool supersedable) {
    if (givenUp_) return kHrCallAbandonedForClose;
    auto result = std::make_shared<HRESULT>(E_UNEXPECTED);
    const ULONGLONG start = ::GetTickCount64();
    const CallEnd end = thread_->Run([objects = objects_, result, call = std::move(call)] { *result = call(*objects); },
                                     limitMs, supersedable);
    if (end == CallEnd::Returned) return *result;
    GiveUp(what, end, MsSince(start));
    return GivenUpResult(end);
}

void HandlerCalls::Post(Call call) {
    if (givenUp_) return;
    thread_->Post([objects = objects_, call = std::move(call)] { call(*objects); });
}

void HandlerCalls::Finish() {
    if (givenUp_) return;
    Run(L"release of the handler", [](HandlerObjects& objects) {
        objects.ReleaseAll();
        return S_OK;
    });
    thread_->Stop({});
}

void HandlerCalls::GiveUp(const wchar_t* what, CallEnd end, ULONGLONG waitedMs) {
    givenUp_ = true;
    HostLog(L"  %ls given up after %llu ms (%ls) for '%ls'", what, waitedMs, WhyGivenUp(end), path_.c_str());
    // When the call returns at last, its references go on its own thread;
    // the handler gets no call from the host any more.
    thread_->Stop([objects = objects_] { objects->ReleaseAll(); });
    HideForeignChildren(Session().renderWindow);
}

}  // namespace folvane
