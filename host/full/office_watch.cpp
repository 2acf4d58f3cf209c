#include "host/full/office_watch.h"

#include <objbase.h>

#include <memory>
#include <optional>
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
#include "host/full/office_process.h"
#include "host/full/office_release.h"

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
        // The previous document is closed or given up by now.
        cache->DropDocument();
        Variant result;
        hr = InvokeById(cache->collection, cache->open, DISPATCH_METHOD, args.data(), static_cast<UINT>(args.size()),
                        result.get());
        resultType = result.type();
        if (SUCCEEDED(hr) && result.type() == VT_DISPATCH && (*result).pdispVal) {
            hr = ::CoMarshalInterThreadInterfaceInStream(IID_IDispatch, (*result).pdispVal, document.put());
            if (SUCCEEDED(hr)) cache->document = result.TakeDispatch().release();
        }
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

HRESULT CloseDocumentWatchedSta(OfficeApp app, HRESULT (*close)(IDispatch* document), IDispatch* document) {
    if (!close) return E_FAIL;
    // A document opened some other way is closed from here, as it was opened.
    if (!OpenCacheHolds(app)) return close(document);
    FullState& full = FullModeState();
    const std::shared_ptr<OpenCache> cache = full.openCache;
    const std::shared_ptr<CallThread> thread = full.openCalls;
    auto result = std::make_shared<std::optional<HRESULT>>();
    const ULONGLONG start = ::GetTickCount64();
    const CallEnd end = thread->Run(
        [cache, close, result] {
            if (!cache->document) return;
            *result = close(cache->document);
            cache->DropDocument();
        },
        static_cast<DWORD>(Config().officeCallMs), false);
    if (end == CallEnd::Returned) return result->has_value() ? **result : close(document);
    HostLog(L"  %ls: closing the document given up after %llu ms (%ls)", OfficeAppName(app), MsSince(start),
            end == CallEnd::TimedOut ? L"no answer within OfficeCallMs" : L"the host is closing");
    thread->Stop([cache] { cache->Drop(); });
    ForgetOpenCallThread(thread);
    return RPC_E_CALL_CANCELED;
}

namespace {

// A person's document can come into the host's instance at any moment, and
// the plug-in may end the host by force at any moment after: the answer is
// acted on where it arrives, on the Open calls' thread.
constexpr ULONGLONG kPersonsDocumentsAskEveryMs = 500;

// While a load runs nothing is asked: its own calls come first, in order.
int g_personsAsksHeld = 0;

// On the Open calls' thread: how many documents the collection holds; -1
// when it does not say.
long CountDocuments(OpenCache& cache) {
    if (!cache.collection) return -1;
    if (cache.count == DISPID_UNKNOWN && FAILED(DispatchIdOf(cache.collection, L"Count", &cache.count))) return -1;
    Variant count;
    const HRESULT hr = InvokeById(cache.collection, cache.count, DISPATCH_PROPERTYGET, nullptr, 0, count.get());
    if (FAILED(hr) || count.type() != VT_I4) return -1;
    return (*count).lVal;
}

}  // namespace

long CountDocumentsWatchedSta(OfficeApp app, DWORD limitMs) {
    if (!OpenCacheHolds(app)) return -1;
    FullState& full = FullModeState();
    const std::shared_ptr<OpenCache> cache = full.openCache;
    const std::shared_ptr<CallThread> thread = full.openCalls;
    auto held = std::make_shared<long>(-1);
    const ULONGLONG start = ::GetTickCount64();
    const CallEnd end = thread->Run([cache, held] { *held = CountDocuments(*cache); }, limitMs, false);
    if (end == CallEnd::Returned) return *held;
    HostLog(L"  %ls: counting its documents given up after %llu ms (%ls)", OfficeAppName(app), MsSince(start),
            end == CallEnd::TimedOut ? L"no answer in time" : L"the host is closing");
    thread->Stop([cache] { cache->Drop(); });
    ForgetOpenCallThread(thread);
    return kDoesNotAnswer;
}

void WatchForPersonsDocumentsSta(OfficeApp app) {
    FullState& full = FullModeState();
    const OfficeSession* office = full.Office(app);
    // Only an instance the host started sits in the job, and only while the
    // host shows a document in it can the count tell the person's apart.
    if (!office || office->shared || !office->serverProcess || !office->document || !full.officeJob ||
        !OpenCacheHolds(app))
        return;
    if (g_personsAsksHeld > 0) return;
    if (!full.personsWatch) full.personsWatch = std::make_shared<PersonsDocumentsWatch>();
    const std::shared_ptr<PersonsDocumentsWatch> watch = full.personsWatch;
    if (watch->jobReleased || watch->asking) return;
    const ULONGLONG now = ::GetTickCount64();
    if (now < watch->nextAsk) return;
    watch->nextAsk = now + kPersonsDocumentsAskEveryMs;
    // A handle of the task's own: the record may be reset before it runs.
    HANDLE duplicate = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), full.officeJob.get(), ::GetCurrentProcess(), &duplicate, 0, FALSE,
                           DUPLICATE_SAME_ACCESS))
        return;
    const auto job = std::make_shared<UniqueHandle>(duplicate);
    watch->asking = true;
    // Ends the ask when the task is done with, also when a thread given up
    // drops it without running it.
    const std::shared_ptr<void> asked(nullptr, [watch](void*) { watch->asking = false; });
    const std::shared_ptr<OpenCache> cache = full.openCache;
    full.openCalls->Post([cache, watch, job, app, asked] {
        // The host's own document is one of them.
        const long held = CountDocuments(*cache);
        if (held > 1 && !watch->jobReleased.exchange(true)) {
            watch->heldFor = app;
            HostLog(L"  %ls holds %ld documents, %ld not the host's — its process is to outlive the host",
                    OfficeAppName(app), held, held - 1);
            LetJobProcessesOutliveHost(job->get());
        }
    });
}

PersonsDocumentsAsksHeld::PersonsDocumentsAsksHeld() { ++g_personsAsksHeld; }

PersonsDocumentsAsksHeld::~PersonsDocumentsAsksHeld() {
    --g_personsAsksHeld;
    FullState& full = FullModeState();
    if (!full.personsWatch) full.personsWatch = std::make_shared<PersonsDocumentsWatch>();
    full.personsWatch->nextAsk = ::GetTickCount64() + kPersonsDocumentsAskEveryMs;
}

void LetGoOfHungOfficeSta(OfficeApp app, HungOfficeEnd end) {
    const OfficeSession& office = *FullModeState().Office(app);
    const wchar_t* appName = OfficeAppName(app);
    const std::shared_ptr<PersonsDocumentsWatch>& watch = FullModeState().personsWatch;
    // Ending it would take the person's unsaved work with it.
    const bool holdsPersons = watch && watch->heldFor == app;
    const DWORD pid =
        end != HungOfficeEnd::LeaveRunning && !office.shared && !holdsPersons ? office.serverProcessId : 0;
    bool ended = false;
    if (holdsPersons) {
        HostLog(L"  %ls holds the person's documents \u2014 left running", appName);
    } else if (pid != 0 && office.serverProcess) {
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
