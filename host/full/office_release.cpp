#include "host/full/office_release.h"

#include <utility>

#include "host/base/log.h"
#include "host/base/office_app.h"
#include "host/full/automation.h"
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

// How many documents the application holds; -1 when it does not say.
long DocumentsHeld(const OfficeTraits& traits, IDispatch* application) {
    const ComPtr<IDispatch> collection = GetObjectProperty(application, traits.collection);
    if (!collection) return -1;
    Variant count;
    if (FAILED(GetProperty(collection.get(), L"Count", count)) || count.type() != VT_I4) return -1;
    return (*count).lVal;
}

// What an application that outlives the host's use of it gets back: its
// settings, its window shown, and a process no longer ended with the host.
void HandBack(const OfficeTraits& traits, IDispatch* application, const OfficeSession& taken, long documents) {
    const wchar_t* name = OfficeAppName(traits.app);
    if (documents < 0)
        HostLog(L"  %ls left running: it does not say how many documents it holds, some may be the person's", name);
    else
        HostLog(L"  %ls left running: it holds %ld document(s) that are not the host's", name, documents);
    PutBackSetting(application, L"DisplayAlerts", taken.displayAlerts);
    PutBackSetting(application, L"AutomationSecurity", taken.automationSecurity);
    // The person's documents were shown before the host hid the window.
    if (documents > 0) PutBoolProperty(application, L"Visible", true);
    LetOfficeProcessesOutliveHost();
}

}  // namespace

void SaveApplicationSettings(IDispatch* application, OfficeSession& office) {
    office.displayAlerts = ReadSetting(application, L"DisplayAlerts");
    office.automationSecurity = ReadSetting(application, L"AutomationSecurity");
}

void LetGoOfOfficeSta(OfficeApp app, LetGoReason reason) {
    OfficeSession* office = Full().Office(app);
    const OfficeTraits* traits = TraitsOf(app);
    if (!office || !traits) return;
    DetachOfficeOverlay(app);
    // Out of the session before the first call that can pump messages: a
    // load dispatched meanwhile starts an application of its own instead of
    // reusing the one let go of here.
    OfficeSession taken = std::move(*office);
    *office = OfficeSession{};
    if (taken.document) {
        // A window that goes with its document must not look to a tracking
        // pass as closed by the user.
        const OverlayTrackingPaused paused;
        traits->closeDocument(taken.document.get());
        taken.document.reset();
    }
    ForgetOpenCache(app);
    if (!taken.application) return;
    if (taken.shared) {
        HostLog(L"  %ls: a shared instance \u2014 released, never quit", OfficeAppName(app));
        return;
    }
    if (reason == LetGoReason::WindowGone) return;
    const long documents = DocumentsHeld(*traits, taken.application.get());
    if (documents != 0) {
        HandBack(*traits, taken.application.get(), taken, documents);
        return;
    }
    const HRESULT hr = CallMethod(taken.application.get(), L"Quit", nullptr, 0);
    HostLog(L"  %ls.Quit -> 0x%08lX", OfficeAppName(app), static_cast<unsigned long>(hr));
}

}  // namespace folvane
