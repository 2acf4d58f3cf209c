// The Office call that may never return, Open, made on a thread the host can
// give up, and what is left of an application that did not answer.
#pragma once

#if defined(FOLVANE_HOST_SUBSYSTEM) && !defined(FOLVANE_HOST_FULL)
#error "host/full is not visible from another host subsystem"
#endif

#include <windows.h>

#include <oaidl.h>

#include <functional>
#include <string>

#include "host/full/full_state.h"
#include "shared/win/handles.h"

namespace folvane {

// One call into Office, made on the Open calls' thread with what that
// thread holds of one application (`held.application`; `held.document`, the
// document the last Open gave, may be null). It may run after the host gave
// it up: whatever it touches besides `held` must be its own.
using OfficeCall = std::function<HRESULT(OpenCache& held)>;

// Runs `call` on the Open calls' thread with what it holds of `application`
// (the STA's proxy of `app`'s application, handed over to that thread the
// first time) and waits at most OfficeCallMs, dispatching messages. A call
// that overruns, or is still running half a second after a CLOSE came, is
// given up and logged under `what`: kHrOfficeCallTimedOut or
// kHrCallAbandonedForClose.
// The application then gets no further call, not even a release (the
// session's record is marked unanswering when it holds `application`).
HRESULT CallOfficeWatchedSta(OfficeApp app, IDispatch* application, const wchar_t* what, OfficeCall call);
// The same without waiting, for a call whose answer nobody needs.
void PostOfficeCallSta(OfficeApp app, IDispatch* application, OfficeCall call);

// `collection`.Open(`args`) through CallOfficeWatchedSta, given up at once
// when a CLOSE comes (Open may take long). On success
// `*document` is the opened document (null when Open gave no object) and
// `*resultType` the result's VARTYPE.
HRESULT InvokeOpenWatchedSta(OfficeApp app, IDispatch* application, const wchar_t* collectionName, VARIANT* args,
                             UINT count, const std::wstring& path, ComPtr<IDispatch>* document, VARTYPE* resultType);

// On the Open calls' thread: how many documents the application of `held`
// holds; -1 when it does not say, kDoesNotAnswer when a call was cancelled.
long CountHeldDocuments(OpenCache& held, const wchar_t* collectionName);

// Whether the Open calls' thread holds something of `app`'s application.
bool OpenCacheHolds(OfficeApp app);
// Lets go of what the Open calls' thread keeps for `app`, on that thread,
// and waits until it has (at most OfficeCallMs); called whenever `app`'s
// application goes. With `application`, only when what it keeps is that
// application's (a load may have started another meanwhile).
void ForgetOpenCacheSta(OfficeApp app, const IDispatch* application = nullptr);
// Forgets it without a release: the application does not answer.
void LeaveOpenCacheSta(OfficeApp app, const IDispatch* application = nullptr);

// Closes `document` of `app` with `close`. Through the Open calls' thread
// when it holds that document, so that the wait ends at OfficeCallMs:
// RPC_E_CALL_CANCELED (logged) when Office did not answer in time or the host
// is closing, and the caller then lets `document` go without a release.
HRESULT CloseDocumentWatchedSta(OfficeApp app, HRESULT (*close)(IDispatch* document), IDispatch* document);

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
