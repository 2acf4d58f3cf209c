// The end of the host: CLOSE, the message loop, and what may run while the
// STA thread waits for a call into another process.
//
// Re-entrance. A load waits for preview handlers and Office on a CallThread
// (or inside COM's own modal loop) with this thread's messages flowing, so
// the dispatcher and the render window are re-entered during a load. What
// each message may do then:
// - LOAD: queued behind the running load, the newest one winning; it starts
//   the supersede clock (call_watch) and never starts a load of its own.
// - Mode switch and unblock clicks: held back by the wait and posted again
//   when it ends; a nested LoadFileWithModeSta is refused.
// - CLOSE: only recorded (`closing`); the wait then gives its call up, the
//   load starts nothing new, and the close runs once the outermost handler
//   has returned (RunPendingCloseSta).
// - RESIZE and timers: run at once; they only move what is there. An
//   overlay tracking pass never nests inside another and none runs while a
//   document closes.
// - FOCUS: leaves the focus where it is while a load runs.
// - Copy, select all, scroll, find, print: answered "cannot" while a load
//   runs; one that calls into Office or a handler is itself held like a
//   load (view_requests.cpp).
// - THEME: repaints the host's windows at once; the view is restyled once the
//   running load has ended (a timer), never inside it. A restyle waits for
//   the handler like FOCUS does, so a LOAD may run inside that wait.
// - HEAP_SUMMARY: runs at once; it only reads and logs.
// - PARK: closes instead (see host_parking.h); ADOPT: acts only on a parked
//   host, and none is parked while a load runs.
// Any code that waits with messages flowing must keep to these rules.
#pragma once

#include <windows.h>

namespace folvane {

// Takes every view off the pane and out of the host: the preview (its
// handler and the kept ones stay loaded unless the host is closing), Office
// (documents closed, applications quit), the fallback panel and the current
// long-path alias.
void TakeViewsDownSta();

// WM_HOST_CLOSE: closes now, or once the running load has returned.
void OnCloseRequestSta();

// After the outermost dispatcher handler: runs a close recorded meanwhile.
void RunPendingCloseSta();

// Where the message loop takes its next message (GetMessageW's contract:
// positive for a message, 0 for the quit message, -1 for an error).
using MessageSource = BOOL (*)(MSG* message);

// Dispatches this thread's messages until the quit message or an error from
// `next` (null: GetMessageW). However the loop ends, the close path has run
// when this returns.
void RunMessageLoopSta(MessageSource next = nullptr);

}  // namespace folvane
