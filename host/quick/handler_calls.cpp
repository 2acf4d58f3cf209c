#include "host/quick/handler_calls.h"

#include <tlhelp32.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "host/base/call_limits.h"
#include "host/base/call_watch.h"
#include "host/base/log.h"
#include "host/base/session.h"
#include "host/base/settings.h"
#include "host/base/started_process.h"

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

// The one process this host started since `since`, opened once: where COM
// starts a local server from the client's process (Wine does), a handler's
// server is a child of the host. Null when there is none or more than one
// (then which one belongs to this handler is not known), and always where
// the system starts servers. The creation time is read through the handle
// that ends the process, so an id reused meanwhile cannot redirect it.
struct OwnServer {
    DWORD pid = 0;
    UniqueHandle process;
};

OwnServer OwnServerStartedSince(const FILETIME& since) {
    UniqueFile snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return {};
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    const DWORD self = ::GetCurrentProcessId();
    OwnServer found;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ParentProcessID != self || entry.th32ProcessID == self) continue;
        UniqueHandle process = OpenProcessStartedSince(entry.th32ProcessID, since, PROCESS_TERMINATE);
        if (!process) continue;
        if (found.process) return {};
        found = OwnServer{entry.th32ProcessID, std::move(process)};
    }
    return found;
}

// A handler that did not answer in time may hang for good: its server
// process goes when it is known to be the one started for this handler.
void EndOwnServer(const FILETIME& activationStart) {
    const OwnServer server = OwnServerStartedSince(activationStart);
    if (!server.process) {
        HostLog(L"  preview handler's process not known to be this load's own \u2014 left running");
        return;
    }
    const bool ended = ::TerminateProcess(server.process.get(), 1) != FALSE;
    HostLog(L"  preview handler's process pid=%lu started for this load: TerminateProcess -> %ls", server.pid,
            ended ? L"OK" : L"FAILED");
}

// The objects of every handler each call thread serves (the shown one and
// the idle ones kept loaded). Their proxies belong to that thread's
// apartment: when the thread is given up, all of them are let go there once
// the overrunning call returns, not only the given-up handler's. STA only.
using Roster = std::map<const CallThread*, std::vector<std::weak_ptr<HandlerObjects>>>;

Roster& Rosters() {
    static Roster rosters;
    return rosters;
}

void Enrol(const CallThread* thread, const std::shared_ptr<HandlerObjects>& objects) {
    auto& list = Rosters()[thread];
    list.erase(std::remove_if(list.begin(), list.end(), [](const auto& weak) { return weak.expired(); }), list.end());
    list.push_back(objects);
}

void Leave(const CallThread* thread) {
    const auto found = Rosters().find(thread);
    if (found == Rosters().end()) return;
    auto& list = found->second;
    list.erase(std::remove_if(list.begin(), list.end(), [](const auto& weak) { return weak.expired(); }), list.end());
    if (list.empty()) Rosters().erase(found);
}

std::vector<std::shared_ptr<HandlerObjects>> ObjectsServedBy(const CallThread* thread) {
    std::vector<std::shared_ptr<HandlerObjects>> all;
    const auto found = Rosters().find(thread);
    if (found == Rosters().end()) return all;
    for (const auto& weak : found->second)
        if (auto objects = weak.lock()) all.push_back(std::move(objects));
    return all;
}

}  // namespace

void HandlerObjects::ReleaseMadeForInitialise() {
    item.reset();
    stream.reset();
}

void HandlerObjects::ReleaseInitialisers() {
    ReleaseMadeForInitialise();
    withItem.reset();
    withStream.reset();
    withFile.reset();
}

void HandlerObjects::ReleaseAll() {
    ReleaseInitialisers();
    handler.reset();
    object.reset();
}

std::shared_ptr<HandlerCalls> HandlerCalls::Start(const std::wstring& path, std::shared_ptr<CallThread>* idle) {
    std::shared_ptr<CallThread> thread;
    if (idle && *idle && !(*idle)->stopped()) thread = std::move(*idle);
    if (!thread) thread = CallThread::Start();
    if (!thread) return nullptr;
    std::shared_ptr<HandlerCalls> calls(new HandlerCalls(std::move(thread), path));
    calls->idle_ = idle;
    return calls;
}

std::shared_ptr<HandlerCalls> HandlerCalls::Holding(ComPtr<IPreviewHandler> handler, const std::wstring& path) {
    std::shared_ptr<HandlerCalls> calls = Start(path);
    if (!calls) return nullptr;
    // Set before any task runs: the thread has not touched them yet.
    calls->objects_->object = handler.Query<IUnknown>();
    calls->objects_->handler = std::move(handler);
    return calls;
}

HandlerCalls::HandlerCalls(std::shared_ptr<CallThread> thread, std::wstring path)
    : thread_(std::move(thread)), objects_(std::make_shared<HandlerObjects>()), path_(std::move(path)) {
    Enrol(thread_.get(), objects_);
}

HandlerCalls::~HandlerCalls() {
    // The proxies belong to the handler's thread: whatever is still held goes there.
    if (!finished_) thread_->Stop([objects = objects_] { objects->ReleaseAll(); });
    const CallThread* const thread = thread_.get();
    objects_.reset();
    Leave(thread);
}

HRESULT HandlerCalls::Run(const wchar_t* what, Call call, bool supersedable) {
    return RunWithin(static_cast<DWORD>(Config().handlerCallMs), what, std::move(call), supersedable);
}

bool HandlerCalls::Reachable() {
    if (givenUp_) return false;
    if (thread_->stopped()) {
        // Another handler on this thread was given up: this one's objects go
        // with the thread, and nothing reaches it any more.
        givenUp_ = true;
        return false;
    }
    return true;
}

HRESULT HandlerCalls::RunWithin(DWORD limitMs, const wchar_t* what, Call call, bool supersedable) {
    if (!Reachable()) return kHrCallAbandonedForClose;
    auto result = std::make_shared<HRESULT>(E_UNEXPECTED);
    const ULONGLONG start = ::GetTickCount64();
    const CallEnd end = thread_->Run([objects = objects_, result, call = std::move(call)] { *result = call(*objects); },
                                     limitMs, supersedable);
    if (end == CallEnd::Returned) return *result;
    GiveUp(what, end, MsSince(start));
    return GivenUpResult(end);
}

HRESULT HandlerCalls::RunSteps(const wchar_t* first, StepsCall call, bool supersedable, const wchar_t** lastStep) {
    *lastStep = first;
    if (!Reachable()) return kHrCallAbandonedForClose;
    auto result = std::make_shared<HRESULT>(E_UNEXPECTED);
    const auto steps = std::make_shared<CallSteps>(first);
    const CallEnd end = thread_->RunSteps(
        [objects = objects_, result, steps, call = std::move(call)] { *result = call(*objects, *steps); },
        static_cast<DWORD>(Config().handlerCallMs), supersedable, steps);
    *lastStep = steps->Current();
    if (end == CallEnd::Returned) return *result;
    GiveUp(*lastStep, end, steps->RunningMs());
    return GivenUpResult(end);
}

void HandlerCalls::NoteActivationStart() { ::GetSystemTimeAsFileTime(&activationStart_); }

void HandlerCalls::Post(Call call) {
    if (givenUp_) return;
    thread_->Post([objects = objects_, call = std::move(call)] { call(*objects); });
}

void HandlerCalls::Finish() {
    if (givenUp_ || finished_) return;
    Run(L"release of the handler", [](HandlerObjects& objects) {
        objects.ReleaseAll();
        return S_OK;
    });
    if (givenUp_) return;  // the release itself overran: the thread is given up
    finished_ = true;
    if (!idle_) {
        thread_->Stop({});
        return;
    }
    // A thread waiting there already (a handler loaded while another was
    // still shown) ends; this one, just used, waits for the next handler.
    if (*idle_ && *idle_ != thread_) (*idle_)->Stop({});
    *idle_ = thread_;
}

void HandlerCalls::GiveUp(const wchar_t* what, CallEnd end, ULONGLONG waitedMs) {
    givenUp_ = true;
    HostLog(L"  %ls given up after %llu ms (%ls) for '%ls'", what, waitedMs, WhyGivenUp(end), path_.c_str());
    // When the call returns at last, its references go on its own thread,
    // with those of the idle handlers kept on it; the handler gets no call
    // from the host any more.
    thread_->Stop([all = ObjectsServedBy(thread_.get())] {
        for (const auto& objects : all) objects->ReleaseAll();
    });
    HideForeignChildren(Session().renderWindow);
    if (end == CallEnd::TimedOut && activationStart_.dwHighDateTime != 0) EndOwnServer(activationStart_);
}

}  // namespace folvane
