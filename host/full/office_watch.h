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
HRESULT InvokeOpenWatchedSta(OfficeApp app, IDispatch* collection, const wchar_t* collectionName, VARIANT* args,
                             UINT count, const std::wstring& path, ComPtr<IDispatch>* document, VARTYPE* resultType);

// Whether the Open calls' thread holds the document collection of `app`.
bool OpenCacheHolds(OfficeApp app);
// Lets go of what the Open calls' thread keeps for `app`, on that thread,
// and waits until it has (at most OfficeCallMs); called whenever `app`'s
// application goes, before it is quit.
void ForgetOpenCacheSta(OfficeApp app);

// Closes `document` of `app` with `close`. Through the Open calls' thread
// when it holds that document, so that the wait ends at OfficeCallMs:
// RPC_E_CALL_CANCELED (logged) when Office did not answer in time or the host
// is closing, and the caller then lets `document` go without a release.
HRESULT CloseDocumentWatchedSta(OfficeApp app, HRESULT (*close)(IDispatch* document), IDispatch* document);

// How many documents `app`'s application holds, asked through the Open
// calls' thread with the collection it keeps (OpenCacheHolds) within
// `limitMs`: one call, made where a hang can be given up. -1 when Office
// does not say or nothing is kept there; kDoesNotAnswer when it did not
// answer in time (the thread is given up, and the application is to get no
// further call).
long CountDocumentsWatchedSta(OfficeApp app, DWORD limitMs);

// Asks, at most every half second and without waiting for the answer,
// whether the host's own instance of `app` holds documents that are not the
// host's while it shows one; once it does, the job no longer ends its
// processes with the host, so that a host ended by force leaves the
// person's work running.
void WatchForPersonsDocumentsSta(OfficeApp app);
// For its scope nothing is asked, and the next ask comes half a second after.
class PersonsDocumentsAsksHeld {
public:
    PersonsDocumentsAsksHeld();
    ~PersonsDocumentsAsksHeld();
    PersonsDocumentsAsksHeld(const PersonsDocumentsAsksHeld&) = delete;
    PersonsDocumentsAsksHeld& operator=(const PersonsDocumentsAsksHeld&) = delete;
};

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
void LetGoOfHungOfficeSta(OfficeApp app, HungOfficeEnd end);

}  // namespace folvane
