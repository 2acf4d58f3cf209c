// The dispatcher window's private messages, the host's timers and the
// control identifiers of the render window's children.
#pragma once

#include <windows.h>

#include <string>

#include "shared/channel.h"

namespace folvane {

// Private messages of the dispatcher window.
inline constexpr UINT WM_HOST_LOAD = WM_USER + 1;    // no parameters: see PostLoadMessage
inline constexpr UINT WM_HOST_RESIZE = WM_USER + 2;  // wParam: width | height << 16
inline constexpr UINT WM_HOST_CLOSE = WM_USER + 3;
inline constexpr UINT WM_HOST_SWITCH_MODE = WM_USER + 4;
inline constexpr UINT WM_HOST_UNBLOCK_AND_RELOAD = WM_USER + 5;
inline constexpr UINT WM_HOST_FOCUS = WM_USER + 6;
// Copy, select all, scroll, find, print: no parameters, see PostViewRequest.
inline constexpr UINT WM_HOST_VIEW_REQUEST = WM_USER + 20;
inline constexpr UINT WM_HOST_THEME = WM_USER + 7;  // wParam: 1 the file manager is dark, 0 light
// Logs what the host's heaps hold (nothing without a log): the soak's
// measure of the host's own memory, asked between loads.
inline constexpr UINT WM_HOST_HEAP_SUMMARY = WM_USER + 8;
inline constexpr UINT WM_HOST_PARK = WM_USER + 22;
inline constexpr UINT WM_HOST_ADOPT = WM_USER + 23;  // no parameters: see HostSession::adoptWindow

// Timers (render window unless noted). Timer and control ids are separate name spaces.
inline constexpr UINT_PTR kButtonLayoutTimer = 1002;
inline constexpr UINT_PTR kButtonZOrderTimer = 1003;
inline constexpr UINT_PTR kOverlayTrackTimer = 1004;
inline constexpr UINT_PTR kFullLoadDeferTimer = 2001;  // dispatcher window
inline constexpr UINT_PTR kOfficeKeepTimer = 2002;     // dispatcher window: a kept Office instance's time
inline constexpr UINT_PTR kRestyleTimer = 2003;        // dispatcher window

// Children of the render window.
inline constexpr int kModeButtonId = 1001;
inline constexpr int kUnblockButtonId = 1004;
inline constexpr int kFallbackPanelId = 1005;

// Any process of the user can post to the dispatcher window, so WM_HOST_LOAD
// carries nothing: the path waits in a locked queue of the host's own, which
// the command server fills and the STA empties, one path a message.
// PostLoadMessage queues `path` and posts the message; false (and nothing
// left queued) when the post failed.
bool PostLoadMessage(HWND dispatcher, const std::wstring& path);
// The oldest queued path; false when none waits (a message the host did not
// post).
bool TakeLoadPath(std::wstring* path);
// A queued path waits for its message.
bool LoadPathWaiting();
// Drops every queued path: their messages went with the window that ended.
void ForgetLoadPaths();

// The view requests wait in a queue of their own, for the same reason as the
// paths: PostViewRequest queues and posts (false, nothing left queued, when
// the post failed); TakeViewRequest gives the oldest, false when none waits.
bool PostViewRequest(HWND dispatcher, const ViewRequest& request);
bool TakeViewRequest(ViewRequest* request);

}  // namespace folvane
