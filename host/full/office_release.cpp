#include "host/full/office_release.h"

#include <optional>
#include <utility>

#include "host/base/log.h"
#include "host/base/office_app.h"
#include "host/base/session.h"
#include "host/base/settings.h"
#include "host/full/automation.h"
#include "host/full/office.h"
#include "host/full/office_keep.h"
#include "host/full/office_process.h"
#include "host/full/office_traits.h"
#include "host/full/office_watch.h"
#include "host/full/overlay.h"

namespace folvane {

namespace {

SavedSetting ReadSetting(IDispatch* application, const wchar_t* name) {
    Variant value;
    if (FAILED(GetProperty(application, name, value))) return {};
    if (value.type() == VT_BOOL) return SavedSetting{VT_BOOL, (*value).boolVal};
    if (value.type() == VT_I4) return SavedSetting{VT_I4, (*value).lVal};
    return {};
}

void PutBackSetting(IDispatch* application, const wchar_t* name, const SavedSetting& saved) {
    if (saved.type == VT_EMPTY) return;
    const HRESULT hr = saved.type == VT_BOOL ? PutBoolProperty(application, name, saved.value != 0)
                                             : PutI4Property(application, name, saved.value);
    HostLog(L"  %ls put back to %ld -> 0x%08lX", name, static_cast<long>(saved.value), static_cast<unsigned long>(hr));
}

// An application that did not answer within OfficeCallMs gets no further
// call, not even a release: it is left running as it is.
void LeaveUnanswering(OfficeApp app, OfficeSession& taken) {
    HostLog(L"  %ls left running: it did not answer within OfficeCallMs", OfficeAppName(app));
    taken.document.Abandon();
    taken.application.Abandon();
}

// What an application that outlives the host's use of it gets back: its
// settings, its window shown, and a process no longer ended with the host.
void HandBack(const OfficeTraits& traits, IDispatch* application, const OfficeSession& taken, long documents) {
    const wchar_t* name = OfficeAppName(traits.app);
    if (documents > 0)
        HostLog(L"  %ls left running: it holds %ld document(s) that are not the host's", name, documents);
    else
        HostLog(L"  %ls left running: the person has taken it over", name);
    PutBackSetting(application, L"DisplayAlerts", taken.displayAlerts);
    PutBackSetting(application, L"AutomationSecurity", taken.automationSecurity);
    // The person's documents were on show before the host hid the window.
    PutBoolProperty(application, L"Visible", true);
    LetOfficeProcessesOutliveHost();
}

// Closes the host's document, if it is still open; false when Office did not
// answer (the application is then left as it is).
bool CloseTakenDocument(const OfficeTraits& traits, OfficeSession& taken) {
    if (!taken.document) return true;
    // A window that goes with its document must not look to a tracking pass
    // as closed by the user.
    const OverlayTrackingPaused paused;
    if (CloseDocumentWatchedSta(traits.app, traits.closeDocument, taken.document.get()) == RPC_E_CALL_CANCELED) {
        LeaveUnanswering(traits.app, taken);
        return false;
    }
    taken.document.reset();
    return true;
}

}  // namespace

long DocumentsHeld(const OfficeTraits& traits, IDispatch* application) {
    Variant collection;
    HRESULT hr = GetProperty(application, traits.collection, collection);
    if (hr == RPC_E_CALL_CANCELED) return kDoesNotAnswer;
    if (FAILED(hr) || collection.type() != VT_DISPATCH || !(*collection).pdispVal) return -1;
    Variant count;
    hr = GetProperty((*collection).pdispVal, L"Count", count);
    if (hr == RPC_E_CALL_CANCELED) {
        collection.TakeDispatch().Abandon();  // its release would be one more call unanswered
        return kDoesNotAnswer;
    }
    if (FAILED(hr) || count.type() != VT_I4) return -1;
    return (*count).lVal;
}

void SaveApplicationSettings(IDispatch* application, OfficeSession& office) {
    office.displayAlerts = ReadSetting(application, L"DisplayAlerts");
    office.automationSecurity = ReadSetting(application, L"AutomationSecurity");
}

std::optional<HRESULT> LetGoOfOfficeSta(OfficeApp app, OfficeLetGo how) {
    OfficeSession* office = FullModeState().Office(app);
    const OfficeTraits* traits = TraitsOf(app);
    if (!office || !traits) return std::nullopt;
    // Out of the record before the first call that can pump messages: a
    // load dispatched meanwhile starts an application of its own instead of
    // reusing the one let go of here.
    OfficeSession taken = std::exchange(*office, OfficeSession{});
    // The next instance of `app` is the host's own until found otherwise.
    if (const auto& watch = FullModeState().personsWatch; watch && watch->heldFor == app)
        watch->heldFor = OfficeApp::None;
    if (how == OfficeLetGo::Abandon) {
        taken.document.Abandon();
        taken.application.Abandon();
        return std::nullopt;
    }
    if (how == OfficeLetGo::Release || !taken.application) {
        DetachOfficeOverlaySta(app, taken);
        ForgetOpenCacheSta(app);
        return std::nullopt;
    }
    // Through the Open calls' thread while it still holds the document.
    if (!CloseTakenDocument(*traits, taken)) {
        DetachOfficeOverlaySta(app, taken);
        return std::nullopt;
    }
    // An instance that may be kept is counted through the Open calls'
    // thread, which keeps its collection for the next document; a closing
    // or parked host keeps nothing, and gives every call there up.
    const bool countThere =
        how == OfficeLetGo::QuitOrKeep && !taken.shared && !WhyNothingIsKeptSta() && OpenCacheHolds(app);
    // Before Quit: no release of the collection may still be on its way.
    if (!countThere) ForgetOpenCacheSta(app);
    if (taken.shared) {
        HostLog(L"  %ls: a shared instance \u2014 released, never quit", OfficeAppName(app));
        return std::nullopt;
    }
    const long held = countThere ? CountDocumentsWatchedSta(app, static_cast<DWORD>(Config().officeCallMs))
                                 : DocumentsHeld(*traits, taken.application.get());
    if (how == OfficeLetGo::QuitOrKeep && held == 0 && KeepOfficeForReuseSta(app, taken)) return std::nullopt;
    if (countThere) ForgetOpenCacheSta(app);
    // Not kept: a window stowed as the overlay is the application's own
    // again before anything shows it.
    DetachOfficeOverlaySta(app, taken);
    if (held == kDoesNotAnswer) {
        LeaveUnanswering(app, taken);
        return std::nullopt;
    }
    if (held > 0 || how == OfficeLetGo::HandBack) {
        HandBack(*traits, taken.application.get(), taken, held);
        return std::nullopt;
    }
    if (held < 0) {
        // It does not say what it holds: with its own alerts back, Office
        // asks before it discards unsaved work of the person's.
        HostLog(L"  %ls does not say how many documents it holds \u2014 quit with its alerts put back",
                OfficeAppName(app));
        PutBackSetting(taken.application.get(), L"DisplayAlerts", taken.displayAlerts);
    }
    return CallMethod(taken.application.get(), L"Quit", nullptr, 0);
}

}  // namespace folvane
