#include "host/quick/handler_calls.h"

#include <tlhelp32.h>

#include <utility>

#include "host/base/call_limits.h"
#include "host/base/call_watch.h"
#include "host/base/log.h"
#include "host/base/session.h"
#include "host/base/settings.h"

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

// The one process this host started since `since`: where COM starts a local
// server from the client's process (Wine does), a handler's server is a child
// of the host. 0 when there is none or more than one (then which one belongs
// to this handler is not known), and always where the system starts servers.
DWORD OwnServerStartedSince(const FILETIME& since) {
    UniqueFile snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    const DWORD self = ::GetCurrentProcessId();
    DWORD found = 0;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ParentProcessID != self || entry.th32ProcessID == self) continue;
        const FILETIME created = ProcessCreationTime(entry.th32ProcessID);
        if (::CompareFileTime(&created, &since) < 0) continue;
        if (found != 0) return 0;
        found = entry.th32ProcessID;
    }
    return found;
}

// A handler that did not answer in time may hang for good: its server
// process goes when it is known to be the one started for this handler.
void EndOwnServer(const FILETIME& activationStart) {
    const DWORD pid = OwnServerStartedSince(activationStart);
    if (pid == 0) {
        HostLog(L"  preview handler's process not known to be this load's own \u2014 left running");
        return;
    }
    UniqueHandle process(::OpenProcess(PROCESS_TERMINATE, FALSE, pid));
    const bool ended = process && ::TerminateProcess(process.get(), 1);
    HostLog(L"  preview handler's process pid=%lu started for this load: TerminateProcess -> %ls", pid,
            ended ? L"OK" : L"FAILED");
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
    : thread_(std::move(thread)), objects_(std::make_shared<HandlerObjects>()), path_(std::move(path)) {}

HandlerCalls::~HandlerCalls() {
    // The proxies belong to the handler's thread: whatever is still held goes there.
    if (!finished_) thread_->Stop([objects = objects_] { objects->ReleaseAll(); });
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
    // When the call returns at last, its references go on its own thread;
    // the handler gets no call from the host any more.
    thread_->Stop([objects = objects_] { objects->ReleaseAll(); });
    HideForeignChildren(Session().renderWindow);
    if (end == CallEnd::TimedOut && activationStart_.dwHighDateTime != 0) EndOwnServer(activationStart_);
}

}  // namespace folvane
