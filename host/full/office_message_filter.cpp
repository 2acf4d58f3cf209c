/*
 * Keeps calls into a busy or silent Office from failing at once or waiting without end. COM asks
 * the registered filter about a call turned away or still waiting, while a caller that gets the
 * rejection back as a result goes through WaitBeforeRetry. Both paths use one limit, read from the
 * settings at each decision. A filter serves only the thread that registered it, so
 * EnsureOfficeMessageFilter has to run on each calling thread.
 */
#include "host/full/office_message_filter.h"

#include <objbase.h>

#include "host/base/call_watch.h"
#include "host/base/log.h"
#include "host/base/settings.h"
#include "host/full/call_retry_rules.h"

namespace folvane {

namespace {

// A setting of zero or below comes back unchanged, and MessagePending takes it as no limit.
std::int32_t OfficeCallLimitMs() {
    const std::int32_t configured = Config().officeCallMs;
    if (configured <= 0) return configured;
    return static_cast<std::int32_t>(EffectiveCallLimit(static_cast<DWORD>(configured)));
}

class OfficeMessageFilter final : public IMessageFilter {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IMessageFilter) {
            *object = static_cast<IMessageFilter*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(::InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = ::InterlockedDecrement(&refs_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    // The host serves no calls from Office.
    DWORD STDMETHODCALLTYPE HandleInComingCall(DWORD, HTASK, DWORD, LPINTERFACEINFO) override {
        return SERVERCALL_ISHANDLED;
    }
    DWORD STDMETHODCALLTYPE RetryRejectedCall(HTASK, DWORD elapsedMs, DWORD rejectType) override {
        // COM takes -1 as the order to fail the call; only a retry-later rejection gets another
        // try.
        if (rejectType != SERVERCALL_RETRYLATER) return static_cast<DWORD>(-1);
        const std::int32_t delay = RetryDelayMs(elapsedMs, OfficeCallLimitMs());
        HostLog(L"  Office is busy: call turned away after %lu ms, %ls", elapsedMs,
                delay < 0 ? L"given up" : L"tried again");
        return static_cast<DWORD>(delay);
    }
    // Messages that arrive while a call waits are dispatched as COM's own
    // wait would. A call that has run past OfficeCallMs is cancelled: an
    // Office that does not answer must not hold the host (and the file
    // manager's input attached to it) for longer.
    DWORD STDMETHODCALLTYPE MessagePending(HTASK, DWORD elapsedMs, DWORD) override {
        const std::int32_t limit = OfficeCallLimitMs();
        // Without the first test a limit of 0 would cancel at once. With 5000, a call at 4999 ms
        // waits on and one at 5000 ms is cancelled.
        if (limit <= 0 || elapsedMs < static_cast<DWORD>(limit)) return PENDINGMSG_WAITDEFPROCESS;
        HostLog(L"  Office has not answered a call for %lu ms \u2014 the call is cancelled", elapsedMs);
        return PENDINGMSG_CANCELCALL;
    }

private:
    // Starts at one for the creator, which gives that reference up after registering.
    LONG refs_ = 1;
};

}  // namespace

void EnsureOfficeMessageFilter() {
    thread_local bool registered = false;
    if (registered) return;
    OfficeMessageFilter* filter = new OfficeMessageFilter;
    IMessageFilter* previous = nullptr;
    const HRESULT hr = ::CoRegisterMessageFilter(filter, &previous);
    // COM hands over the replaced filter with its reference; it is dropped, not chained to.
    if (previous) previous->Release();
    filter->Release();  // the apartment holds it now, or nobody
    // Stays false after a failure, so the next call on this thread tries again.
    registered = SUCCEEDED(hr);
    if (!registered) HostLog(L"  CoRegisterMessageFilter -> 0x%08lX", static_cast<unsigned long>(hr));
}

bool WaitBeforeRetry(const wchar_t* what, ULONGLONG firstTryTick, unsigned tries) {
    const ULONGLONG elapsed = MsSince(firstTryTick);
    // The elapsed time is capped because a plain cast would wrap: 0x100000005 ms would become 5 ms
    // and the retries would seem to have just begun.
    const std::int32_t delay =
        RetryDelayMs(static_cast<std::uint32_t>(elapsed > 0xFFFFFFFFull ? 0xFFFFFFFFull : elapsed), OfficeCallLimitMs());
    if (delay < 0) {
        HostLog(L"  %ls: Office still busy after %u tries in %llu ms \u2014 given up", what, tries, elapsed);
        return false;
    }
    HostLog(L"  %ls: Office is busy (try %u turned away), again in %ld ms", what, tries, static_cast<long>(delay));
    ::Sleep(static_cast<DWORD>(delay));
    return true;
}

}  // namespace folvane
