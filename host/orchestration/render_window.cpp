#include "host/orchestration/render_window.h"

#include "host/base/key_forwarding.h"
#include "host/base/log.h"
#include "host/base/messages.h"
#include "host/base/pane_look.h"
#include "host/base/session.h"
#include "host/base/ui_metrics.h"
#include "host/files/fallback_panel.h"
#include "host/full/full_state.h"
#include "host/full/overlay.h"
#include "host/orchestration/load_orchestration.h"
#include "host/orchestration/mode_button.h"
#include "shared/win/window_class.h"

namespace folvane {

namespace {

constexpr const wchar_t* kRenderClass = L"FolvaneHostRender";

void PaintRender(HWND window) {
    const OverlayTracker& overlay = FullModeState().overlay;
    const PaintDc paint(window);
    const HDC dc = paint.get();
    RECT client{};
    ::GetClientRect(window, &client);
    ::FillRect(dc, &client, PaneBackgroundBrushSta());
    if (overlay.snapshot) {
        UniqueMemoryDc memory(::CreateCompatibleDC(dc));
        if (memory) {
            const SelectedObject selected(memory.get(), overlay.snapshot.get());
            ::BitBlt(dc, 0, 0, overlay.snapshotSize.cx, overlay.snapshotSize.cy, memory.get(), 0, 0, SRCCOPY);
        }
    }
}

// While the fallback panel shows, the pane is erased in the pane's colour;
// otherwise the view over it paints it all.
void EraseUnderPanel(HWND window, HDC dc) {
    if (!FallbackPanelState().fallbackPanel || !::IsWindowVisible(FallbackPanelState().fallbackPanel.get())) return;
    RECT client{};
    ::GetClientRect(window, &client);
    ::FillRect(dc, &client, PaneBackgroundBrushSta());
}

// The unblock and mode buttons are drawn by the host; false for any other item.
bool DrawPaneButton(const DRAWITEMSTRUCT* item) {
    if (item == nullptr || item->CtlType != ODT_BUTTON) return false;
    if (item->CtlID == static_cast<UINT>(kUnblockButtonId)) {
        DrawUnblockButtonSta(*item);
        return true;
    }
    if (item->CtlID == static_cast<UINT>(kModeButtonId)) {
        DrawPaneButtonSta(*item);
        return true;
    }
    return false;
}

// A button of the pane was clicked: its message goes to the dispatcher with
// the load whose view is up. Only a button shown now counts; a click of a
// replaced panel's button, or one another program makes up, does nothing.
void PostButtonClick(int id, HWND button) {
    const HostSession& s = Session();
    const HWND shown = id == kModeButtonId ? s.modeButton : FallbackPanelState().unblockButton.get();
    if (!button || button != shown || !::IsWindowVisible(button)) {
        HostLog(L"RenderWindowProc: click of control %d from 0x%p ignored (not a button on show)", id,
                static_cast<void*>(button));
        return;
    }
    const UINT message = id == kModeButtonId ? WM_HOST_SWITCH_MODE : WM_HOST_UNBLOCK_AND_RELOAD;
    ::PostMessageW(s.staWindow.load(), message, static_cast<WPARAM>(LoadingState().shownLoad), 0);
}

// True when the command was a click on one of the pane's buttons.
bool HandleButtonClick(WPARAM wParam, LPARAM lParam) {
    if (HIWORD(wParam) != BN_CLICKED) return false;
    const int id = LOWORD(wParam);
    if (id != kModeButtonId && id != kUnblockButtonId) return false;
    PostButtonClick(id, reinterpret_cast<HWND>(lParam));
    return true;
}

void OnRenderTimer(HWND window, WPARAM timer) {
    const HostSession& s = Session();
    if (timer == kButtonLayoutTimer) {
        ::KillTimer(window, kButtonLayoutTimer);
        LayoutModeButtonSta();
    } else if (timer == kButtonZOrderTimer) {
        if (s.modeButton && ::IsWindowVisible(s.modeButton) && ::GetWindow(s.modeButton, GW_HWNDPREV))
            LayoutModeButtonSta();
    } else if (timer == kOverlayTrackTimer) {
        TrackOfficeOverlaySta();
    }
}

}  // namespace

namespace {

// Moves the render window into `plugin`, filling its client area, and shows it.
bool PlaceRenderWindowSta(HWND render, HWND plugin) {
    RECT rect{};
    ::GetClientRect(plugin, &rect);
    if (!::SetParent(render, plugin)) {
        HostLog(L"  SetParent failed err=%lu", ::GetLastError());
        return false;
    }
    HostLog(L"  SetParent into 0x%p OK", static_cast<void*>(plugin));
    ::SetWindowLongPtrW(render, GWL_STYLE, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
    ::SetWindowPos(render, nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top,
                   SWP_NOZORDER | SWP_FRAMECHANGED | SWP_SHOWWINDOW);
    return true;
}

void StopRenderTimersSta(HWND render) {
    for (UINT_PTR timer : {kButtonLayoutTimer, kButtonZOrderTimer, kOverlayTrackTimer}) ::KillTimer(render, timer);
}

}  // namespace

bool CreateRenderWindowSta(HINSTANCE instance) {
    HostSession& s = Session();
    ResolvePaneLookSta();
    if (!s.renderClassRegistered) {
        RegisterPaneWindowClass(instance, kRenderClass, &RenderWindowProc);
        s.renderClassRegistered = true;
    }
    RECT rect{};
    ::GetClientRect(s.pluginWindow, &rect);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    HostLog(L"CreateRenderWindowSta: plugin child rect = %dx%d", width, height);

    // Made as a message-only window and moved into the plug-in's window after.
    const HWND render = ::CreateWindowExW(0, kRenderClass, L"", WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0,
                                          width, height, HWND_MESSAGE, nullptr, instance, nullptr);
    if (!render) {
        HostLog(L"  CreateWindowEx failed err=%lu", ::GetLastError());
        return false;
    }
    HostLog(L"  render hwnd = 0x%p", static_cast<void*>(render));
    if (!PlaceRenderWindowSta(render, s.pluginWindow)) {
        ::DestroyWindow(render);
        return false;
    }
    s.renderWindow = render;
    CreateModeButtonSta(instance);
    ::SetTimer(render, kButtonZOrderTimer, 100, nullptr);
    return true;
}

void TakeRenderWindowOutSta() {
    HostSession& s = Session();
    if (!s.renderWindow) return;
    StopRenderTimersSta(s.renderWindow);
    if (s.modeButton) ::ShowWindow(s.modeButton, SW_HIDE);
    // Hidden first, then out of the plug-in's window: a window whose parent
    // is destroyed is destroyed with it, and the plug-in destroys its window
    // once this host has answered.
    ::ShowWindow(s.renderWindow, SW_HIDE);
    ::SetParent(s.renderWindow, HWND_MESSAGE);
    s.pluginWindow = nullptr;
}

bool MoveRenderWindowIntoSta(HWND plugin) {
    HostSession& s = Session();
    if (!s.renderWindow || !PlaceRenderWindowSta(s.renderWindow, plugin)) return false;
    s.pluginWindow = plugin;
    ::SetTimer(s.renderWindow, kButtonZOrderTimer, 100, nullptr);
    return true;
}

void DestroyRenderWindowSta() {
    HostSession& s = Session();
    DestroyWindowAndFont(s.statusLabel, s.statusLabelFont);
    if (s.renderWindow) {
        StopRenderTimersSta(s.renderWindow);
        // Out of the plug-in's window first: its owner process must never see
        // a child of ours being destroyed inside its tree.
        ::SetParent(s.renderWindow, HWND_MESSAGE);
        ::DestroyWindow(s.renderWindow);
        s.renderWindow = nullptr;
    }
    s.modeButton = nullptr;
    s.modeButtonFont.reset();
}

LRESULT CALLBACK RenderWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SIZE: ::SetTimer(window, kButtonLayoutTimer, 150, nullptr); break;
        case WM_PAINT: PaintRender(window); return 0;
        case WM_ERASEBKGND: EraseUnderPanel(window, reinterpret_cast<HDC>(wParam)); return 1;
        case WM_DRAWITEM:
            if (DrawPaneButton(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam))) return TRUE;
            break;
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLOREDIT:
            // The status label and the panel's text, in the pane's colours.
            return ColourControlSta(reinterpret_cast<HDC>(wParam));
        case WM_LBUTTONDOWN:
            // A click on the pane itself (no view above it) keeps the keys in the host.
            ::SetFocus(window);
            break;
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP: {
            const MSG key{window, message, wParam, lParam, 0, {0, 0}};
            if (ForwardListerKey(key)) return 0;
            break;
        }
        case WM_COMMAND:
            if (HandleButtonClick(wParam, lParam)) return 0;
            break;
        case WM_TIMER: OnRenderTimer(window, wParam); break;
        default: break;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace folvane
