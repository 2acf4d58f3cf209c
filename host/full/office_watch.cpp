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
#include "host/full/office_traits.h"

namespace folvane {

namespace {

// Every cache the Open calls' thread holds, for a cleanup on that thread.
std::vector<std::shared_ptr<OpenCache>> AllCaches() {
    std::vector<std::shared_ptr<OpenCache>> caches;
    for (const std::shared_ptr<OpenCache>& cache : FullModeState().openCaches)
        if (cache) caches.push_back(cache);
    return caches;
}

// Forgets the Open calls' thread and what it keeps, unless the record has
// moved on to another thread meanwhile (a nested message may reset it).
// Null `thread`: whichever thread it is.
void ForgetOpenCallThread(const std::shared_ptr<CallThread>& thread) {
    FullState& full = FullModeState();
    if (thread && full.openCalls != thread) return;
    full.openCalls.reset();
    for (std::shared_ptr<OpenCache>& cache : full.openCaches) cache.reset();
}

// Gives the thread up after a call on it overran: what it holds is let go
// on it whenever the call returns, never from here.
// `alsoHeld`: one taken out of the record already.
void GiveUpOpenCallThread(const std::shared_ptr<CallThread>& thread,
                          const std::shared_ptr<OpenCache>& alsoHeld = nullptr) {
    std::vector<std::shared_ptr<OpenCache>> caches = AllCaches();
    if (alsoHeld) caches.push_back(alsoHeld);
    thread->Stop([caches] {
        for (const std::shared_ptr<OpenCache>& cache : caches) cache->Drop();
    });
    ForgetOpenCallThread(thread);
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

const wchar_t* WhyGivenUp(CallEnd end) {
    return end == CallEnd::TimedOut ? L"no answer within OfficeCallMs" : L"the host is closing";
}

// What a call on `application` works with on the Open calls' thread: the
// cache kept for `app` when it holds that application, else a new one the
// application is handed over to (kept for `app` when it keeps none, used
// for this call alone otherwise). `*handOver` then carries the application
// across; `*oneOff` says the cache goes with the call.
HRESULT CacheFor(OfficeApp app, IDispatch* application, std::shared_ptr<OpenCache>* cache, ComPtr<IStream>* handOver,
                 bool* oneOff) {
    std::shared_ptr<OpenCache>* slot = FullModeState().OpenCacheSlot(app);
    if (!slot || !application) return E_UNEXPECTED;
    *oneOff = false;
    if (*slot && (*slot)->handedFrom == application) {
        *cache = *slot;
        return S_OK;
    }
    const HRESULT hr = ::CoMarshalInterThreadInterfaceInStream(IID_IDispatch, application, handOver->put());
    if (FAILED(hr)) return hr;
    auto fresh = std::make_shared<OpenCache>();
    fresh->handedFrom = application;
    // An instance being let go of while a load starts another keeps the
    // new one's cache where it is.
    if (*slot) {
        *oneOff = true;
    } else {
        *slot = fresh;
    }
    *cache = std::move(fresh);
    return S_OK;
}

// On the call thread: takes the handed-over application, when there is one.
HRESULT TakeHandOver(OpenCache& cache, ComPtr<IStream>& handOver) {
    if (!handOver) return cache.application ? S_OK : E_UNEXPECTED;
    if (cache.application) {
        cache.application->Release();
        cache.application = nullptr;
    }
    const HRESULT hr = ::CoGetInterfaceAndReleaseStream(handOver.release(), IID_IDispatch,
                                                        reinterpret_cast<void**>(&cache.application));
    if (FAILED(hr)) cache.application = nullptr;
    return hr;
}

// On the call thread: the document collection, asked for once per instance.
HRESULT EnsureCollection(OpenCache& cache, const wchar_t* collectionName) {
    if (cache.collection) return S_OK;
    Variant collection;
    const HRESULT hr = GetProperty(cache.application, collectionName, collection);
    if (FAILED(hr) || collection.type() != VT_DISPATCH || !(*collection).pdispVal) {
        HostLog(L"  get %ls -> 0x%08lX vt=%d", collectionName, static_cast<unsigned long>(hr),
                static_cast<int>(collection.type()));
        return FAILED(hr) ? hr : E_FAIL;
    }
    cache.collection = collection.TakeDispatch().release();
    return S_OK;
}

// What crosses to the thread that makes Open, and back: the document as a
// marshalled stream, the arguments as copies.
struct OpenCall {
    const wchar_t* collectionName;
    std::vector<VARIANT> args;
    VARTYPE resultType = VT_EMPTY;
    ComPtr<IStream> document;

    OpenCall(const wchar_t* name, UINT count) : collectionName(name), args(count) {
        for (VARIANT& arg : args) late::VariantInit(&arg);
    }
    ~OpenCall() {
        for (VARIANT& arg : args) late::VariantClear(&arg);
        // A document the host gave up on was never taken from the stream.
        if (document) ::CoReleaseMarshalData(document.get());
    }
    OpenCall(const OpenCall&) = delete;
    OpenCall& operator=(const OpenCall&) = delete;

    // On the call thread.
    HRESULT Make(OpenCache& cache) {
        HRESULT hr = EnsureCollection(cache, collectionName);
        if (FAILED(hr)) return hr;
        if (cache.open == DISPID_UNKNOWN) {
            hr = DispatchIdOf(cache.collection, L"Open", &cache.open);
            if (FAILED(hr)) return hr;
        }
        // The previous document is closed or given up by now.
        cache.DropDocument();
        Variant result;
        hr = InvokeById(cache.collection, cache.open, DISPATCH_METHOD, args.data(), static_cast<UINT>(args.size()),
                        result.get());
        resultType = result.type();
        if (SUCCEEDED(hr) && result.type() == VT_DISPATCH && (*result).pdispVal) {
            hr = ::CoMarshalInterThreadInterfaceInStream(IID_IDispatch, (*result).pdispVal, document.put());
            if (SUCCEEDED(hr)) cache.document = result.TakeDispatch().release();
        }
        // A collection that failed once (its server gone, say) is asked for anew.
        if (FAILED(hr)) cache.DropCollection();
        return hr;
    }
};

}  // namespace

bool OpenCacheHolds(OfficeApp app) {
    const FullState& full = FullModeState();
    const std::shared_ptr<OpenCache>* slot = const_cast<FullState&>(full).OpenCacheSlot(app);
    return slot && *slot && full.openCalls && !full.openCalls->stopped();
}

namespace {

bool SlotHolds(const std::shared_ptr<OpenCache>* slot, const IDispatch* application) {
    return slot && *slot && (!application || (*slot)->handedFrom == application);
}

}  // namespace

void ForgetOpenCacheSta(OfficeApp app, const IDispatch* application) {
    FullState& full = FullModeState();
    std::shared_ptr<OpenCache>* slot = full.OpenCacheSlot(app);
    if (!SlotHolds(slot, application)) return;
    std::shared_ptr<OpenCache> cache = std::move(*slot);
    // The proxies belong to the thread's apartment. A thread that was given
    // up lets go of them in its own cleanup.
    const std::shared_ptr<CallThread> thread = full.openCalls;
    if (!thread || thread->stopped()) return;
    // Waited for: a Quit that follows must find no release of ours still on
    // its way, or the application may be ending while it comes in (a server
    // that ends inside such a call never ends).
    const ULONGLONG start = ::GetTickCount64();
    if (thread->Run([cache] { cache->Drop(); }, static_cast<DWORD>(Config().officeCallMs), false) == CallEnd::Returned)
        return;
    HostLog(L"  %ls: releasing what the call thread held given up after %llu ms", OfficeAppName(app), MsSince(start));
    GiveUpOpenCallThread(thread, cache);
}

void LeaveOpenCacheSta(OfficeApp app, const IDispatch* application) {
    std::shared_ptr<OpenCache>* slot = FullModeState().OpenCacheSlot(app);
    if (SlotHolds(slot, application)) slot->reset();
}

namespace {

// A CLOSE that comes during a call other than Open gives it this long to
// come back, well inside the 2 s after which the plug-in ends the host: an
// Office that answers finishes in milliseconds, and a load ended halfway
// would take an answering instance down with it. Open itself, which may
// take long, is given up at once.
constexpr DWORD kCallGraceOnCloseMs = 500;

// `subject` and `detail` name the call in the log line of a give-up.
HRESULT CallWatched(OfficeApp app, IDispatch* application, const std::wstring& subject, const std::wstring& detail,
                    OfficeCall call, DWORD closeGraceMs) {
    FullState& full = FullModeState();
    // One that did not answer gets no further call: even handing its
    // application over may call into it.
    if (const OfficeSession* office = full.Office(app);
        office && office->unanswering && office->application.get() == application)
        return kHrOfficeCallTimedOut;
    // Held here too: a nested message may reset the full-mode record.
    const std::shared_ptr<CallThread> thread = OpenCallThread();
    if (!thread) return HRESULT_FROM_WIN32(::GetLastError());
    std::shared_ptr<OpenCache> cache;
    auto handOver = std::make_shared<ComPtr<IStream>>();
    bool oneOff = false;
    HRESULT hr = CacheFor(app, application, &cache, handOver.get(), &oneOff);
    if (FAILED(hr)) return hr;
    auto result = std::make_shared<HRESULT>(E_UNEXPECTED);
    const ULONGLONG start = ::GetTickCount64();
    const CallEnd end = thread->Run(
        [cache, handOver, oneOff, result, call = std::move(call)] {
            EnsureOfficeMessageFilter();
            *result = TakeHandOver(*cache, *handOver);
            if (SUCCEEDED(*result)) *result = call(*cache);
            if (oneOff) cache->Drop();
        },
        static_cast<DWORD>(Config().officeCallMs), false, closeGraceMs);
    if (end == CallEnd::Returned) {
        // One that could not be handed over is tried again the next time.
        if (FAILED(*result) && !cache->application) {
            std::shared_ptr<OpenCache>* slot = full.OpenCacheSlot(app);
            if (slot && *slot == cache) slot->reset();
        }
        return *result;
    }
    HostLog(L"  %ls given up after %llu ms (%ls)%ls", subject.c_str(), MsSince(start), WhyGivenUp(end),
            detail.c_str());
    if (OfficeSession* office = full.Office(app); office && office->application.get() == application)
        office->unanswering = true;
    GiveUpOpenCallThread(thread);
    return end == CallEnd::TimedOut ? kHrOfficeCallTimedOut : kHrCallAbandonedForClose;
}

}  // namespace

HRESULT CallOfficeWatchedSta(OfficeApp app, IDispatch* application, const wchar_t* what, OfficeCall call) {
    return CallWatched(app, application, std::wstring(OfficeAppName(app)) + L": " + what, std::wstring(),
                       std::move(call), kCallGraceOnCloseMs);
}

void PostOfficeCallSta(OfficeApp app, IDispatch* application, OfficeCall call) {
    FullState& full = FullModeState();
    if (const OfficeSession* office = full.Office(app); office && office->unanswering) return;
    const std::shared_ptr<CallThread> thread = OpenCallThread();
    if (!thread) return;
    std::shared_ptr<OpenCache> cache;
    auto handOver = std::make_shared<ComPtr<IStream>>();
    bool oneOff = false;
    if (FAILED(CacheFor(app, application, &cache, handOver.get(), &oneOff))) return;
    thread->Post([cache, handOver, oneOff, call = std::move(call)] {
        EnsureOfficeMessageFilter();
        if (SUCCEEDED(TakeHandOver(*cache, *handOver))) call(*cache);
        if (oneOff) cache->Drop();
    });
}

HRESULT InvokeOpenWatchedSta(OfficeApp app, IDispatch* application, const wchar_t* collectionName, VARIANT* args,
                             UINT count, const std::wstring& path, ComPtr<IDispatch>* document, VARTYPE* resultType) {
    auto open = std::make_shared<OpenCall>(collectionName, count);
    for (UINT i = 0; i < count; ++i) late::VariantCopy(&open->args[i], &args[i]);
    const HRESULT hr = CallWatched(
        app, application, std::wstring(collectionName) + L".Open", L" for '" + path + L"'",
        [open](OpenCache& held) { return open->Make(held); }, 0);
    // The document of a given-up call is let go of by the thread's cleanup.
    if (CallGivenUp(hr)) return hr;
    *resultType = open->resultType;
    if (FAILED(hr) || !open->document) return hr;
    return ::CoGetInterfaceAndReleaseStream(open->document.release(), IID_IDispatch, document->put_void());
}

HRESULT CloseDocumentWatchedSta(OfficeApp app, HRESULT (*close)(IDispatch* document), IDispatch* document) {
    if (!close) return E_FAIL;
    // A document opened some other way is closed from here, as it was opened.
    if (!OpenCacheHolds(app)) return close(document);
    FullState& full = FullModeState();
    const std::shared_ptr<OpenCache> cache = *full.OpenCacheSlot(app);
    if (!cache->document) return close(document);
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
            WhyGivenUp(end));
    GiveUpOpenCallThread(thread);
    return RPC_E_CALL_CANCELED;
}

long CountHeldDocuments(OpenCache& held, const wchar_t* collectionName) {
    const HRESULT got = EnsureCollection(held, collectionName);
    if (got == RPC_E_CALL_CANCELED) return kDoesNotAnswer;
    if (FAILED(got)) return -1;
    if (held.count == DISPID_UNKNOWN && FAILED(DispatchIdOf(held.collection, L"Count", &held.count))) return -1;
    Variant count;
    const HRESULT hr = InvokeById(held.collection, held.count, DISPATCH_PROPERTYGET, nullptr, 0, count.get());
    if (hr == RPC_E_CALL_CANCELED) return kDoesNotAnswer;
    if (FAILED(hr) || count.type() != VT_I4) return -1;
    return (*count).lVal;
}

namespace {

// A person's document can come into the host's instance at any moment, and
// the plug-in may end the host by force at any moment after: the answer is
// acted on where it arrives, on the Open calls' thread.
constexpr ULONGLONG kPersonsDocumentsAskEveryMs = 500;

// While a load runs nothing is asked: its own calls come first, in order.
int g_personsAsksHeld = 0;

}  // namespace

void WatchForPersonsDocumentsSta(OfficeApp app) {
    FullState& full = FullModeState();
    const OfficeSession* office = full.Office(app);
    const OfficeTraits* traits = TraitsOf(app);
    // Only an instance the host started sits in the job, and only while the
    // host shows a document in it can the count tell the person's apart.
    if (!office || !traits || office->shared || office->unanswering || !office->serverProcess || !office->document ||
        !full.officeJob || !OpenCacheHolds(app))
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
    const std::shared_ptr<OpenCache> cache = *full.OpenCacheSlot(app);
    const wchar_t* collectionName = traits->collection;
    full.openCalls->Post([cache, watch, job, app, asked, collectionName] {
        // The host's own document is one of them.
        const long held = CountHeldDocuments(*cache, collectionName);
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
