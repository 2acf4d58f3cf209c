// Loads that wait: the newest LOAD queued behind a running load, and the one
// the dispatcher's timer starts later (a full-mode load delayed by
// FullLoadDelayMs, or an automatic fallback to full mode).
#pragma once

#include <windows.h>

#include <string>

#include "host/orchestration/load_orchestration.h"

namespace folvane {

// A LOAD newer than the current load waits: queued behind a running load,
// delayed by the full-mode timer, or still in the dispatcher's queue.
bool NewerLoadWaiting();
// A LOAD still waits in the dispatcher window's message queue.
bool LoadWaitingInQueue();

// Loads `path` in the mode the settings give its application, or queues it
// (newest wins) while a load runs; then whatever was queued meanwhile.
HRESULT LoadFileSta(const std::wstring& path);
// Loads what arrived while a load ran: the newest request, unless it is the
// file now shown, and then again whatever arrived during that one.
void DrainQueuedLoadsSta();

// `load` starts once `delayMs` have passed, in place of any delayed load.
void DeferLoadSta(DeferredLoad load, int delayMs);
// A full-mode Office file waits FullLoadDelayMs, so that stepping through
// files starts no Office application for files already left; true when
// `path` was deferred.
bool DeferFullModeLoadSta(const std::wstring& path);
// Forgets the delayed load and stops its timer.
void CancelDeferredLoadSta();
// The timer of the delayed load fired on the dispatcher `window`.
void RunDeferredLoadSta(HWND window);

}  // namespace folvane
