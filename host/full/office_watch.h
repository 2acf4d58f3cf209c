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
// `collection` is null when OpenCacheHolds(app): the call thread still has
// the collection of `app`'s application from its previous Open.
HRESULT InvokeOpenWatched(OfficeApp app, IDispatch* collection, const wchar_t* collectionName, VARIANT* args,
                          UINT count, const std::wstring& path, ComPtr<IDispatch>* document, VARTYPE* resultType);

// Whether the Open calls' thread holds the document collection of `app`.
bool OpenCacheHolds(OfficeApp app);
// Lets go of what the Open calls' thread keeps for `app`, on that thread,
// and waits until it has (at most OfficeCallMs); called whenever `app`'s
// application goes, before it is quit.
void ForgetOpenCache(OfficeApp app);

// Whether a hung application's process is ended.
enum class HungOfficeEnd {
    LeaveRunning,
    // The host's own activation started it for this load.
    StartedForThisLoad,
    // The host started it for an earlier load, and the window it kept on
    // the pane for the next document would otherwise stay there: a window
    // of a hung thread cannot be detached.
    OwnWindowOverPane,
};

// After a given-up call: ends the application's process as `end` says
// (never a shared instance), and lets go of the session's references
// without a call into a process that may still hang.
void LetGoOfHungOffice(OfficeApp app, HungOfficeEnd end);

}  // namespace folvane
