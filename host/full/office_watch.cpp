#include "host/full/office_watch.h"

#include <objbase.h>

#include <memory>
#include <utility>
#include <vector>

#include "host/call_limits.h"
#include "host/call_thread.h"
#include "host/full/full_state.h"
#include "host/full/office_internal.h"
#include "host/host_config.h"
#include "host/log.h"

namespace folvane {

namespace {

// What crosses to the thread that makes Open, and back: the collection and
// the document travel as marshalled streams, the arguments as copies.
struct OpenCall {
    ComPtr<IStream> collection;
    std::vector<VARIANT> args;
    HRESULT hr = E_UNEXPECTED;
    VARTYPE resultType = VT_EMPTY;
    ComPtr<IStream> document;

    explicit OpenCall(UINT count) : args(count) {
        for (VARIANT& arg : args) late::VariantInit(&arg);
    }
    ~OpenCall() {
        for (VARIANT& arg : args) late::VariantClear(&arg);
    }
    OpenCall(const OpenCall&) = delete;
    OpenCall& operator=(const OpenCall&) = delete;

    // On the call thread.
    void Make() {
        ComPtr<IDispatch> there;
        hr = ::CoGetInterfaceAndReleaseStream(collection.release(), IID_IDispatch, there.put_void());
        if (FAILED(hr)) return;
        Variant result;
        hr = InvokeByName(there.get(), L"Open", DISPATCH_METHOD, args.data(), static_cast<UINT>(args.size()),
                          result.get());
        resultType = result.type();
        if (SUCCEEDED(hr) && result.type() == VT_DISPATCH && (*result).pdispVal)
            hr = ::CoMarshalInterThreadInterfaceInStream(IID_IDispatch, (*result).pdispVal, document.put());
    }
    // On the call thread, after the host gave the call up.
    void Discard() {
        if (document) ::CoReleaseMarshalData(document.get());
        document.reset();
    }
};

}  // namespace

HRESULT InvokeOpenWatched(IDispatch* collection, const wchar_t* collectionName, VARIANT* args, UINT count,
                          const std::wstring& path, ComPtr<IDispatch>* document, VARTYPE* resultType) {
    auto call = std::make_shared<OpenCall>(count);
    for (UINT i = 0; i < count; ++i) late::VariantCopy(&call->args[i], &args[i]);
    HRESULT hr = ::CoMarshalInterThreadInterfaceInStream(IID_IDispatch, collection, call->collection.put());
    if (FAILED(hr)) return hr;
    std::shared_ptr<CallThread>& kept = Full().openCalls;
    if (!kept || kept->stopped()) kept = CallThread::Start();
    if (!kept) return HRESULT_FROM_WIN32(::GetLastError());
    // Held here too: a nested message may reset the full-mode record.
    const std::shared_ptr<CallThread> thread = kept;
    const ULONGLONG start = ::GetTickCount64();
    const CallEnd end = thread->Run([call] { call->Make(); }, static_cast<DWORD>(Config().officeCallMs), false);
    if (end != CallEnd::Returned) {
        const bool timedOut = end == CallEnd::TimedOut;
        HostLog(L"  %ls.Open given up after %llu ms (%ls) for '%ls'", collectionName, MsSince(start),
                timedOut ? L"no answer within OfficeCallMs" : L"the host is closing", path.c_str());
        thread->Stop([call] { call->Discard(); });
        if (Full().openCalls == thread) Full().openCalls.reset();
        return timedOut ? kHrOfficeCallTimedOut : kHrCallAbandonedForClose;
    }
    *resultType = call->resultType;
    if (FAILED(call->hr) || !call->document) return call->hr;
    return ::CoGetInterfaceAndReleaseStream(call->document.release(), IID_IDispatch, document->put_void());
}

void LetGoOfHungOffice(OfficeSession& office, const wchar_t* appName, HungOfficeEnd end) {
    const DWORD pid = end != HungOfficeEnd::LeaveRunning && !office.shared ? office.serverProcessId : 0;
    bool ended = false;
    if (pid != 0) {
        UniqueHandle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
        ended = process && ::TerminateProcess(process.get(), 1);
        if (ended) ::WaitForSingleObject(process.get(), 1000);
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
    office.overlayWindow = nullptr;
    office.overlayInstalled = false;
    office.shared = false;
    office.serverProcessId = 0;
    if (ended) {
        // Calls to an ended server fail at once, releases included.
        office.document.reset();
        office.application.reset();
    } else {
        // A release is a call too, and the server may still hang: the
        // references are left unreleased rather than risk the pane.
        office.document.release();
        office.application.release();
    }
}

}  // namespace folvane
