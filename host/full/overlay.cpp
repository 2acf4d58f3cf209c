#include "host/full/overlay.h"

#include <shobjidl.h>

#include <vector>

#include "host/full/full_state.h"
#include "host/full/office.h"
#include "host/log.h"
#include "host/office_app.h"
#include "host/session.h"
#include "host/status_label.h"

namespace folvane {

namespace {

constexpr UINT kOverlayTrackPeriodMs = 40;

bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

bool EmptyRect(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

OfficeApp AppOfNumber(int number) {
    switch (number) {
        case 1: return OfficeApp::Word;
        case 2: return OfficeApp::Excel;
        case 3: return OfficeApp::PowerPoint;
        default: return OfficeApp::None;
    }
}

DWORD ThreadOf(HWND window) { return window ? ::GetWindowThreadProcessId(window, nullptr) : 0; }

bool ThreadGuiInfo(HWND window, GUITHREADINFO* info) {
    const DWORD thread = ThreadOf(window);
    if (thread == 0) return false;
    *info = GUITHREADINFO{};
    info->cbSize = sizeof *info;
    return ::GetGUIThreadInfo(thread, info) != FALSE;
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

void CloseByUser(OfficeApp app, OfficeSession& office, bool gone, bool hidden) {
    HostSession& s = Session();
    HostLog(L"  TrackOfficeOverlay: %ls closed by user (gone=%d hidden=%d)", OfficeAppName(app), gone ? 1 : 0,
            hidden ? 1 : 0);
    if (s.renderWindow) ::KillTimer(s.renderWindow, kOverlayTrackTimer);
    Full().overlay.lastPane = RECT{};
    ClearSnapshot(Full().overlay);
    office.overlayInstalled = false;
    office.overlayWindow = nullptr;
    office.document.reset();
    ComPtr<IDispatch> application = std::move(office.application);
    const bool shared = office.shared;
    if (app == OfficeApp::PowerPoint) office.shared = false;
    // A window the user hid leaves a process nobody can see; one the user
    // destroyed has already taken its application down.
    if (application && hidden && !(app == OfficeApp::PowerPoint && shared)) {
        Variant result;
        InvokeByName(application.get(), L"Quit", DISPATCH_METHOD, nullptr, 0, result.get());
    }
    application.reset();
    ShowStatusLabel(L"Full preview was closed.");
}

// True while a pass runs: a cross-process call inside one pumps messages and
// could start another pass on the same state.
bool g_tracking = false;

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

bool ShowOfficeOverlaySta(HWND window, int app) {
    HostSession& s = Session();
    OfficeSession* office = Full().Office(AppOfNumber(app));
    if (!window || !s.renderWindow || !office) return false;
    PurgeOrphanRenderChildrenSta();

    LONG_PTR style = ::GetWindowLongPtrW(window, GWL_STYLE);
    LONG_PTR exStyle = ::GetWindowLongPtrW(window, GWL_EXSTYLE);
    style &= ~static_cast<LONG_PTR>(WS_CHILD | WS_MINIMIZE | WS_MAXIMIZE | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME |
                                    WS_MINIMIZEBOX | WS_MAXIMIZEBOX);
    style |= WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN;
    exStyle &= ~static_cast<LONG_PTR>(WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE | WS_EX_STATICEDGE |
                                      WS_EX_APPWINDOW);
    exStyle |= WS_EX_TOOLWINDOW;
    ::SetWindowLongPtrW(window, GWL_STYLE, style);
    ::SetWindowLongPtrW(window, GWL_EXSTYLE, exStyle);

    RECT pane{};
    ::GetWindowRect(s.renderWindow, &pane);
    ::SetWindowPos(window, HWND_TOPMOST, pane.left, pane.top, pane.right - pane.left, pane.bottom - pane.top,
                   SWP_SHOWWINDOW | SWP_FRAMECHANGED | SWP_NOACTIVATE);
    office->overlayWindow = window;
    office->overlayInstalled = true;
    Full().overlay.lastPane = pane;
    RemoveTaskbarButton(window);
    ApplyOverlayRegionSta(window, pane);
    TrackOfficeOverlay();
    ::SetTimer(s.renderWindow, kOverlayTrackTimer, kOverlayTrackPeriodMs, nullptr);
    HostLog(L"  ShowOfficeOverlaySta: overlay installed hwnd=0x%p app=%d", static_cast<void*>(window), app);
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
            UniqueRegion hole(::CreateRectRgn(button.left - pane.left, button.top - pane.top,
                                              button.right - pane.left, button.bottom - pane.top));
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
    OverlayTracker& tracker = Full().overlay;
    RECT rc{};
    if (!::GetWindowRect(window, &rc)) return;
    const int width = rc.right - rc.left;
    const int height = rc.bottom - rc.top;
    if (width <= 0 || height <= 0) return;
    HDC screen = ::GetDC(nullptr);
    if (!screen) return;
    UniqueBitmap bitmap;
    BOOL printed = FALSE;
    {
        UniqueMemoryDc memory(::CreateCompatibleDC(screen));
        bitmap.reset(::CreateCompatibleBitmap(screen, width, height));
        if (memory && bitmap) {
            const HGDIOBJ old = ::SelectObject(memory.get(), bitmap.get());
            printed = ::PrintWindow(window, memory.get(), 2 /* PW_RENDERFULLCONTENT */);
            ::SelectObject(memory.get(), old);
        }
    }
    const DWORD err = ::GetLastError();
    ::ReleaseDC(nullptr, screen);
    if (printed) {
        tracker.snapshot = std::move(bitmap);
        tracker.snapshotSize = SIZE{width, height};
    } else if (bitmap) {
        bitmap.reset();
        HostLog(L"  CaptureOverlaySnapshotSta: PrintWindow failed err=%lu", err);
    }
}

void TrackOfficeOverlay() {
    HostSession& s = Session();
    OfficeApp app = OfficeApp::None;
    for (OfficeApp candidate : {OfficeApp::Word, OfficeApp::Excel, OfficeApp::PowerPoint}) {
        const OfficeSession* o = Full().Office(candidate);
        if (o->overlayInstalled && o->overlayWindow) {
            app = candidate;
            break;
        }
    }
    if (app == OfficeApp::None || !s.renderWindow || g_tracking) return;
    g_tracking = true;
    OfficeSession& office = *Full().Office(app);
    OverlayTracker& tracker = Full().overlay;
    const HWND ov = office.overlayWindow;

    const bool isWindow = ::IsWindow(ov) != FALSE;
    if (!isWindow || !::IsWindowVisible(ov)) {
        CloseByUser(app, office, !isWindow, isWindow);
        g_tracking = false;
        return;
    }

    const HWND tcRoot = s.pluginWindow ? ::GetAncestor(s.pluginWindow, GA_ROOT) : nullptr;
    const HWND fg = ::GetForegroundWindow();
    HWND fgRoot = nullptr;
    bool fgIsApp = false;
    if (fg) {
        fgRoot = ::GetAncestor(fg, GA_ROOT);
        fgIsApp = ThreadOf(fg) == ThreadOf(ov);
    }
    const bool renderVisible = ::IsWindowVisible(s.renderWindow) != FALSE;
    RECT pane{};
    if (tcRoot && renderVisible) ::GetWindowRect(s.renderWindow, &pane);
    bool show = tcRoot && renderVisible && !EmptyRect(pane) &&
                (fgRoot == tcRoot || fg == ov || fgRoot == ov || fgIsApp);
    if (show) {
        GUITHREADINFO info;
        if (ThreadGuiInfo(tcRoot, &info) && (info.flags & (GUI_INMENUMODE | GUI_POPUPMENUMODE))) show = false;
    }
    const bool tcTopmost = tcRoot && (::GetWindowLongPtrW(tcRoot, GWL_EXSTYLE) & WS_EX_TOPMOST);

    if (ov != tracker.lastLoggedOverlay || static_cast<int>(show) != tracker.lastLoggedShow) {
        RECT ovr{};
        ::GetWindowRect(ov, &ovr);
        HostLog(L"  TrackOfficeOverlay: show=%d fgIsApp=%d tcTopmost=%d fg=0x%p fgRoot=0x%p tcRoot=0x%p overlay=0x%p "
                L"ovis=%d ovr=(%ld,%ld,%ld,%ld) pane=(%ld,%ld,%ld,%ld) renderVis=%d",
                show ? 1 : 0, fgIsApp ? 1 : 0, tcTopmost ? 1 : 0, static_cast<void*>(fg), static_cast<void*>(fgRoot),
                static_cast<void*>(tcRoot), static_cast<void*>(ov), ::IsWindowVisible(ov) ? 1 : 0, ovr.left, ovr.top,
                ovr.right, ovr.bottom, pane.left, pane.top, pane.right, pane.bottom, renderVisible ? 1 : 0);
        tracker.lastLoggedOverlay = ov;
        tracker.lastLoggedShow = show ? 1 : 0;
    }

    const bool parked = EmptyRect(tracker.lastPane);
    if (show) {
        if (!SameRect(pane, tracker.lastPane)) {
            tracker.lastPane = pane;
            ::SetWindowPos(ov, HWND_TOPMOST, pane.left, pane.top, pane.right - pane.left, pane.bottom - pane.top,
                           SWP_SHOWWINDOW | SWP_NOACTIVATE);
            if (parked) {
                if (app == OfficeApp::Excel && office.application) {
                    // Excel does not repaint a window that comes back from off
                    // screen until its screen updating is toggled.
                    const ComPtr<IDispatch> excel = office.application;
                    PutBoolProperty(excel.get(), L"ScreenUpdating", false);
                    PutBoolProperty(excel.get(), L"ScreenUpdating", true);
                }
                if (::IsWindow(ov)) {
                    RECT r{};
                    ::GetWindowRect(ov, &r);
                    const HWND prevTop = ::GetWindow(ov, GW_HWNDPREV);
                    const bool exTopmost = (::GetWindowLongPtrW(ov, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
                    HostLog(L"  overlay REVEAL: rect=(%ld,%ld,%ld,%ld) prevTop=0x%p exTopmost=%d", r.left, r.top,
                            r.right, r.bottom, static_cast<void*>(prevTop), exTopmost ? 1 : 0);
                }
            }
        }

        GUITHREADINFO info;
        if (ThreadGuiInfo(ov, &info) && (info.flags & GUI_INMOVESIZE) && info.hwndMoveSize == ov) {
            ::SendNotifyMessageW(ov, WM_CANCELMODE, 0, 0);
            HostLog(L"  TrackOfficeOverlay: user move/size loop cancelled");
        } else {
            if (ov != tracker.driftOverlay) {
                tracker.refusedPane = RECT{};
                tracker.driftOverlay = ov;
            }
            RECT cur{};
            if (::GetWindowRect(ov, &cur) && !SameRect(cur, pane) && !SameRect(pane, tracker.refusedPane)) {
                ::SetWindowPos(ov, HWND_TOPMOST, pane.left, pane.top, pane.right - pane.left, pane.bottom - pane.top,
                               SWP_SHOWWINDOW | SWP_NOACTIVATE);
                RECT after{};
                ::GetWindowRect(ov, &after);
                if (SameRect(after, pane)) {
                    tracker.refusedPane = RECT{};
                    HostLog(L"  TrackOfficeOverlay: drift (%ld,%ld,%ld,%ld) corrected back to pane", cur.left,
                            cur.top, cur.right, cur.bottom);
                } else {
                    tracker.refusedPane = pane;
                    HostLog(L"  TrackOfficeOverlay: overlay refuses pane rect (%ld,%ld,%ld,%ld), got "
                            L"(%ld,%ld,%ld,%ld); backing off until the pane changes",
                            pane.left, pane.top, pane.right, pane.bottom, after.left, after.top, after.right,
                            after.bottom);
                }
            }
        }

        const bool buttonShown = s.modeButton && ::IsWindowVisible(s.modeButton);
        RECT buttonRect{};
        if (buttonShown) ::GetWindowRect(s.modeButton, &buttonRect);
        if (ov != tracker.regionOverlay || !SameRect(pane, tracker.regionPane) ||
            buttonShown != tracker.regionButtonShown || !SameRect(buttonRect, tracker.regionButtonRect)) {
            ApplyOverlayRegionSta(ov, pane);
            tracker.regionOverlay = ov;
            tracker.regionPane = pane;
            tracker.regionButtonShown = buttonShown;
            tracker.regionButtonRect = buttonRect;
        }

        if (!fgIsApp && ::GetWindow(ov, GW_HWNDPREV)) {
            ::SetWindowPos(ov, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        }
    } else if (!parked) {
        CaptureOverlaySnapshotSta(ov);
        const int below = ::GetSystemMetrics(SM_YVIRTUALSCREEN) + ::GetSystemMetrics(SM_CYVIRTUALSCREEN) +
                          kOverlayParkGap;
        ::SetWindowPos(ov, HWND_TOPMOST, tracker.lastPane.left, below, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
        tracker.lastPane = RECT{};
        ::InvalidateRect(s.renderWindow, nullptr, TRUE);
    }
    g_tracking = false;
}

void DetachOfficeOverlay(OfficeApp app) {
    HostSession& s = Session();
    OfficeSession* office = Full().Office(app);
    if (!office || !office->overlayWindow) return;
    const HWND window = office->overlayWindow;
    if (office->overlayInstalled) {
        if (s.renderWindow) ::KillTimer(s.renderWindow, kOverlayTrackTimer);
        ::SetWindowRgn(window, nullptr, TRUE);
        ::ShowWindow(window, SW_HIDE);
        LONG_PTR style = ::GetWindowLongPtrW(window, GWL_STYLE);
        style = (style & ~static_cast<LONG_PTR>(WS_POPUP)) | WS_OVERLAPPEDWINDOW;
        ::SetWindowLongPtrW(window, GWL_STYLE, style);
        const LONG_PTR exStyle = ::GetWindowLongPtrW(window, GWL_EXSTYLE) & ~static_cast<LONG_PTR>(WS_EX_TOOLWINDOW);
        ::SetWindowLongPtrW(window, GWL_EXSTYLE, exStyle);
        ::SetWindowPos(window, nullptr, 0, 0, 0, 0,
                       SWP_HIDEWINDOW | SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
        office->overlayInstalled = false;
        Full().overlay.lastPane = RECT{};
        ClearSnapshot(Full().overlay);
    }
    office->overlayWindow = nullptr;
}

}  // namespace folvane
