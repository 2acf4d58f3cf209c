// Office turns calls away while it is busy (starting, a modal dialog, a
// save): each apartment that calls it gets a message filter that tries a
// call again for a while instead of failing it at once.
#pragma once

#if defined(FOLVANE_HOST_SUBSYSTEM) && !defined(FOLVANE_HOST_FULL)
#error "host/full is not visible from another host subsystem"
#endif

#include <windows.h>

namespace folvane {

// Registers the filter on the calling thread's apartment, once per thread.
void EnsureOfficeMessageFilter();

// Runs `invoke` until it is not turned away as busy or OfficeCallMs is
// spent, waiting between tries; every retry is logged under `what`. Wine
// never asks a client's filter and hands the rejection back as the call's
// result (RPC_E_SERVERCALL_RETRYLATER), so the same rule applies here.
template <typename Invoke>
HRESULT RetriedWhileBusy(const wchar_t* what, Invoke invoke);

// The step of RetriedWhileBusy between two tries: false when the call is
// to be given up (logged), else true after the wait.
bool WaitBeforeRetry(const wchar_t* what, ULONGLONG firstTryTick, unsigned tries);

template <typename Invoke>
HRESULT RetriedWhileBusy(const wchar_t* what, Invoke invoke) {
    const ULONGLONG start = ::GetTickCount64();
    HRESULT hr = invoke();
    for (unsigned tries = 1; hr == RPC_E_SERVERCALL_RETRYLATER && WaitBeforeRetry(what, start, tries); ++tries)
        hr = invoke();
    return hr;
}

}  // namespace folvane
