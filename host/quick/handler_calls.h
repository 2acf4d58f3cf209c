// One preview handler instance and the thread every call into it runs on, so
// that a handler that hangs holds only that thread, never the pane.
#pragma once

#if defined(FOLVANE_HOST_SUBSYSTEM) && !defined(FOLVANE_HOST_QUICK)
#error "host/quick is not visible from another host subsystem"
#endif

#include <windows.h>

#include <ocidl.h>
#include <shobjidl.h>

#include <functional>
#include <memory>
#include <string>

#include "host/base/call_thread.h"
#include "shared/win/handles.h"

namespace folvane {

// The handler's objects, touched on its call thread only (their proxies
// belong to that thread's apartment).
struct HandlerObjects {
    ComPtr<IUnknown> object;
    ComPtr<IPreviewHandler> handler;
    ComPtr<IInitializeWithFile> withFile;
    ComPtr<IInitializeWithStream> withStream;
    ComPtr<IInitializeWithItem> withItem;
    ComPtr<IStream> stream;
    ComPtr<IShellItem> item;

    // What the host made to hand over (the stream, the item): objects of
    // its own, let go without a call into the handler's process.
    void ReleaseMadeForInitialise();
    // The initialisation interfaces and what they were given.
    void ReleaseInitialisers();
    void ReleaseAll();
};

class HandlerCalls {
public:
    using Call = std::function<HRESULT(HandlerObjects&)>;

    // A thread for the handler of `path`; null when none could be started.
    // With `idle`, the thread it holds is taken when it still takes calls,
    // and Finish puts the thread back there: every handler then runs in one
    // apartment. Under Wine an apartment that ever talked to a surrogate
    // stays registered after its thread ends, and a host that had made about
    // 64 of them no longer reached a new surrogate (every handler after some
    // 65 files timed out); a thread per handler also cost its start.
    static std::shared_ptr<HandlerCalls> Start(const std::wstring& path, std::shared_ptr<CallThread>* idle = nullptr);
    // The same for a handler activated already, whose references may go on
    // any thread (one in this process).
    static std::shared_ptr<HandlerCalls> Holding(ComPtr<IPreviewHandler> handler, const std::wstring& path);

    // Runs `call` on the handler's thread within HandlerCallMs. A call that
    // overruns it, is superseded by a newer LOAD (when `supersedable`) or is
    // still running when the host closes gives the handler up: the result is
    // then kHrHandlerCallTimedOut, kHrCallSuperseded or kHrCallAbandonedForClose,
    // and every later call answers at once without reaching the handler.
    HRESULT Run(const wchar_t* what, Call call, bool supersedable = false);
    // The same with `limitMs` in place of HandlerCallMs (0: none).
    HRESULT RunWithin(DWORD limitMs, const wchar_t* what, Call call, bool supersedable);

    // Several calls in one task on the handler's thread, so the pane's
    // thread waits once for all of them rather than once per call. `call`
    // names each call through CallSteps::Begin before making it (and makes
    // none once Begin answers false); each gets HandlerCallMs from its own
    // start, and a given-up task is logged with the call under way.
    // `*lastStep` names the call the task was in when it ended: the one a
    // given-up task was waiting on, else the last one it began.
    using StepsCall = std::function<HRESULT(HandlerObjects&, CallSteps&)>;
    HRESULT RunSteps(const wchar_t* first, StepsCall call, bool supersedable, const wchar_t** lastStep);

    // Marks the start of the handler's activation: a server process the host
    // itself starts from then on is this handler's.
    void NoteActivationStart();

    // Queues `call` and does not wait for it (its result is dropped).
    void Post(Call call);

    // The last step of every handler: its references are let go on its thread
    // (within the limit), and the thread ends, or waits in the idle slot
    // given to Start for the next handler.
    void Finish();

    bool givenUp() const { return givenUp_; }
    // Whether calls still reach the handler: false once it was given up, or
    // once another handler on the same thread was (the thread is gone then).
    bool usable() const { return !givenUp_ && !finished_ && !thread_->stopped(); }
    // The window the handler's site was made for (null before it had one);
    // STA only.
    HWND siteWindow() const { return siteWindow_; }
    void SetSiteWindow(HWND window) { siteWindow_ = window; }
    // The thread the handler's calls run on (shared by every handler of the host).
    const std::shared_ptr<CallThread>& thread() const { return thread_; }

    HandlerCalls(const HandlerCalls&) = delete;
    HandlerCalls& operator=(const HandlerCalls&) = delete;
    ~HandlerCalls();

private:
    HandlerCalls(std::shared_ptr<CallThread> thread, std::wstring path);
    // False (and given up) once no call may reach the handler any more.
    bool Reachable();
    void GiveUp(const wchar_t* what, CallEnd end, ULONGLONG waitedMs);

    std::shared_ptr<CallThread> thread_;
    std::shared_ptr<CallThread>* idle_ = nullptr;
    bool finished_ = false;
    std::shared_ptr<HandlerObjects> objects_;
    std::wstring path_;  // for the log
    FILETIME activationStart_{};
    bool givenUp_ = false;
    HWND siteWindow_ = nullptr;
};

}  // namespace folvane
