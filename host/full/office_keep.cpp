#include "host/full/office_keep.h"

#include <optional>
#include <utility>

#include "host/base/call_limits.h"
#include "host/base/call_watch.h"
#include "host/base/log.h"
#include "host/base/messages.h"
#include "host/base/office_app.h"
#include "host/base/session.h"
#include "host/base/settings.h"
#include "host/full/automation.h"
#include "host/full/office.h"
#include "host/full/office_release.h"
#include "host/full/office_traits.h"
#include "host/full/office_watch.h"
#include "host/full/office_window.h"
#include "host/full/overlay.h"

namespace folvane {

namespace {

// How often a kept instance is looked at: its time, its process, its windows.
constexpr UINT kKeepCheckPeriodMs = 1000;
// A kept instance whose window takes longer than this to answer is not
// given the next document.
constexpr UINT kAnswerWithinMs = 1000;

// A pass that lets an application go dispatches messages, and with them the
// next tick of the keep timer.
bool g_checking = false;

bool ProcessEnded(const OfficeSession& office) {
    return !office.serverProcess || ::WaitForSingleObject(office.serverProcess.get(), 0) == WAIT_OBJECT_0;
}

// The top-level windows of one process: the first found, and whether one
// other than `own` (the host's overlay waiting out of sight) is on show.
struct ProcessWindows {
    unsigned long pid = 0;
    HWND own = nullptr;
    HWND first = nullptr;
    bool shown = false;
};

BOOL CALLBACK VisitWindow(HWND window, LPARAM param) {
    auto* found = reinterpret_cast<ProcessWindows*>(param);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    if (pid != found->pid) return TRUE;
    if (!found->first) found->first = window;
    if (window != found->own && ::IsWindowVisible(window)) found->shown = true;
    return TRUE;
}

ProcessWindows WindowsOf(const OfficeSession& office) {
    ProcessWindows found;
    found.pid = office.serverProcessId;
    if (office.overlayStowed) found.own = office.overlayWindow;
    if (found.pid != 0) ::EnumWindows(VisitWindow, reinterpret_cast<LPARAM>(&found));
    return found;
}

// The window that waited out of sight went without its document: Office is
// let go as when its time runs out (quit, unless it holds documents).
bool StowedWindowGone(const OfficeSession& office) {
    return office.overlayStowed && !::IsWindow(office.overlayWindow);
}

// Why the person has taken the kept instance over; null when nothing says
// so. The host left no window of it on show but its own overlay, out of
// sight: another one on show, or that one moved, sized, restyled or made
// topmost, is the person's doing (a document of theirs, or the application
// itself brought forward).
const wchar_t* WhyTakenOver(const OfficeSession& office, const ProcessWindows& windows) {
    if (windows.shown) return L"a window of it is on show";
    if (office.overlayStowed && !StowedOverlayAsLeftSta(office))
        return L"its window is no longer where and as the host left it";
    return nullptr;
}

bool WindowAnswers(HWND window) {
    DWORD_PTR result = 0;
    return ::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, kAnswerWithinMs, &result) != 0;
}

bool AnyKept() {
    for (OfficeApp app : kOfficeApps)
        if (FullModeState().Office(app)->keptUntil != 0) return true;
    return false;
}

// The keep timer runs on the dispatcher window while an instance is kept.
void ArmKeepTimer() {
    const HWND dispatcher = Session().staWindow.load();
    if (dispatcher) ::SetTimer(dispatcher, kOfficeKeepTimer, kKeepCheckPeriodMs, nullptr);
}

void DisarmKeepTimerWhenIdle() {
    const HWND dispatcher = Session().staWindow.load();
    if (dispatcher && !AnyKept()) ::KillTimer(dispatcher, kOfficeKeepTimer);
}

void LogLetGo(OfficeApp app, unsigned long pid, const wchar_t* why) {
    HostLog(L"  kept %ls (pid=%lu) let go: %ls", OfficeAppName(app), pid, why);
}

void QuitKept(OfficeApp app, unsigned long pid, const wchar_t* why) {
    LogLetGo(app, pid, why);
    const std::optional<HRESULT> hr = LetGoOfOfficeSta(app, OfficeLetGo::Quit);
    if (hr) HostLog(L"  kept %ls: Quit -> 0x%08lX", OfficeAppName(app), static_cast<unsigned long>(*hr));
}

// One kept instance, looked at; true when it is still kept.
bool CheckOne(OfficeApp app) {
    OfficeSession& office = *FullModeState().Office(app);
    if (office.keptUntil == 0) return false;
    const unsigned long pid = office.serverProcessId;
    if (ProcessEnded(office)) {
        LogLetGo(app, pid, L"its process ended");
        LetGoOfOfficeSta(app, OfficeLetGo::Release);
        return false;
    }
    if (StowedWindowGone(office)) {
        QuitKept(app, pid, L"its window is gone");
        return false;
    }
    if (const wchar_t* why = WhyTakenOver(office, WindowsOf(office))) {
        HostLog(L"  kept %ls (pid=%lu) let go: %ls \u2014 the person has taken it over", OfficeAppName(app), pid, why);
        LetGoOfOfficeSta(app, OfficeLetGo::HandBack);
        return false;
    }
    if (::GetTickCount64() < office.keptUntil) return true;
    QuitKept(app, pid, L"KeepOfficeSeconds ran out");
    return false;
}

}  // namespace

const wchar_t* WhyNothingIsKeptSta() {
    const HostSession& s = Session();
    if (s.closing) return L"the host is closing";
    // The lister window has gone: what waits is the host, not its Office.
    if (s.parked) return L"the host is parked";
    return nullptr;
}

bool KeepOfficeForReuseSta(OfficeApp app, OfficeSession& taken) {
    OfficeSession* slot = FullModeState().Office(app);
    const int seconds = Config().keepOfficeSeconds;
    const unsigned long pid = taken.serverProcessId;
    const wchar_t* refused = nullptr;
    if (!slot || seconds <= 0) {
        refused = L"KeepOfficeSeconds=0";
    } else if (const wchar_t* why = WhyNothingIsKeptSta()) {
        refused = why;
    } else if (taken.shared || pid == 0 || !taken.application) {
        refused = L"not an instance the host started";
    } else if (ProcessEnded(taken)) {
        refused = L"its process ended";
    } else if (slot->application) {
        // A load dispatched while this one was let go started its own.
        refused = L"another instance took its place";
    }
    if (refused) {
        if (taken.keptUntil != 0) LogLetGo(app, pid, refused);
        taken.keptUntil = 0;
        return false;
    }
    const bool keptBefore = taken.keptUntil != 0;
    const OfficeTraits* traits = TraitsOf(app);
    if (taken.overlayStowed && !::IsWindow(taken.overlayWindow)) {
        // The window went with its document, as Word's does: nothing waits
        // out of sight.
        taken.overlayStowed = false;
        taken.overlayWindow = nullptr;
        taken.windowBefore = SavedWindowLook{};
    }
    // Its window waits on show out of sight, and the application stays
    // visible, so that the next document is a move. Without such a window,
    // the next document's own window would show wherever Office puts it.
    const bool outOfSight = taken.overlayStowed;
    if (!keptBefore && !outOfSight && traits && traits->hiddenWhileOpening) {
        // Hidden as a whole, not only the window the host gave back: the
        // next Open then shows nothing before its window is on the pane.
        const HRESULT hr = CallOfficeWatchedSta(app, taken.application.get(), L"Visible", [](OpenCache& held) {
            return PutBoolProperty(held.application, L"Visible", false);
        });
        if (CallGivenUp(hr)) {
            taken.unanswering = true;
            taken.keptUntil = 0;
            return false;
        }
        // That call dispatched messages: a load meanwhile has its own now.
        if (slot->application) {
            taken.keptUntil = 0;
            return false;
        }
    }
    if (!keptBefore) taken.keptUntil = ::GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
    *slot = std::move(taken);
    if (!keptBefore)
        HostLog(L"  %ls kept running for %d s for its next document (pid=%lu, %ls)", OfficeAppName(app), seconds, pid,
                outOfSight ? L"its window out of sight, still the overlay" : L"hidden, off the pane");
    ArmKeepTimer();
    return true;
}

bool OfficeKeptSta(OfficeApp app) {
    const OfficeSession* office = FullModeState().Office(app);
    return office && office->keptUntil != 0 && office->application && !office->document && !WhyNothingIsKeptSta() &&
           Config().keepOfficeSeconds > 0;
}

bool OfficeMayBeKeptSta(OfficeApp app) {
    const OfficeSession* office = FullModeState().Office(app);
    return office && Config().keepOfficeSeconds > 0 && !WhyNothingIsKeptSta() && !office->shared &&
           office->serverProcessId != 0 && office->application && !ProcessEnded(*office);
}

void TakeKeptOfficeSta(OfficeApp app) {
    OfficeSession* office = FullModeState().Office(app);
    const OfficeTraits* traits = TraitsOf(app);
    if (!office || !traits || office->keptUntil == 0) return;
    // The load's own from here: no pass of the keep timer may let it go.
    office->keptUntil = 0;
    DisarmKeepTimerWhenIdle();
    const unsigned long pid = office->serverProcessId;
    if (ProcessEnded(*office)) {
        LogLetGo(app, pid, L"its process ended \u2014 not reused, a new one is started");
        LetGoOfOfficeSta(app, OfficeLetGo::Release);
        return;
    }
    const ProcessWindows windows = WindowsOf(*office);
    // The application's own window runs on the thread that answers its calls.
    HWND probe = office->overlayStowed && ::IsWindow(office->overlayWindow)
                     ? office->overlayWindow
                     : FindOfficeTopLevelWindow(traits->windowClass, nullptr, pid);
    if (!probe) probe = windows.first;
    if (probe && !WindowAnswers(probe)) {
        // A release is a call too: it is left to end with the host.
        LogLetGo(app, pid, L"its window does not answer \u2014 not reused, a new one is started");
        LetGoOfOfficeSta(app, OfficeLetGo::Abandon);
        return;
    }
    // One call through the thread that keeps its collection and opens the
    // next document in it, as the next document of a running instance does.
    // The reference keeps the object alive even if a nested message lets it
    // go.
    const ComPtr<IDispatch> application = office->application;
    const long held = DocumentsHeld(*traits, application.get());
    if (held == kDoesNotAnswer) {
        LogLetGo(app, pid, L"it does not answer \u2014 not reused, a new one is started");
        LetGoOfOfficeSta(app, OfficeLetGo::Abandon);
        return;
    }
    if (StowedWindowGone(*office)) {
        QuitKept(app, pid, L"its window is gone \u2014 not reused, a new one is started");
        return;
    }
    if (const wchar_t* why = WhyTakenOver(*office, windows)) {
        HostLog(L"  kept %ls (pid=%lu) let go: %ls \u2014 the person has taken it over, a new one is started",
                OfficeAppName(app), pid, why);
        LetGoOfOfficeSta(app, OfficeLetGo::HandBack);
        return;
    }
    if (held != 0) {
        // Counted again there, and handed back when it holds the person's.
        QuitKept(app, pid, L"it is no longer the host's alone \u2014 not reused, a new one is started");
        return;
    }
    HostLog(L"  kept %ls (pid=%lu) reused for the next document", OfficeAppName(app), pid);
}

void CheckKeptOfficeSta() {
    if (g_checking) return;
    g_checking = true;
    for (OfficeApp app : kOfficeApps) CheckOne(app);
    g_checking = false;
    DisarmKeepTimerWhenIdle();
}

}  // namespace folvane
