// The host's windows and pipe, its private window messages, timers and
// control identifiers. Every field is touched on the STA thread only, except
// `pipe` and `staWindow`, which the command server thread reads.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

#include "shared/win/handles.h"

namespace folvane {

// Private messages of the dispatcher window.
inline constexpr UINT WM_HOST_LOAD = WM_USER + 1;    // lParam: see PostLoadMessage
inline constexpr UINT WM_HOST_RESIZE = WM_USER + 2;  // wParam: width | height << 16
inline constexpr UINT WM_HOST_CLOSE = WM_USER + 3;
inline constexpr UINT WM_HOST_SWITCH_MODE = WM_USER + 4;
inline constexpr UINT WM_HOST_UNBLOCK_AND_RELOAD = WM_USER + 5;
inline constexpr UINT WM_HOST_FOCUS = WM_USER + 6;

// Timers (render window unless noted). Timer and control ids are separate name spaces.
inline constexpr UINT_PTR kButtonLayoutTimer = 1002;
inline constexpr UINT_PTR kButtonZOrderTimer = 1003;
inline constexpr UINT_PTR kOverlayTrackTimer = 1004;
inline constexpr UINT_PTR kFullLoadDeferTimer = 2001;  // dispatcher window

// Children of the render window.
inline constexpr int kModeButtonId = 1001;
inline constexpr int kUnblockButtonId = 1004;
inline constexpr int kFallbackPanelId = 1005;

// The process's windows and the command pipe. What each subsystem keeps
// about its own work lives with that subsystem (LoadState, QuickState,
// FullState, PanelState, JunctionState) and is reset by assigning `{}`.
struct HostSession {
    HWND pluginWindow = nullptr;  // the plug-in's window; never destroyed by the host
    HWND renderWindow = nullptr;  // taken out of pluginWindow before it is destroyed
    std::atomic<HWND> staWindow{nullptr};
    bool renderClassRegistered = false;
    HWND modeButton = nullptr;  // a child of renderWindow: dies with it
    UniqueFont modeButtonFont;
    std::atomic<HANDLE> pipe{INVALID_HANDLE_VALUE};

    UniqueWindow statusLabel;
    UniqueFont statusLabelFont;

    // A CLOSE was read: nothing new (no Office instance, no handler) is
    // started from then on.
    bool closing = false;
    // The close path has run.
    bool closed = false;
};

// Posts WM_HOST_LOAD for `path` to the dispatcher window; the message owns a
// copy of the path, which TakeLoadPath frees. False when the post failed.
bool PostLoadMessage(HWND dispatcher, const std::wstring& path);
std::wstring TakeLoadPath(LPARAM lParam);

// The process's one record.
HostSession& Session();

// Destroys a child window held in `window` and then deletes its font.
void DestroyWindowAndFont(UniqueWindow& window, UniqueFont& font);

// Gives `window` the user-interface face ("Segoe UI") with a character
// height of `heightAt96` at 96 dpi, scaled to `dpi`; returns the font (null
// when it could not be made), which must outlive the window's use of it.
UniqueFont SetUiFont(HWND window, int heightAt96, UINT dpi, int weight = FW_NORMAL,
                     DWORD outputPrecision = OUT_DEFAULT_PRECIS);

// Scales a size given at 96 dpi for `window` (96 when the dpi reads as 0).
int ScaleForWindow(HWND window, int value);
UINT DpiForWindowOr96(HWND window);

}  // namespace folvane
