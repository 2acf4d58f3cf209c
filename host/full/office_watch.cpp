#include "host/full/office_watch.h"

#include <objbase.h>

#include <memory>
#include <utility>
#include <vector>

#include "host/base/call_limits.h"
#include "host/base/call_thread.h"
#include "host/base/call_watch.h"
#include "host/base/log.h"
#include "host/base/office_app.h"
#include "host/base/settings.h"
#include "host/full/automation.h"
#include "host/full/full_state.h"
#include "host/full/office_message_filter.h"
#include "host/full/office.h"

namespace folvane {

namespace {

// What crosses to the thread that makes Open, and back: the collection (the
// first time for an application) and the document travel as marshalled
// streams, the arguments as copies.
struct OpenCall {
    std::shared_ptr<OpenCache> cache;
    ComPtr<IStream> collection;  // null: the cache has it
    std::vector<VARIANT> args;
    HRESULT hr = E_UNEXPECTED;
    VARTYPE resultType = VT_EMPTY;
    ComPtr<IStream> document;

    OpenCall(std::shared_ptr<OpenCache> openCache, UINT count) : cache(std::move(openCache)), args(count) {
        for (VARIANT& arg : args) late::VariantInit(&arg);
    }
    ~OpenCall() {
        for (VARIANT& arg : args) late::VariantClear(&arg);
    }
    OpenCall(const OpenCall&) = delete;
    OpenCall& operator=(const OpenCall&) = delete;

    // On the call thread.
    void Make() {
        EnsureOfficeMessageFilter();
        if (collection) {
            cache->Drop();
            hr = ::CoGetInterfaceAndReleaseStream(collection.release(), IID_IDispatch,
                                                  reinterpret_cast<void**>(&cache->collection));
            if (FAILED(hr)) {
                cache->collection = nullptr;
                return;
            }
        }
        if (!cache->collection) {
            hr = E_UNEXPECTED;
            return;
        }
        if (cache->open == DISPID_UNKNOWN) {
            hr = DispatchIdOf(cache->collection, L"Open", &cache->open);
            if (FAILED(hr)) return;
        }
        Variant result;
        hr = InvokeById(cache->collection, cache->open, DISPATCH_METHOD, args.data(), static_cast<UINT>(args.size()),
                        result.get());
        resultType = result.type();
        if (SUCCEEDED(hr) && result.type() == VT_DISPATCH && (*result).pdispVal)
            hr = ::CoMarshalInterThreadInterfaceInStream(IID_IDispatch, (*result).pdispVal, document.put());
    }
    // On the call thread, after the host gave the call up.
    void Discard() {
        if (document) ::CoReleaseMarshalData(document.get());
        document.reset();
        cache->Drop();
    }
};

// Forgets the Open calls' thread and what it keeps, unless the record has
// moved on to another thread meanwhile (a nested message may reset it).
// Null `thread`: whichever thread it is.
void ForgetOpenCallThread(const std::shared_ptr<CallThread>& thread) {
    FullState& full = FullModeState();
    if (thread && full.openCalls != thread) return;
    full.openCalls.reset();
    full.openCache.reset();
    full.openCacheApp = OfficeApp::None;
}

// A thread for the Open calls, started when there is none that still takes calls.
std::shared_ptr<CallThread> OpenCallThread() {
    FullState& full = FullModeState();
    if (!full.openCalls || full.openCalls->stopped()) {
        ForgetOpenCallThread(nullptr);
        full.openCalls = CallThread::Start();
    }
    return full.openCalls;
}

}  // namespace

bool OpenCacheHolds(OfficeApp app) {
    const FullState& full = FullModeState();
    return app != OfficeApp::None && full.openCacheApp == app && full.openCache && full.openCalls &&
           !full.openCalls->stopped();
}

void ForgetOpenCacheSta(OfficeApp app) {
    FullState& full = FullModeState();
    if (full.openCacheApp != app || !full.openCache) return;
    std::shared_ptr<OpenCache> cache = std::move(full.openCache);
    full.openCacheApp = OfficeApp::None;
    // The proxy belongs to the thread's apartment. A thread that was given
    // up lets go of it in its own cleanup.
    const std::shared_ptr<CallThread> thread = full.openCalls;
    if (!thread || thread->stopped()) return;
    // Waited for: a Quit that follows must find no release of ours still on
    // its way, or the application may be ending while it comes in (a server
    // that ends inside such a call never ends).
    const ULONGLONG start = ::GetTickCount64();
    if (thread->Run([cache] { cache->Drop(); }, static_cast<DWORD>(Config().officeCallMs), false) == CallEnd::Returned)
        return;
    HostLog(L"  %ls: releasing the document collection given up after %llu ms", OfficeAppName(app), MsSince(start));
    thread->Stop([cache] { cache->Drop(); });
    ForgetOpenCallThread(thread);
}

HRESULT InvokeOpenWatchedSta(OfficeApp app, IDispatch* collection, const wchar_t* collectionName, VARIANT* args,
                             UINT count, const std::wstring& path, ComPtr<IDispatch>* document, VARTYPE* resultType) {
    const bool cached = collection == nullptr;
    if (cached && !OpenCacheHolds(app)) return E_UNEXPECTED;
    FullState& full = FullModeState();
    // Another collection, if any, goes first: its release may give the
    // thread up, and the call below then needs a new one.
    if (!cached && full.openCache) ForgetOpenCacheSta(full.openCacheApp);
    // Held here too: a nested message may reset the full-mode record.
    const std::shared_ptr<CallThread> thread = OpenCallThread();
    if (!thread) return HRESULT_FROM_WIN32(::GetLastError());
    if (!cached) {
        full.openCache = std::make_shared<OpenCache>();
        full.openCacheApp = app;
    }
    auto call = std::make_shared<OpenCall>(full.openCache, count);
    for (UINT i = 0; i < count; ++i) late::VariantCopy(&call->args[i], &args[i]);
    if (!cached) {
        const HRESULT hr = ::CoMarshalInterThreadInterfaceInStream(IID_IDispatch, collection, call->collection.put());
        if (FAILED(hr)) {
            ForgetOpenCacheSta(app);
            return hr;
        }
    }
    const ULONGLONG start = ::GetTickCount64();
    const CallEnd end = thread->Run([call] { call->Make(); }, static_cast<DWORD>(Config().officeCallMs), false);
    if (end != CallEnd::Returned) {
        const bool timedOut = end == CallEnd::TimedOut;
        HostLog(L"  %ls.Open given up after %llu ms (%ls) for '%ls'", collectionName, MsSince(start),
                timedOut ? L"no answer within OfficeCallMs" : L"the host is closing", path.c_str());
        thread->Stop([call] { call->Discard(); });
        ForgetOpenCallThread(thread);
        return timedOut ? kHrOfficeCallTimedOut : kHrCallAbandonedForClose;
    }
    *resultType = call->resultType;
    // A collection that failed once (its server gone, say) is asked for anew.
    if (FAILED(call->hr)) ForgetOpenCacheSta(app);
    if (FAILED(call->hr) || !call->document) return call->hr;
    return ::CoGetInterfaceAndReleaseStream(call->document.release(), IID_IDispatch, document->put_void());
}

void LetGoOfHungOfficeSta(OfficeApp app, HungOfficeEnd end) {
    const OfficeSession& office = *FullModeState().Office(app);
    const wchar_t* appName = OfficeAppName(app);
    const DWORD pid = end != HungOfficeEnd::LeaveRunning && !office.shared ? office.serverProcessId : 0;
    bool ended = false;
    if (pid != 0 && office.serverProcess) {
        // Through the handle opened when the process was told from the
        // others: the id alone may name another process by now.
        const HANDLE process = office.serverProcess.get();
        ended = ::TerminateProcess(process, 1) != FALSE;
        if (ended) ::WaitForSingleObject(process, 1000);
        HostLog(L"  %ls process pid=%lu %ls: TerminateProcess -> %ls", appName, pid,
                end == HungOfficeEnd::StartedForThisLoad ? L"started for this load"
                                                         : L"started by the host, its window over the pane",
                ended ? L"OK" : L"FAILED");
    } else {
        HostLog(L"  %ls process not known to be this load's own \u2014 left running", appName);
    }
    if (!ended && office.overlayInstalled && office.overlayWindow) {
        // A hung thread never answers the messages of a detach; the most
        // that can be asked without waiting.
        ::ShowWindowAsync(office.overlayWindow, SW_HIDE);
        HostLog(L"  %ls window 0x%p hidden without waiting (its process does not answer)", appName,
                static_cast<void*>(office.overlayWindow));
    }
    // Calls to an ended server fail at once, releases included; one that
    // may still hang gets no release, which is a call too.
    LetGoOfOfficeSta(app, ended ? OfficeLetGo::Release : OfficeLetGo::Abandon);
}

}  // namespace folvane
