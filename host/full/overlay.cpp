#include "host/full/overlay.h"

#include <shobjidl.h>

#include <vector>

#include "host/base/log.h"
#include "host/base/messages.h"
#include "host/base/office_app.h"
#include "host/base/session.h"
#include "host/base/status_label.h"
#include "host/full/automation.h"
#include "host/full/full_state.h"
#include "host/full/office.h"
#include "host/full/office_watch.h"
#include "host/full/overlay_internal.h"

namespace folvane {

namespace {

constexpr UINT kOverlayTrackPeriodMs = 40;

// Below every screen: where an overlay waits out of sight.
int BelowEveryScreen() {
    return ::GetSystemMetrics(SM_YVIRTUALSCREEN) + ::GetSystemMetrics(SM_CYVIRTUALSCREEN) + kOverlayParkGap;
}

bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

bool EmptyRect(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

DWORD ThreadOf(HWND window) { return window ? ::GetWindowThreadProcessId(window, nullptr) : 0; }

bool ThreadGuiInfo(HWND window, GUITHREADINFO* info) {
    const DWORD thread = ThreadOf(window);
    if (thread == 0) return false;
    *info = GUITHREADINFO{};
    info->cbSize = sizeof *info;
    return ::GetGUIThreadInfo(thread, info) != FALSE;
}

// Whether the window's thread takes a message within a moment.
bool WindowAnswers(HWND window) {
    constexpr UINT kAnswerMs = 100;
    if (::IsHungAppWindow(window)) return false;
    DWORD_PTR result = 0;
    return ::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, kAnswerMs, &result) != 0;
}

void ClearSnapshot(OverlayTracker& tracker) {
    tracker.snapshot.reset();
    tracker.snapshotSize = SIZE{};
}

void RemoveTaskbarButton(HWND window) {
    ComPtr<ITaskbarList> taskbar;
    if (FAILED(::CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList,
                                  taskbar.put_void())) ||
        !taskbar)
        return;
    if (SUCCEEDED(taskbar->HrInit())) taskbar->DeleteTab(window);
}

// Excel does not repaint a window that comes back from off screen until its
// screen updating is toggled. Nobody waits for it: an Excel that does not
// answer holds up nothing.
void RepaintBackFromOffScreen(OfficeApp app, const OfficeSession& office) {
    if (app != OfficeApp::Excel || !office.application) return;
    PostOfficeCallSta(app, office.application.get(), [](OpenCache& held) {
        PutBoolProperty(held.application, L"ScreenUpdating", false);
        return PutBoolProperty(held.application, L"ScreenUpdating", true);
    });
}

void CloseByUser(OfficeApp app, bool gone, bool hidden) {
    HostSession& s = Session();
    HostLog(L"  TrackOfficeOverlay: %ls closed by user (gone=%d hidden=%d)", OfficeAppName(app), gone ? 1 : 0,
            hidden ? 1 : 0);
    if (s.renderWindow) ::KillTimer(s.renderWindow, kOverlayTrackTimer);
    FullModeState().overlay.lastPane = RECT{};
    ClearSnapshot(FullModeState().overlay);
    // A window the user hid leaves a process nobody can see; one the user
    // destroyed has already taken its application down.
    DetachOfficeOverlaySta(app);
    LetGoOfOfficeSta(app, hidden ? OfficeLetGo::Quit : OfficeLetGo::Release);
    ShowStatusLabelSta(L"Full preview was closed.");
}

// True while a pass runs: a cross-process call inside one pumps messages and
// could start another pass on the same state.
bool g_tracking = false;
// Passes held off while a document closes: its window may go with it.
int g_trackingPauses = 0;

// The fallback panel and its button: made by this process with their own
// control ids. A window left behind by a preview handler belongs to the
// handler's process.
bool IsPanelWindow(HWND child) {
    DWORD process = 0;
    ::GetWindowThreadProcessId(child, &process);
    if (process != ::GetCurrentProcessId()) return false;
    const int id = ::GetDlgCtrlID(child);
    return id == kFallbackPanelId || id == kUnblockButtonId;
}

}  // namespace

void PurgeOrphanRenderChildrenSta() {
    HostSession& s = Session();
    std::vector<HWND> orphans;
    for (HWND child = ::GetWindow(s.renderWindow, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        if (child == s.modeButton || child == s.statusLabel.get() || IsPanelWindow(child)) continue;
        orphans.push_back(child);
    }
    for (HWND orphan : orphans) {
        const HWND previous = ::SetParent(orphan, HWND_MESSAGE);
        HostLog(L"  PurgeOrphanRenderChildrenSta: detached hwnd=0x%p (was child of 0x%p)", static_cast<void*>(orphan),
                static_cast<void*>(previous));
    }
}

namespace {

constexpr LONG_PTR kFrameStyles = WS_CHILD | WS_MINIMIZE | WS_MAXIMIZE | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME |
                                  WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
constexpr LONG_PTR kFrameExStyles =
    WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE | WS_EX_STATICEDGE | WS_EX_APPWINDOW;

// Borderless, without a taskbar button: the window as the overlay has it.
void GiveOverlayLook(OfficeSession& office, HWND window) {
    LONG_PTR style = ::GetWindowLongPtrW(window, GWL_STYLE);
    LONG_PTR exStyle = ::GetWindowLongPtrW(window, GWL_EXSTYLE);
    if (office.windowBefore.window != window) {
        office.windowBefore = SavedWindowLook{window, style, exStyle, RECT{}};
        ::GetWindowRect(window, &office.windowBefore.rect);
    }
    style = (style & ~kFrameStyles) | WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN;
    exStyle = (exStyle & ~kFrameExStyles) | WS_EX_TOOLWINDOW;
    ::SetWindowLongPtrW(window, GWL_STYLE, style);
    ::SetWindowLongPtrW(window, GWL_EXSTYLE, exStyle);
}

// The stowed overlay, still looking as the overlay does (the application may
// have given it a frame again meanwhile): it needs only to be moved back.
bool StillStowedOverlay(const OfficeSession& office, HWND window) {
    if (!office.overlayStowed || office.overlayWindow != window || office.windowBefore.window != window) return false;
    const LONG_PTR style = ::GetWindowLongPtrW(window, GWL_STYLE);
    const LONG_PTR exStyle = ::GetWindowLongPtrW(window, GWL_EXSTYLE);
    return (style & WS_POPUP) && !(style & kFrameStyles) && (exStyle & WS_EX_TOOLWINDOW) && !(exStyle & kFrameExStyles);
}

}  // namespace

bool ShowOfficeOverlaySta(HWND window, OfficeApp app) {
    HostSession& s = Session();
    OfficeSession* office = FullModeState().Office(app);
    if (!window || !s.renderWindow || !office) return false;
    PurgeOrphanRenderChildrenSta();

    // Restyling another process's window waits for its thread several times
    // over; the stowed overlay has its look already.
    const bool restyle = !StillStowedOverlay(*office, window);
    if (restyle && office->overlayStowed && office->overlayWindow != window) DetachOfficeOverlaySta(app);
    if (restyle) GiveOverlayLook(*office, window);
    RECT pane{};
    ::GetWindowRect(s.renderWindow, &pane);
    ::SetWindowPos(window, HWND_TOPMOST, pane.left, pane.top, pane.right - pane.left, pane.bottom - pane.top,
                   SWP_SHOWWINDOW | SWP_NOACTIVATE | (restyle ? SWP_FRAMECHANGED : 0));
    office->overlayWindow = window;
    office->overlayInstalled = true;
    office->overlayStowed = false;
    FullModeState().overlay.lastPane = pane;
    if (restyle) {
        RemoveTaskbarButton(window);
    } else {
        RepaintBackFromOffScreen(app, *office);
    }
    ApplyOverlayRegionSta(window, pane);
    TrackOfficeOverlaySta();
    ::SetTimer(s.renderWindow, kOverlayTrackTimer, kOverlayTrackPeriodMs, nullptr);
    HostLog(L"  ShowOfficeOverlaySta: overlay %ls hwnd=0x%p app=%d", restyle ? L"installed" : L"moved back from off screen",
            static_cast<void*>(window), static_cast<int>(app));
    return true;
}

void ApplyOverlayRegionSta(HWND window, const RECT& pane) {
    if (!window) return;
    HostSession& s = Session();
    RECT visible = pane;
    const HWND root = s.pluginWindow ? ::GetAncestor(s.pluginWindow, GA_ROOT) : nullptr;
    RECT client{};
    if (root && ::GetClientRect(root, &client)) {
        ::MapWindowPoints(root, HWND_DESKTOP, reinterpret_cast<POINT*>(&client), 2);
        RECT both{};
        if (::IntersectRect(&both, &client, &pane)) visible = both;
    }
    UniqueRegion region(::CreateRectRgn(visible.left - pane.left, visible.top - pane.top, visible.right - pane.left,
                                        visible.bottom - pane.top));
    if (!region) return;
    if (s.modeButton && ::IsWindowVisible(s.modeButton)) {
        RECT button{};
        if (::GetWindowRect(s.modeButton, &button)) {
            UniqueRegion hole(::CreateRectRgn(button.left - pane.left, button.top - pane.top, button.right - pane.left,
                                              button.bottom - pane.top));
            if (hole) ::CombineRgn(region.get(), region.get(), hole.get(), RGN_DIFF);
        }
    }
    if (!::SetWindowRgn(window, region.get(), TRUE)) {
        HostLog(L"  ApplyOverlayRegionSta: SetWindowRgn failed err=%lu", ::GetLastError());
        return;  // `region` is still ours and is deleted here
    }
    region.release();  // the system owns it now
}

void CaptureOverlaySnapshotSta(HWND window) {
    OverlayTracker& tracker = FullModeState().overlay;
    RECT bounds{};
    if (!::GetWindowRect(window, &bounds)) return;
    const int width = bounds.right - bounds.left;
    const int height = bounds.bottom - bounds.top;
    if (width <= 0 || height <= 0) return;
    const ScreenDc screen;
    if (!screen) return;
    UniqueBitmap bitmap;
    BOOL printed = FALSE;
    {
        UniqueMemoryDc memory(::CreateCompatibleDC(screen.get()));
        bitmap.reset(::CreateCompatibleBitmap(screen.get(), width, height));
        if (memory && bitmap) {
            const SelectedObject selected(memory.get(), bitmap.get());
            printed = ::PrintWindow(window, memory.get(), 2 /* PW_RENDERFULLCONTENT */);
        }
    }
    const DWORD err = ::GetLastError();
    if (printed) {
        tracker.snapshot = std::move(bitmap);
        tracker.snapshotSize = SIZE{width, height};
    } else if (bitmap) {
        bitmap.reset();
        HostLog(L"  CaptureOverlaySnapshotSta: PrintWindow failed err=%lu", err);
    }
}

namespace {

// What one tracking pass sees of the windows around the overlay.
struct TrackingView {
    HWND overlay = nullptr;
    HWND managerRoot = nullptr;  // the file manager's top-level window
    bool managerTopmost = false;
    HWND foreground = nullptr;
    HWND foregroundRoot = nullptr;
    bool foregroundIsOffice = false;  // the foreground window runs on the overlay's thread
    bool renderVisible = false;
    RECT pane{};
    bool show = false;
};

// The first application whose overlay is installed; None when there is none.
OfficeApp TrackedApp() {
    for (OfficeApp candidate : kOfficeApps) {
        const OfficeSession* office = FullModeState().Office(candidate);
        if (office->overlayInstalled && office->overlayWindow) return candidate;
    }
    return OfficeApp::None;
}

TrackingView ReadTrackingView(HWND overlay) {
    const HostSession& s = Session();
    TrackingView view;
    view.overlay = overlay;
    view.managerRoot = s.pluginWindow ? ::GetAncestor(s.pluginWindow, GA_ROOT) : nullptr;
    view.foreground = ::GetForegroundWindow();
    if (view.foreground) {
        view.foregroundRoot = ::GetAncestor(view.foreground, GA_ROOT);
        view.foregroundIsOffice = ThreadOf(view.foreground) == ThreadOf(overlay);
    }
    view.renderVisible = ::IsWindowVisible(s.renderWindow) != FALSE;
    if (view.managerRoot && view.renderVisible) ::GetWindowRect(s.renderWindow, &view.pane);
    view.show = view.managerRoot && view.renderVisible && !EmptyRect(view.pane) &&
                (view.foregroundRoot == view.managerRoot || view.foreground == overlay ||
                 view.foregroundRoot == overlay || view.foregroundIsOffice);
    if (view.show) {
        // An open menu of the file manager lies above the overlay only while it is hidden.
        GUITHREADINFO info;
        if (ThreadGuiInfo(view.managerRoot, &info) && (info.flags & (GUI_INMENUMODE | GUI_POPUPMENUMODE)))
            view.show = false;
    }
    view.managerTopmost = view.managerRoot && (::GetWindowLongPtrW(view.managerRoot, GWL_EXSTYLE) & WS_EX_TOPMOST);
    return view;
}

void LogTrackingViewOnChange(const TrackingView& view, OverlayTracker& tracker) {
    if (view.overlay == tracker.lastLoggedOverlay && static_cast<int>(view.show) == tracker.lastLoggedShow) return;
    RECT overlayRect{};
    ::GetWindowRect(view.overlay, &overlayRect);
    const RECT& pane = view.pane;
    HostLog(
        L"  TrackOfficeOverlay: show=%d fgIsApp=%d managerTopmost=%d fg=0x%p fgRoot=0x%p managerRoot=0x%p "
        L"overlay=0x%p ovis=%d ovr=(%ld,%ld,%ld,%ld) pane=(%ld,%ld,%ld,%ld) renderVis=%d",
        view.show ? 1 : 0, view.foregroundIsOffice ? 1 : 0, view.managerTopmost ? 1 : 0,
        static_cast<void*>(view.foreground), static_cast<void*>(view.foregroundRoot),
        static_cast<void*>(view.managerRoot), static_cast<void*>(view.overlay), ::IsWindowVisible(view.overlay) ? 1 : 0,
        overlayRect.left, overlayRect.top, overlayRect.right, overlayRect.bottom, pane.left, pane.top, pane.right,
        pane.bottom, view.renderVisible ? 1 : 0);
    tracker.lastLoggedOverlay = view.overlay;
    tracker.lastLoggedShow = view.show ? 1 : 0;
}

void MoveOverlayOntoPane(HWND overlay, const RECT& pane) {
    ::SetWindowPos(overlay, HWND_TOPMOST, pane.left, pane.top, pane.right - pane.left, pane.bottom - pane.top,
                   SWP_SHOWWINDOW | SWP_NOACTIVATE);
}

// Moves the overlay with the pane; coming back from the parking place is a reveal.
void FollowPane(OfficeApp app, const OfficeSession& office, OverlayTracker& tracker, const TrackingView& view,
                bool parked) {
    const HWND overlay = view.overlay;
    if (SameRect(view.pane, tracker.lastPane)) return;
    tracker.lastPane = view.pane;
    MoveOverlayOntoPane(overlay, view.pane);
    if (!parked) return;
    RepaintBackFromOffScreen(app, office);
    if (::IsWindow(overlay)) {
        RECT revealed{};
        ::GetWindowRect(overlay, &revealed);
        const HWND windowAbove = ::GetWindow(overlay, GW_HWNDPREV);
        const bool topmost = (::GetWindowLongPtrW(overlay, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
        HostLog(L"  overlay REVEAL: rect=(%ld,%ld,%ld,%ld) prevTop=0x%p exTopmost=%d", revealed.left, revealed.top,
                revealed.right, revealed.bottom, static_cast<void*>(windowAbove), topmost ? 1 : 0);
    }
}

// True when the user was dragging or sizing the overlay and that was ended.
bool CancelUserMoveOrSize(HWND overlay) {
    GUITHREADINFO info;
    if (!ThreadGuiInfo(overlay, &info) || !(info.flags & GUI_INMOVESIZE) || info.hwndMoveSize != overlay) return false;
    ::SendNotifyMessageW(overlay, WM_CANCELMODE, 0, 0);
    HostLog(L"  TrackOfficeOverlay: user move/size loop cancelled");
    return true;
}

// Puts an overlay that moved off the pane back, once per pane rectangle: an
// overlay that refuses the rectangle is left alone until the pane changes.
void CorrectDrift(OverlayTracker& tracker, HWND overlay, const RECT& pane) {
    if (overlay != tracker.driftOverlay) {
        tracker.refusedPane = RECT{};
        tracker.driftOverlay = overlay;
    }
    RECT current{};
    if (!::GetWindowRect(overlay, &current) || SameRect(current, pane) || SameRect(pane, tracker.refusedPane)) return;
    MoveOverlayOntoPane(overlay, pane);
    RECT after{};
    ::GetWindowRect(overlay, &after);
    if (SameRect(after, pane)) {
        tracker.refusedPane = RECT{};
        HostLog(L"  TrackOfficeOverlay: drift (%ld,%ld,%ld,%ld) corrected back to pane", current.left, current.top,
                current.right, current.bottom);
    } else {
        tracker.refusedPane = pane;
        HostLog(
            L"  TrackOfficeOverlay: overlay refuses pane rect (%ld,%ld,%ld,%ld), got "
            L"(%ld,%ld,%ld,%ld); backing off until the pane changes",
            pane.left, pane.top, pane.right, pane.bottom, after.left, after.top, after.right, after.bottom);
    }
}

// Applies the region again when the overlay, the pane or the mode button changed.
void RefreshRegion(OverlayTracker& tracker, HWND overlay, const RECT& pane) {
    const HWND modeButton = Session().modeButton;
    const bool buttonShown = modeButton && ::IsWindowVisible(modeButton);
    RECT buttonRect{};
    if (buttonShown) ::GetWindowRect(modeButton, &buttonRect);
    if (overlay == tracker.regionOverlay && SameRect(pane, tracker.regionPane) &&
        buttonShown == tracker.regionButtonShown && SameRect(buttonRect, tracker.regionButtonRect))
        return;
    ApplyOverlayRegionSta(overlay, pane);
    tracker.regionOverlay = overlay;
    tracker.regionPane = pane;
    tracker.regionButtonShown = buttonShown;
    tracker.regionButtonRect = buttonRect;
}

// Unless Office itself is in front, nothing stays above the overlay.
// Asked every tick and read back by nothing, so it is never waited for.
void KeepOnTop(const TrackingView& view) {
    if (!view.foregroundIsOffice && ::GetWindow(view.overlay, GW_HWNDPREV))
        ::SetWindowPos(view.overlay, HWND_TOPMOST, 0, 0, 0, 0,
                       SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);
}

// Back over the pane, the overlay's hole shows the mode button as it was
// last drawn, and nothing else repaints it: the pane and the button are drawn
// again once the hole is in place.
void RepaintUnderHole() {
    const HWND render = Session().renderWindow;
    if (render)
        ::RedrawWindow(render, nullptr, nullptr,
                       RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

// Moves the overlay below the virtual screen; the pane shows its last picture.
void Park(OverlayTracker& tracker, HWND overlay) {
    CaptureOverlaySnapshotSta(overlay);
    ::SetWindowPos(overlay, HWND_TOPMOST, tracker.lastPane.left, BelowEveryScreen(), 0, 0,
                   SWP_NOSIZE | SWP_NOACTIVATE);
    tracker.lastPane = RECT{};
    ::InvalidateRect(Session().renderWindow, nullptr, TRUE);
}

// Whether the window's thread takes a message within a moment. Every call
// a pass makes on a window of a thread that does not (moving, restyling,
// printing it) would wait until it does, and the pane, and the file
// manager's input attached to it, with it; a pass is skipped instead.
bool Answers(HWND overlay) {
    static bool loggedSilence = false;
    const bool answers = WindowAnswers(overlay);
    if (answers == loggedSilence) {
        loggedSilence = !answers;
        HostLog(answers ? L"  TrackOfficeOverlay: the overlay's window answers again"
                        : L"  TrackOfficeOverlay: the overlay's window does not answer \u2014 passes skipped");
    }
    return answers;
}

void TrackPass(OfficeApp app) {
    OfficeSession& office = *FullModeState().Office(app);
    OverlayTracker& tracker = FullModeState().overlay;
    const HWND overlay = office.overlayWindow;

    const bool isWindow = ::IsWindow(overlay) != FALSE;
    if (!isWindow || !::IsWindowVisible(overlay)) {
        CloseByUser(app, !isWindow, isWindow);
        return;
    }
    if (!Answers(overlay)) return;
    WatchForPersonsDocumentsSta(app);
    const TrackingView view = ReadTrackingView(overlay);
    LogTrackingViewOnChange(view, tracker);

    const bool parked = EmptyRect(tracker.lastPane);
    if (view.show) {
        FollowPane(app, office, tracker, view, parked);
        if (!CancelUserMoveOrSize(overlay)) CorrectDrift(tracker, overlay, view.pane);
        RefreshRegion(tracker, overlay, view.pane);
        KeepOnTop(view);
        if (parked) RepaintUnderHole();
    } else if (!parked) {
        Park(tracker, overlay);
    }
}

}  // namespace

void TrackOfficeOverlaySta() {
    const OfficeApp app = TrackedApp();
    if (app == OfficeApp::None || !Session().renderWindow || g_tracking || g_trackingPauses > 0) return;
    g_tracking = true;
    TrackPass(app);
    g_tracking = false;
}

OverlayTrackingPaused::OverlayTrackingPaused() { ++g_trackingPauses; }
OverlayTrackingPaused::~OverlayTrackingPaused() { --g_trackingPauses; }

namespace {

// The window's styles and place as they were before it became the overlay;
// a shared instance's window is shown again if it was, the host's own stays
// hidden. A window never saved gets an ordinary frame, hidden.
void GiveBackLook(OfficeSession& office, HWND window) {
    const SavedWindowLook& before = office.windowBefore;
    LONG_PTR style = ::GetWindowLongPtrW(window, GWL_STYLE);
    LONG_PTR exStyle = ::GetWindowLongPtrW(window, GWL_EXSTYLE);
    RECT rect{};
    UINT flags = SWP_HIDEWINDOW | SWP_FRAMECHANGED | SWP_NOACTIVATE;
    if (before.window == window) {
        style = before.style & ~static_cast<LONG_PTR>(WS_VISIBLE);
        exStyle = before.exStyle & ~static_cast<LONG_PTR>(WS_EX_TOPMOST);
        rect = before.rect;
        if (office.shared && (before.style & WS_VISIBLE)) flags = (flags & ~SWP_HIDEWINDOW) | SWP_SHOWWINDOW;
    } else {
        style = (style & ~static_cast<LONG_PTR>(WS_POPUP)) | WS_OVERLAPPEDWINDOW;
        exStyle &= ~static_cast<LONG_PTR>(WS_EX_TOOLWINDOW | WS_EX_TOPMOST);
        flags |= SWP_NOMOVE | SWP_NOSIZE;
    }
    ::SetWindowLongPtrW(window, GWL_STYLE, style);
    ::SetWindowLongPtrW(window, GWL_EXSTYLE, exStyle);
    ::SetWindowPos(window, HWND_NOTOPMOST, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, flags);
    office.windowBefore = SavedWindowLook{};
}

}  // namespace

void DetachOfficeOverlaySta(OfficeApp app, OfficeSession& office) {
    HostSession& s = Session();
    const HWND window = office.overlayWindow;
    if (!window) return;
    const bool installed = office.overlayInstalled;
    if ((installed || office.overlayStowed) && ::IsWindow(window)) {
        if (installed && s.renderWindow) ::KillTimer(s.renderWindow, kOverlayTrackTimer);
        if (office.unanswering || !WindowAnswers(window)) {
            // Restyling and moving it back would wait for its thread: it is
            // only hidden, without waiting.
            ::ShowWindowAsync(window, SW_HIDE);
            HostLog(L"  %ls window 0x%p does not answer \u2014 hidden without waiting", OfficeAppName(app),
                    static_cast<void*>(window));
        } else {
            ::SetWindowRgn(window, nullptr, TRUE);
            if (installed) ::ShowWindow(window, SW_HIDE);
            GiveBackLook(office, window);
        }
    }
    if (installed) {
        FullModeState().overlay.lastPane = RECT{};
        ClearSnapshot(FullModeState().overlay);
    }
    office.overlayInstalled = false;
    office.overlayStowed = false;
    office.windowBefore = SavedWindowLook{};
    office.overlayWindow = nullptr;
}

void DetachOfficeOverlaySta(OfficeApp app) {
    if (OfficeSession* office = FullModeState().Office(app)) DetachOfficeOverlaySta(app, *office);
}

void StowOfficeOverlaySta(OfficeApp app) {
    HostSession& s = Session();
    OfficeSession* office = FullModeState().Office(app);
    if (!office || !office->overlayWindow || !office->overlayInstalled) return;
    const HWND window = office->overlayWindow;
    if (office->unanswering || !::IsWindow(window) || !WindowAnswers(window)) {
        DetachOfficeOverlaySta(app);
        return;
    }
    if (s.renderWindow) ::KillTimer(s.renderWindow, kOverlayTrackTimer);
    // Left on show, so that the next document is a move and not a show (a
    // hidden window shown again waits on the display); below every screen
    // and not topmost, where nobody sees it. Anything that changes it from
    // here on is the person's doing.
    ::SetWindowPos(window, HWND_NOTOPMOST, FullModeState().overlay.lastPane.left, BelowEveryScreen(), 0, 0,
                   SWP_NOSIZE | SWP_NOACTIVATE);
    ::GetWindowRect(window, &office->stowedAt);
    office->overlayInstalled = false;
    office->overlayStowed = true;
    FullModeState().overlay.lastPane = RECT{};
    ClearSnapshot(FullModeState().overlay);
    HostLog(L"  %ls window 0x%p stowed: on show out of sight, still the overlay", OfficeAppName(app),
            static_cast<void*>(window));
}

bool StowedOverlayAsLeftSta(const OfficeSession& office) {
    const HWND window = office.overlayWindow;
    if (!office.overlayStowed || !::IsWindow(window) || !StillStowedOverlay(office, window)) return false;
    RECT now{};
    return !(::GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) && ::GetWindowRect(window, &now) &&
           SameRect(now, office.stowedAt);
}

}  // namespace folvane
