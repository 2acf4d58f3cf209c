// The Office call that may never return, Open, made on a thread the host can
// give up, and what is left of an application that did not answer.
#pragma once

#if defined(FOLVANE_HOST_SUBSYSTEM) && !defined(FOLVANE_HOST_FULL)
#error "host/full is not visible from another host subsystem"
#endif

#include <windows.h>

#include <oaidl.h>

#include <string>

#include "host/full/full_state.h"
#include "shared/win/handles.h"

namespace folvane {

// `collection`.Open(`args`) within OfficeCallMs. On success `*document` is
// the opened document (null when Open gave no object) and `*resultType` the
// result's VARTYPE. A call that overruns the limit, or is still running when
// the host closes, is given up and logged: kHrOfficeCallTimedOut or
// kHrCallAbandonedForClose.
HRESULT InvokeOpenWatched(IDispatch* collection, const wchar_t* collectionName, VARIANT* args, UINT count,
                          const std::wstring& path, ComPtr<IDispatch>* document, VARTYPE* resultType);

// After a given-up call: ends the application's process when the host's
// own activation started it for this load, and lets go of the session's
// references without a call into a process that may still hang.
void LetGoOfHungOffice(OfficeSession& office, const wchar_t* appName, bool startedForThisLoad);

}  // namespace folvane
