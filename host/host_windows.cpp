#include "host/host_windows.h"

#include <optional>
#include <string>
#include <utility>

#include "host/call_thread.h"
#include "host/command_server.h"
#include "host/files/fallback_panel.h"
#include "host/files/long_path.h"
#include "host/full/full_state.h"
#include "host/full/overlay.h"
#include "host/host_config.h"
#include "host/key_forwarding.h"
#include "host/load_orchestration.h"
#include "host/log.h"
#include "host/office_app.h"
#include "host/pane_look.h"
#include "host/quick/preview_host.h"
#include "host/session.h"
#include "host/view_focus.h"
#include "shared/channel.h"
#include "shared/win/window_class.h"

namespace folvane {

namespace {

constexpr const wchar_t* kRenderClass = L"FolvaneHostRender";
constexpr int kButtonWidth = 64;
constexpr int kButtonHeight = 24;
constexpr int kButtonMargin = 4;
// What the calls made while closing may take together, well inside the 2 s
// after which the plug-in ends a host that has not ended.
constexpr DWORD kCloseCallBudgetMs = 1000;

void CreateModeButtonSta(HINSTANCE instance) {
    HostSession& s = Session();
    if (s.modeButton) return;
    const HWND button =
        ::CreateWindowExW(0, L"BUTTON", L"", WS_CHILD | WS_CLIPSIBLINGS | BS_OWNERDRAW, 0, 0,
                          ScaleForWindow(s.renderWindow, kButtonWidth), ScaleForWindow(s.renderWindow, kButtonHeight),
                          s.renderWindow, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kModeButtonId)), instance,
                          nullptr);
    if (!button) {
        HostLog(L"CreateModeButtonSta: CreateWindowEx failed err=%lu", ::GetLastError());
        return;
    }
    s.modeButton = button;
    s.modeButtonFont = SetUiFont(button, 9, DpiForWindowOr96(s.renderWindow));
    ForwardKeysOfControl(button);
}

void CancelDeferredEntry() {
    const HWND sta = Session().staWindow.load();
    if (sta) ::KillTimer(sta, kFullLoadDeferTimer);
    Loading().deferred.reset();
}

void Reply(const wchar_t* text) { WritePipeReply(Session().pipe.load(), text); }

// A click is made on the view of one load (`clickedLoad`, carried by its
// message); it may act only while that load is the current one and no newer
// LOAD waits, so that it never acts on a file whose view was never shown.
bool ClickIsForCurrentLoad(const wchar_t* message, WPARAM clickedLoad) {
    const LoadState& s = Loading();
    if (clickedLoad != s.loadNumber) {
        HostLog(L"%ls: dropped (click made on load %lu, load %lu is current)", message,
                static_cast<unsigned long>(clickedLoad), static_cast<unsigned long>(s.loadNumber));
        return false;
    }
    if (NewerLoadWaiting()) {
        HostLog(L"%ls: dropped (a newer LOAD is waiting)", message);
        return false;
    }
    return true;
}

std::function<void()>& AfterFirstLoadAnswered() {
    static std::function<void()> step;
    return step;
}

// Work that must not delay the first preview waits for its answer.
void AnswerLoad(const wchar_t* text) {
    Reply(text);
    if (std::function<void()> step = std::exchange(AfterFirstLoadAnswered(), nullptr)) step();
}

LRESULT OnLoad(HWND window, const std::wstring& path) {
    LoadState& load = Loading();
    if (Session().closing) {
        HostLog(L"WM_HOST_LOAD: closing \u2014 '%ls' not loaded", path.c_str());
        Reply(kReplyOk);
        return 0;
    }

    MSG newer{};
    if (::PeekMessageW(&newer, window, WM_HOST_LOAD, WM_HOST_LOAD, PM_NOREMOVE | PM_NOYIELD)) {
        HostLog(L"WM_HOST_LOAD: skipping '%ls' (newer LOAD queued)", path.c_str());
        AnswerLoad(kReplyOk);
        return 0;
    }
    const int delay = Config().fullLoadDelayMs;
    const OfficeApp app = OfficeAppFromPath(path);
    if (!load.busy && delay > 0 && app != OfficeApp::None && IsFullMode(Config().ModeOf(app))) {
        HostLog(L"WM_HOST_LOAD: deferring full-mode load of '%ls' (%d ms)", path.c_str(), delay);
        ::KillTimer(window, kFullLoadDeferTimer);
        load.deferred = DeferredLoad{path, false, OfficeApp::None};
        ::SetTimer(window, kFullLoadDeferTimer, static_cast<UINT>(delay), nullptr);
        AnswerLoad(kReplyOk);
        return 0;
    }
    CancelDeferredEntry();
    const HRESULT hr = LoadFileSta(path);
    if (SUCCEEDED(hr)) {
        AnswerLoad(kReplyOk);
    } else {
        const std::wstring reply = FormatLoadErrorReply(static_cast<std::int32_t>(hr));
        AnswerLoad(reply.c_str());
    }
    return 0;
}

LRESULT OnDeferTimer(HWND window) {
    LoadState& s = Loading();
    ::KillTimer(window, kFullLoadDeferTimer);
    const std::optional<DeferredLoad> deferred = std::exchange(s.deferred, std::nullopt);
    if (!deferred || deferred->path.empty() || s.busy) return 0;
    const std::wstring& path = deferred->path;
    const OfficeApp app = deferred->app;
    if (!deferred->isAutoFallback) {
        HostLog(L"kFullLoadDeferTimer: loading '%ls'", path.c_str());
        LoadFileSta(path);
        return 0;
    }
    HostLog(L"kFullLoadDeferTimer: auto-fallback to full for '%ls'", path.c_str());
    LoadFileWithModeSta(path, app, true, false);
    DrainQueuedLoadsSta();
    return 0;
}

LRESULT OnResize(WPARAM packed) {
    const HostSession& s = Session();
    int width = 0;
    int height = 0;
    UnpackResize(static_cast<std::uintptr_t>(packed), &width, &height);
    if (s.renderWindow) ::SetWindowPos(s.renderWindow, nullptr, 0, 0, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    ResizePreviewSta(width, height);
    if (Panel().fallbackPanel)
        ::SetWindowPos(Panel().fallbackPanel.get(), nullptr, 0, 0, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    if (s.statusLabel) ::SetWindowPos(s.statusLabel.get(), nullptr, 0, 0, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    PlaceUnblockButton(width, height);
    TrackOfficeOverlay();
    LayoutModeButtonSta();
    return 0;
}

// A click acts on a loaded file, made on its current load; it cancels that
// file's own pending fallback, the only one that can be left.
bool ClickMayAct(const wchar_t* message, const wchar_t* noFileReason, WPARAM clickedLoad) {
    if (Loading().currentPath.empty()) {
        HostLog(L"%ls: ignored (%ls)", message, noFileReason);
        return false;
    }
    if (!ClickIsForCurrentLoad(message, clickedLoad)) return false;
    CancelDeferredEntry();
    return true;
}

LRESULT OnSwitchMode(WPARAM clickedLoad) {
    const LoadState& s = Loading();
    if (!ClickMayAct(L"WM_HOST_SWITCH_MODE", L"no file currently loaded", clickedLoad)) return 0;
    HostLog(L"WM_HOST_SWITCH_MODE: switching to %ls", s.currentIsFull ? L"quick" : L"full");
    const std::wstring path = s.currentPath;
    const HRESULT hr = LoadFileWithModeSta(path, s.currentApp, !s.currentIsFull, false);
    if (FAILED(hr)) {
        HostLog(L"WM_HOST_SWITCH_MODE: LoadFileWithModeSta failed hr=0x%08lX", static_cast<unsigned long>(hr));
        return 0;
    }
    // A LOAD read during the reload names the file the user went to since.
    DrainQueuedLoadsSta();
    return 0;
}

LRESULT OnUnblockAndReload(WPARAM clickedLoad) {
    const LoadState& s = Loading();
    if (!ClickMayAct(L"WM_HOST_UNBLOCK_AND_RELOAD", L"no current file", clickedLoad)) return 0;
    const std::wstring path = s.currentPath;
    const OfficeApp app = s.currentApp;
    const bool full = s.currentIsFull;
    const bool removed = Views().RemoveZoneMark(path);
    HostLog(L"WM_HOST_UNBLOCK_AND_RELOAD: DeleteFile('%ls:Zone.Identifier') -> %ls", path.c_str(),
            removed ? L"OK" : L"FAILED");
    if (removed) {
        const HRESULT hr = LoadFileWithModeSta(path, app, full, true);
        if (FAILED(hr)) {
            HostLog(L"WM_HOST_UNBLOCK_AND_RELOAD: reload failed hr=0x%08lX", static_cast<unsigned long>(hr));
            return 0;
        }
        DrainQueuedLoadsSta();
    }
    return 0;
}

// A button of the pane was clicked: its message goes to the dispatcher with
// the load whose view is up. Only a button shown now counts; a click of a
// replaced panel's button, or one another program makes up, does nothing.
void PostButtonClick(int id, HWND button) {
    const HostSession& s = Session();
    const HWND shown = id == kModeButtonId ? s.modeButton : Panel().unblockButton.get();
    if (!button || button != shown || !::IsWindowVisible(button)) {
        HostLog(L"RenderWindowProc: click of control %d from 0x%p ignored (not a button on show)", id,
                static_cast<void*>(button));
        return;
    }
    const UINT message = id == kModeButtonId ? WM_HOST_SWITCH_MODE : WM_HOST_UNBLOCK_AND_RELOAD;
    ::PostMessageW(s.staWindow.load(), message, static_cast<WPARAM>(Loading().shownLoad), 0);
}

// Tears every view down, replies and ends the message loop; runs once.
void RunCloseSta() {
    HostSession& s = Session();
    LoadViews& views = Views();
    JunctionState& junctions = Junctions();
    s.closing = true;
    s.closed = true;
    HostLog(L"WM_HOST_CLOSE");
    BeginHostClosing(kCloseCallBudgetMs);
    CancelDeferredEntry();
    views.UnloadPreview();
    for (OfficeApp app : kOfficeApps) views.ShutdownOfficeApp(app, true);
    if (Panel().fallbackPanel) views.RemoveFallbackPanel();
    if (!junctions.current.empty()) {
        const std::wstring junction = std::move(junctions.current);
        junctions.current.clear();
        views.TryRemoveJunction(junction);
    }
    views.RetryStaleJunctions();
    if (!junctions.stale.empty())
        HostLog(L"  WM_HOST_CLOSE: %zu junction(s) still stale, deferring to next host's startup sweep",
                junctions.stale.size());
    DestroyRenderWindowSta();
    Reply(kReplyOk);
    ::PostQuitMessage(0);
}

// Read while a load waits inside a cross-process call: tearing down now would
// pull the views from under that load, which would go on to start Office or a
// handler afterwards. The load stops at its next step and the close follows.
LRESULT OnClose() {
    HostSession& s = Session();
    if (s.closed) return 0;
    if (Loading().busy) {
        if (!s.closing) HostLog(L"WM_HOST_CLOSE: a load is running \u2014 closing when it returns");
        s.closing = true;
        CancelDeferredEntry();
        return 0;
    }
    RunCloseSta();
    return 0;
}

LRESULT DispatchHostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_HOST_LOAD: return OnLoad(window, TakeLoadPath(lParam));
        case WM_TIMER:
            if (wParam == kFullLoadDeferTimer) return OnDeferTimer(window);
            break;
        case WM_HOST_RESIZE: return OnResize(wParam);
        case WM_HOST_SWITCH_MODE: return OnSwitchMode(wParam);
        case WM_HOST_UNBLOCK_AND_RELOAD: return OnUnblockAndReload(wParam);
        case WM_HOST_CLOSE: return OnClose();
        case WM_HOST_FOCUS:
            HostLog(L"WM_HOST_FOCUS");
            FocusCurrentViewSta();
            Reply(kReplyOk);
            return 0;
        default: break;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

void PaintRender(HWND window) {
    const OverlayTracker& overlay = Full().overlay;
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
    if (!::SetParent(render, s.pluginWindow)) {
        HostLog(L"  SetParent failed err=%lu", ::GetLastError());
        ::DestroyWindow(render);
        return false;
    }
    HostLog(L"  SetParent into 0x%p OK", static_cast<void*>(s.pluginWindow));
    ::SetWindowLongPtrW(render, GWL_STYLE, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
    ::SetWindowPos(render, nullptr, 0, 0, width, height, SWP_NOZORDER | SWP_FRAMECHANGED | SWP_SHOWWINDOW);
    s.renderWindow = render;
    CreateModeButtonSta(instance);
    ::SetTimer(render, kButtonZOrderTimer, 100, nullptr);
    return true;
}

void DestroyRenderWindowSta() {
    HostSession& s = Session();
    DestroyWindowAndFont(s.statusLabel, s.statusLabelFont);
    if (s.renderWindow) {
        for (UINT_PTR timer : {kButtonLayoutTimer, kButtonZOrderTimer, kOverlayTrackTimer})
            ::KillTimer(s.renderWindow, timer);
        // Out of the plug-in's window first: its owner process must never see
        // a child of ours being destroyed inside its tree.
        ::SetParent(s.renderWindow, HWND_MESSAGE);
        ::DestroyWindow(s.renderWindow);
        s.renderWindow = nullptr;
    }
    s.modeButton = nullptr;
    s.modeButtonFont.reset();
}

void LayoutModeButtonSta() {
    HostSession& s = Session();
    if (!s.modeButton) return;
    const LoadState& load = Loading();
    const bool switchable = IsSwitchableMode(Config().ModeOf(load.currentApp));
    const bool autoFallbackPending = load.deferred && load.deferred->isAutoFallback;
    if (autoFallbackPending || !switchable || !s.renderWindow || !::IsWindow(s.renderWindow)) {
        ::ShowWindow(s.modeButton, SW_HIDE);
        return;
    }
    ::SetWindowTextW(s.modeButton, load.currentIsFull ? L"\u2192 Quick" : L"\u2192 Full");
    const int width = ScaleForWindow(s.renderWindow, kButtonWidth);
    const int height = ScaleForWindow(s.renderWindow, kButtonHeight);
    const int margin = ScaleForWindow(s.renderWindow, kButtonMargin);
    RECT client{};
    ::GetClientRect(s.renderWindow, &client);
    const int x = (client.right - client.left) - margin - width;
    ::SetWindowPos(s.modeButton, HWND_TOP, x, margin, width, height, SWP_SHOWWINDOW | SWP_NOACTIVATE);
}

namespace {

// While the fallback panel shows, the pane is erased in the pane's colour;
// otherwise the view over it paints it all.
void EraseUnderPanel(HWND window, HDC dc) {
    if (!Panel().fallbackPanel || !::IsWindowVisible(Panel().fallbackPanel.get())) return;
    RECT client{};
    ::GetClientRect(window, &client);
    ::FillRect(dc, &client, PaneBackgroundBrushSta());
}

// The unblock and mode buttons are drawn by the host; false for any other item.
bool DrawPaneButton(const DRAWITEMSTRUCT* item) {
    if (item == nullptr || item->CtlType != ODT_BUTTON) return false;
    if (item->CtlID == static_cast<UINT>(kUnblockButtonId)) {
        DrawUnblockButton(*item);
        return true;
    }
    if (item->CtlID == static_cast<UINT>(kModeButtonId)) {
        DrawPaneButtonSta(*item);
        return true;
    }
    return false;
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
        TrackOfficeOverlay();
    }
}

}  // namespace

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

void RunAfterFirstLoadAnswered(std::function<void()> step) { AfterFirstLoadAnswered() = std::move(step); }

LRESULT CALLBACK HostDispatchProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const LRESULT result = DispatchHostMessage(window, message, wParam, lParam);
    // The outermost handler has returned from its load: a close recorded
    // meanwhile runs now.
    const HostSession& s = Session();
    if (s.closing && !s.closed && !Loading().busy) RunCloseSta();
    return result;
}

void RunMessageLoopSta(MessageSource next) {
    if (!next) next = [](MSG* message) { return ::GetMessageW(message, nullptr, 0, 0); };
    MSG message{};
    for (;;) {
        const BOOL got = next(&message);
        if (got > 0) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
            continue;
        }
        if (got < 0) HostLog(L"wmain: GetMessageW failed err=%lu", ::GetLastError());
        break;
    }
    // An error, or a quit message someone else posted: the views, Office and
    // the render window still go before the host ends.
    if (!Session().closed) {
        HostLog(L"wmain: message loop ended without CLOSE \u2014 closing");
        RunCloseSta();
    }
}

}  // namespace folvane
