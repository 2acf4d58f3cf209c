#include "host/full/office_release.h"

#include <memory>
#include <optional>
#include <utility>

#include "host/base/call_limits.h"
#include "host/base/log.h"
#include "host/base/office_app.h"
#include "host/full/automation.h"
#include "host/full/office.h"
#include "host/full/office_keep.h"
#include "host/full/office_process.h"
#include "host/full/office_traits.h"
#include "host/full/office_watch.h"
#include "host/full/overlay.h"

namespace folvane {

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

namespace {

// An application that did not answer within OfficeCallMs gets no further
// call, not even a release: it is left running as it is.
void LeaveUnanswering(OfficeApp app, OfficeSession& taken) {
    HostLog(L"  %ls left running: it did not answer within OfficeCallMs", OfficeAppName(app));
    LeaveOpenCacheSta(app, taken.application.get());
    taken.document.Abandon();
    taken.application.Abandon();
}

// What an application that outlives the host's use of it gets back: its
// settings, its window shown, and a process no longer ended with the host.
// False when it did not answer (it is left as it is then).
bool HandBack(const OfficeTraits& traits, OfficeSession& taken, long documents) {
    const wchar_t* name = OfficeAppName(traits.app);
    if (documents > 0)
        HostLog(L"  %ls left running: it holds %ld document(s) that are not the host's", name, documents);
    else
        HostLog(L"  %ls left running: the person has taken it over", name);
    LetOfficeProcessesOutliveHost();
    const SavedSetting alerts = taken.displayAlerts;
    const SavedSetting security = taken.automationSecurity;
    const HRESULT hr = CallOfficeWatchedSta(traits.app, taken.application.get(), L"handing it back",
                                            [alerts, security](OpenCache& held) {
                                                PutBackSetting(held.application, L"DisplayAlerts", alerts);
                                                PutBackSetting(held.application, L"AutomationSecurity", security);
                                                // The person's documents were on show before the host hid the window.
                                                PutBoolProperty(held.application, L"Visible", true);
                                                held.Drop();
                                                return S_OK;
                                            });
    if (!CallGivenUp(hr)) return true;
    LeaveUnanswering(traits.app, taken);
    return false;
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

// Quit, with its alerts put back first when the application does not say
// what it holds: Office then asks before it discards unsaved work of the
// person's. Nothing of it is held on the call thread afterwards.
std::optional<HRESULT> Quit(const OfficeTraits& traits, OfficeSession& taken, long documents) {
    const SavedSetting alerts = taken.displayAlerts;
    if (documents < 0)
        HostLog(L"  %ls does not say how many documents it holds \u2014 quit with its alerts put back",
                OfficeAppName(traits.app));
    auto quit = std::make_shared<HRESULT>(E_UNEXPECTED);
    const HRESULT hr =
        CallOfficeWatchedSta(traits.app, taken.application.get(), L"Quit", [alerts, documents, quit](OpenCache& held) {
            if (documents < 0) PutBackSetting(held.application, L"DisplayAlerts", alerts);
            // Before Quit: no release of ours may still be on its way.
            held.DropCollection();
            *quit = CallMethod(held.application, L"Quit", nullptr, 0);
            held.Drop();
            return S_OK;
        });
    if (CallGivenUp(hr)) {
        LeaveUnanswering(traits.app, taken);
        return std::nullopt;
    }
    LeaveOpenCacheSta(traits.app, taken.application.get());  // dropped on the thread already
    return FAILED(hr) ? hr : *quit;
}

}  // namespace

long DocumentsHeld(const OfficeTraits& traits, IDispatch* application) {
    auto count = std::make_shared<long>(-1);
    const wchar_t* collectionName = traits.collection;
    const HRESULT hr = CallOfficeWatchedSta(traits.app, application, L"counting its documents",
                                            [count, collectionName](OpenCache& held) {
                                                *count = CountHeldDocuments(held, collectionName);
                                                return S_OK;
                                            });
    if (CallGivenUp(hr)) return kDoesNotAnswer;
    return FAILED(hr) ? -1 : *count;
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
    // An ended server fails calls at once, releases included.
    if (how == OfficeLetGo::Abandon || (taken.unanswering && how != OfficeLetGo::Release)) {
        LeaveOpenCacheSta(app, taken.application.get());
        taken.document.Abandon();
        taken.application.Abandon();
        return std::nullopt;
    }
    if (how == OfficeLetGo::Release || !taken.application) {
        DetachOfficeOverlaySta(app, taken);
        ForgetOpenCacheSta(app, taken.application.get());
        return std::nullopt;
    }
    // Through the Open calls' thread while it still holds the document.
    if (!CloseTakenDocument(*traits, taken)) {
        DetachOfficeOverlaySta(app, taken);
        return std::nullopt;
    }
    if (taken.shared) {
        HostLog(L"  %ls: a shared instance \u2014 released, never quit", OfficeAppName(app));
        ForgetOpenCacheSta(app, taken.application.get());
        return std::nullopt;
    }
    // Counted through the Open calls' thread, whose collection stays there
    // for the next document when the instance is kept.
    const long held = DocumentsHeld(*traits, taken.application.get());
    if (how == OfficeLetGo::QuitOrKeep && held == 0 && KeepOfficeForReuseSta(app, taken)) return std::nullopt;
    // Not kept: a window stowed as the overlay is the application's own
    // again before anything shows it.
    DetachOfficeOverlaySta(app, taken);
    if (held == kDoesNotAnswer) {
        LeaveUnanswering(app, taken);
        return std::nullopt;
    }
    if (held > 0 || how == OfficeLetGo::HandBack) {
        if (HandBack(*traits, taken, held)) LeaveOpenCacheSta(app, taken.application.get());  // dropped there already
        return std::nullopt;
    }
    if (taken.unanswering) {
        LeaveUnanswering(app, taken);
        return std::nullopt;
    }
    return Quit(*traits, taken, held);
}

}  // namespace folvane
