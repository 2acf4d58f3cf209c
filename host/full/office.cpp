#include "host/full/office.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "host/base/call_limits.h"
#include "host/base/log.h"
#include "host/base/office_app.h"
#include "host/base/session.h"
#include "host/base/status_label.h"
#include "host/full/automation.h"
#include "host/full/full_state.h"
#include "host/full/office_keep.h"
#include "host/full/office_message_filter.h"
#include "host/full/office_process.h"
#include "host/full/office_release.h"
#include "host/full/office_traits.h"
#include "host/full/office_watch.h"
#include "host/full/office_window.h"
#include "host/full/overlay.h"

namespace folvane {

namespace {

// A new process of Office's program may be somebody else's (a person
// starting Word while another instance answered the activation): the
// application's own window must belong to the process taken for it. An
// application that reports no window is judged by its caption later.
// E_FAIL when it is not; a given-up call's result when it did not answer.
HRESULT ReportsWindowOf(const OfficeTraits& traits, IDispatch* application, unsigned long server) {
    HWND window = nullptr;
    const HRESULT hr = ReportedApplicationWindow(traits, application, &window);
    if (CallGivenUp(hr)) return hr;
    if (!window) return S_OK;
    const unsigned long owner = WindowProcessId(window);
    if (owner == server) return S_OK;
    HostLog(L"  %ls: its window belongs to pid=%lu, not to the new pid=%lu — an instance the host did not start "
            L"answered, full mode refused",
            OfficeAppName(traits.app), owner, server);
    return E_FAIL;
}

// Reads the application-wide settings the host changes, for whoever gets
// the instance back, then turns alerts and macros off and hides it while
// the document opens.
HRESULT TakeOverSettings(const OfficeTraits& traits, OfficeSession& office) {
    struct Found {
        SavedSetting alerts;
        SavedSetting security;
    };
    auto found = std::make_shared<Found>();
    const OfficeTraits* ours = &traits;  // static: safe to touch after a give-up
    const HRESULT hr = CallOfficeWatchedSta(
        traits.app, office.application.get(), L"taking over its settings", [found, ours](OpenCache& held) {
            IDispatch* application = held.application;
            found->alerts = ReadSetting(application, L"DisplayAlerts");
            found->security = ReadSetting(application, L"AutomationSecurity");
            if (ours->displayAlerts == kAlertsOffAsBoolean) {
                PutBoolProperty(application, L"DisplayAlerts", false);
            } else {
                PutI4Property(application, L"DisplayAlerts", ours->displayAlerts);
            }
            // 3 is msoAutomationSecurityForceDisable: no macro of the shown file runs.
            const HRESULT security = PutI4Property(application, L"AutomationSecurity", 3);
            HostLog(L"  %ls.AutomationSecurity=ForceDisable -> 0x%08lX", OfficeAppName(ours->app),
                    static_cast<unsigned long>(security));
            if (ours->hiddenWhileOpening) PutBoolProperty(application, L"Visible", false);
            return S_OK;
        });
    if (CallGivenUp(hr)) return hr;
    office.displayAlerts = found->alerts;
    office.automationSecurity = found->security;
    return S_OK;
}

HRESULT CreateOfficeApplication(const OfficeTraits& traits, OfficeSession& office) {
    ForgetOpenCacheSta(traits.app);  // a new instance's collection is asked for anew
    bool shared = false;
    if (traits.mayBeShared) {
        shared = FindOfficeTopLevelWindow(traits.windowClass, nullptr) != nullptr;
        HostLog(L"  %ls pre-existing instance: %ls", OfficeAppName(traits.app),
                shared ? L"yes (shared \u2014 will not Quit or assign to job)" : L"no (new process)");
    }
    CLSID clsid{};
    HRESULT hr = ::CLSIDFromProgID(traits.progId, &clsid);
    HostLog(L"  CLSIDFromProgID(%ls) -> 0x%08lX", traits.progId, static_cast<unsigned long>(hr));
    if (FAILED(hr)) return hr;
    EnsureOfficeMessageFilter();
    const ProcessSnapshot before = SnapshotProcesses();
    ComPtr<IDispatch> application;
    hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, application.put_void());
    HostLog(L"  CoCreateInstance(%ls) -> 0x%08lX", traits.progId, static_cast<unsigned long>(hr));
    if (FAILED(hr)) return hr;
    if (!application) return E_NOINTERFACE;
    // Before anything is sent to it: somebody else's instance keeps its
    // settings, and a hang inside Open cannot leave ours behind the host.
    unsigned long server = 0;
    UniqueHandle process;
    if (!IdentifyStartedServer(traits.app, clsid, before, shared, &server, &process)) return E_FAIL;
    if (process) {
        const HRESULT checked = ReportsWindowOf(traits, application.get(), server);
        if (CallGivenUp(checked)) {
            // Not known to be ours: left running, and given no release.
            office.application = std::move(application);
            return checked;
        }
        if (FAILED(checked)) {
            ForgetOpenCacheSta(traits.app, application.get());
            return E_FAIL;
        }
    }
    if (!shared) AssignOfficeProcessToJobSta(process.get(), server);
    office.serverProcessId = server;
    office.serverProcess = std::move(process);
    if (traits.mayBeShared) office.shared = shared;
    office.application = std::move(application);
    // Somebody else's instance: its application-wide settings stay theirs.
    if (shared) return S_OK;
    return TakeOverSettings(traits, office);
}

// Quits the other applications and makes sure this one runs with no document.
HRESULT PrepareApplication(const OfficeTraits& traits, OfficeSession& office) {
    for (OfficeApp other : kOfficeApps) {
        if (other != traits.app) ShutdownOfficeAppSta(other, true);
    }
    if (!office.application) {
        // Quitting the others dispatched messages; a CLOSE read then starts no new Office.
        if (Session().closing) return E_ABORT;
        return CreateOfficeApplication(traits, office);
    }
    if (CloseOfficeDocumentSta(traits.app) == RPC_E_CALL_CANCELED) {
        HostLog(L"  %ls did not close the previous document within OfficeCallMs", OfficeAppName(traits.app));
        return kHrOfficeCallTimedOut;
    }
    // The host's own instance keeps its window on the pane: the next
    // document may show in the same window (KeptOverlay decides once it is
    // open). A shared instance's window is given back at once: should its
    // Open hang, nothing could take a window of somebody else's process
    // off the pane.
    if (office.shared || office.serverProcessId == 0) DetachOfficeOverlaySta(traits.app);
    return S_OK;
}

// The previous document's window, left installed while the next document
// opens: the same window showing the next document is neither hidden nor
// installed again (no flicker, no cross-process restyling). Meanwhile no
// tracking pass runs, so a window that went with its document is not taken
// for one the user closed. Unless Keep() was called the window is detached
// when the load ends, whichever way it ends.
class KeptOverlay {
public:
    explicit KeptOverlay(OfficeApp app) : app_(app) {
        const OfficeSession& office = *FullModeState().Office(app);
        if (!office.shared && office.serverProcessId != 0 && office.overlayInstalled) window_ = office.overlayWindow;
    }
    KeptOverlay(const KeptOverlay&) = delete;
    KeptOverlay& operator=(const KeptOverlay&) = delete;
    ~KeptOverlay() { Release(); }

    // True when `window` is the installed overlay still standing on the pane.
    bool Holds(HWND window) const {
        const OfficeSession& office = *FullModeState().Office(app_);
        return window != nullptr && window == window_ && office.overlayWindow == window && office.overlayInstalled &&
               ::IsWindow(window) && ::IsWindowVisible(window) &&
               (::GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0;
    }
    // The window still stands on the pane as the installed overlay.
    bool Standing() const {
        const OfficeSession& office = *FullModeState().Office(app_);
        return window_ != nullptr && office.overlayWindow == window_ && office.overlayInstalled;
    }
    void Keep() { kept_ = true; }
    // Ends the hold now: the window is detached unless it was kept.
    void Release() {
        if (released_) return;
        released_ = true;
        paused_.reset();
        if (!kept_ && window_ && FullModeState().Office(app_)->overlayWindow == window_) DetachOfficeOverlaySta(app_);
    }

private:
    OfficeApp app_;
    HWND window_ = nullptr;
    std::optional<OverlayTrackingPaused> paused_{std::in_place};
    bool kept_ = false;
    bool released_ = false;
};

// Opens `path` read-only through the application's document collection,
// unless `mayOpen` refuses it at the last moment.
HRESULT OpenDocument(const OfficeTraits& traits, IDispatch* application, const std::wstring& path,
                     const OpenGate& mayOpen, ComPtr<IDispatch>* document) {
    // Office took its time to start; whatever the caller checked before may
    // no longer hold.
    if (mayOpen && !mayOpen()) {
        HostLog(L"  %ls.Open suppressed", traits.collection);
        return E_ACCESSDENIED;
    }
    OpenArguments args(traits.openArgumentCount);
    traits.openArguments(args);
    if (!args[1].SetBstr(path.c_str())) return E_OUTOFMEMORY;
    ComPtr<IDispatch> opened;
    VARTYPE openedType = VT_EMPTY;
    const HRESULT hr = InvokeOpenWatchedSta(traits.app, application, traits.collection, args.InvokeOrder(),
                                            args.count(), path, &opened, &openedType);
    HostLog(L"  %ls.Open -> 0x%08lX vt=%d", traits.collection, static_cast<unsigned long>(hr),
            static_cast<int>(openedType));
    if (CallGivenUp(hr)) return hr;
    args.Clear();
    if (FAILED(hr) || !opened) return FAILED(hr) ? hr : E_FAIL;
    *document = std::move(opened);
    return S_OK;
}

// After a call of the load that Office did not answer: as after a hung
// Open, the application is let go of without a further call.
HRESULT GiveUpLoad(const OfficeTraits& traits, bool startedForThisLoad, bool ownWindowOverPane, HRESULT hr) {
    const HungOfficeEnd end = startedForThisLoad  ? HungOfficeEnd::StartedForThisLoad
                              : ownWindowOverPane ? HungOfficeEnd::OwnWindowOverPane
                                                  : HungOfficeEnd::LeaveRunning;
    LetGoOfHungOfficeSta(traits.app, end);
    RemoveStatusLabelSta();
    return hr;
}

// The host's own window, waiting out of sight as the overlay, back on the
// pane as soon as it shows the document: one move, as a second document in
// a running instance costs nothing more, and its view is set up there. True
// when it was moved.
bool MoveStowedOverlayBack(const OfficeTraits& traits, const std::wstring& path) {
    const OfficeSession& office = *FullModeState().Office(traits.app);
    if (!StowedOverlayAsLeftSta(office) || !WindowTitledByDocument(office.overlayWindow, path)) return false;
    return ShowOfficeOverlaySta(office.overlayWindow, traits.app);
}

// Makes the application visible again once the document is open, when it
// was hidden for the opening.
HRESULT ShowApplication(const OfficeTraits& traits, IDispatch* application) {
    if (!traits.hiddenWhileOpening) return S_OK;
    return CallOfficeWatchedSta(traits.app, application, L"Visible", [](OpenCache& held) {
        return PutBoolProperty(held.application, L"Visible", true);
    });
}

// The view the pane wants (and Word's protection for reading), set on the
// document just opened.
HRESULT SetUpView(const OfficeTraits& traits, IDispatch* application) {
    void (*setup)(IDispatch*, IDispatch*) = traits.setupView;
    if (!setup) return S_OK;
    return CallOfficeWatchedSta(traits.app, application, L"setting up its view", [setup](OpenCache& held) {
        setup(held.application, held.document);
        return S_OK;
    });
}

HRESULT BeforeOpen(const OfficeTraits& traits, IDispatch* application) {
    void (*before)(IDispatch*, HWND) = traits.beforeOpen;
    if (!before) return S_OK;
    const HWND pane = Session().renderWindow;
    return CallOfficeWatchedSta(traits.app, application, L"sizing it to the pane", [before, pane](OpenCache& held) {
        before(held.application, pane);
        return S_OK;
    });
}

HRESULT LoadOfficeFull(const OfficeTraits& traits, const std::wstring& path, const OpenGate& mayOpen) {
    HostLog(L"%ls: path='%ls'", traits.loadName, path.c_str());
    ShowStatusLabelSta(L"Preview is loading\u2026");
    TakeKeptOfficeSta(traits.app);
    OfficeSession& office = *FullModeState().Office(traits.app);
    const bool startedForThisLoad = !office.application;
    const PersonsDocumentsAsksHeld asksHeld;
    KeptOverlay kept(traits.app);
    HRESULT hr = PrepareApplication(traits, office);
    if (CallGivenUp(hr)) return GiveUpLoad(traits, startedForThisLoad && office.application, kept.Standing(), hr);
    if (FAILED(hr)) return hr;
    // The reference keeps the object alive even if a nested message ends the
    // session; one that does not answer is given up without a release.
    ComPtr<IDispatch> application = office.application;
    bool movedBack = false;
    const auto giveUp = [&](HRESULT given) {
        application.Abandon();
        return GiveUpLoad(traits, startedForThisLoad, kept.Standing() || movedBack, given);
    };
    hr = BeforeOpen(traits, application.get());
    if (CallGivenUp(hr)) return giveUp(hr);

    hr = OpenDocument(traits, application.get(), path, mayOpen, &office.document);
    if (CallGivenUp(hr)) return giveUp(hr);
    if (FAILED(hr)) return hr;
    if (Session().closing) {
        HostLog(L"  %ls: the host is closing \u2014 document not shown", traits.loadName);
        return E_ABORT;
    }
    movedBack = MoveStowedOverlayBack(traits, path);
    hr = ShowApplication(traits, application.get());
    if (CallGivenUp(hr)) return giveUp(hr);
    HWND window = nullptr;
    hr = FindApplicationWindow(traits, application.get(), path, office.serverProcessId, &window);
    if (CallGivenUp(hr)) return giveUp(hr);
    // Before a new window is on the pane: the zoom modes chosen follow its
    // size, and once the document is on show the load waits on nothing. A
    // window moved back has the pane's size already.
    hr = SetUpView(traits, application.get());
    if (CallGivenUp(hr)) return giveUp(hr);
    if (kept.Holds(window)) {
        kept.Keep();
        kept.Release();
        TrackOfficeOverlaySta();
        HostLog(L"  ShowOfficeOverlaySta: overlay kept hwnd=0x%p app=%d (the next document shows in the same window)",
                static_cast<void*>(window), static_cast<int>(traits.app));
    } else if (movedBack && window == office.overlayWindow && office.overlayInstalled) {
        kept.Release();
        TrackOfficeOverlaySta();
    } else {
        kept.Release();
        // Not the window the application names for the document after all.
        if (movedBack) DetachOfficeOverlaySta(traits.app);
        if (!window || !ShowOfficeOverlaySta(window, traits.app)) {
            CloseOfficeDocumentSta(traits.app);
            return E_FAIL;
        }
    }
    RemoveStatusLabelSta();
    HostLog(L"  %ls SUCCESS", traits.loadName);
    return S_OK;
}

}  // namespace

HRESULT LoadOfficeFullSta(OfficeApp app, const std::wstring& path, const OpenGate& mayOpen) {
    const OfficeTraits* traits = TraitsOf(app);
    return traits ? LoadOfficeFull(*traits, path, mayOpen) : E_FAIL;
}

HRESULT CloseOfficeDocumentSta(OfficeApp app) {
    const OfficeTraits* traits = TraitsOf(app);
    if (!traits) return E_FAIL;
    // Taken out of the session first: a nested message during the call must
    // not close the same document again.
    OfficeSession& office = *FullModeState().Office(app);
    ComPtr<IDispatch> document = std::move(office.document);
    if (!document) return S_OK;
    if (office.unanswering) {
        // It did not answer a call already: this one would wait as long, and
        // a release is a call too.
        document.Abandon();
        return RPC_E_CALL_CANCELED;
    }
    // The call dispatches messages, and a window that goes with its document
    // must not look to a tracking pass as closed by the user.
    const OverlayTrackingPaused paused;
    const HRESULT hr = CloseDocumentWatchedSta(app, traits->closeDocument, document.get());
    if (hr == RPC_E_CALL_CANCELED) {
        // A release is a call too, into a server that does not answer.
        document.Abandon();
        FullModeState().Office(app)->unanswering = true;
    }
    return hr;
}

void TakeOfficeOverlayOffPaneSta(OfficeApp app) {
    const OfficeSession* office = FullModeState().Office(app);
    // A stowed window is off the pane already, and waits with its instance.
    if (!office || office->overlayStowed) return;
    // A window that may wait with its instance for the next document stays
    // the overlay, out of sight: putting it back is then a move. Letting the
    // instance go gives it back its look.
    if (office->unanswering || !OfficeMayBeKeptSta(app)) {
        DetachOfficeOverlaySta(app);
    } else {
        StowOfficeOverlaySta(app);
    }
}

void ShutdownOfficeAppSta(OfficeApp app, bool quit) {
    const OfficeSession* office = FullModeState().Office(app);
    if (!office) return;
    // It waits, hidden, for the next document of its application.
    if (quit && OfficeKeptSta(app)) return;
    // The user closed the overlay's window, and its application with it.
    const bool closedByUser = office->overlayWindow && !::IsWindow(office->overlayWindow);
    if (!quit || closedByUser) {
        CloseOfficeDocumentSta(app);
        DetachOfficeOverlaySta(app);
        if (quit) LetGoOfOfficeSta(app, OfficeLetGo::Release);
        return;
    }
    TakeOfficeOverlayOffPaneSta(app);
    if (office->unanswering) {
        // Its document did not close within OfficeCallMs: nothing more is
        // asked of it, as after a hung Open.
        LetGoOfHungOfficeSta(app, HungOfficeEnd::OwnWindowOverPane);
        return;
    }
    // Every instance but a shared one or one that holds the person's
    // documents is the host's, also one given up before its window was shown
    // or after it was taken off the pane: none may outlive its use, but for
    // the while KeepOfficeSeconds keeps it, hidden, for the next document.
    const std::optional<HRESULT> hr = LetGoOfOfficeSta(app, OfficeLetGo::QuitOrKeep);
    if (hr) HostLog(L"  ShutdownOfficeApp: %ls.Quit -> 0x%08lX", OfficeAppName(app), static_cast<unsigned long>(*hr));
}

}  // namespace folvane
