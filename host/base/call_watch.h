// The clocks a wait on a call into another process is measured against: the
// supersede clock (a newer LOAD waiting behind the running load), the budget
// left once the host closes, and the dispatcher messages held back while a
// load waits.
#pragma once

#include <windows.h>

#include <vector>

namespace folvane {

// The supersede clock: the load orchestration notes when a newer LOAD starts
// waiting behind a running load, and clears it when that request is taken.
void NoteNewerLoadWaiting();
void ClearNewerLoadWaiting();

// Milliseconds a supersedable wait may still last before the newer LOAD
// behind it ends it: INFINITE while none waits (or SupersedeMs is 0), 0 once
// it is due.
DWORD SupersedeWaitLeft();

// From now on all calls together get at most `budgetMs` more (calls
// without a limit excepted): the plug-in ends a host that is still there
// 2 s after CLOSE.
void BeginHostClosing(DWORD budgetMs);

// Back to no closing and no newer LOAD waiting (a fresh session).
void ResetCallWatch();

// The limit a call gets now: `limitMs`, or less while the host closes.
DWORD EffectiveCallLimit(DWORD limitMs);

// A CLOSE that arrived during a load waits for the load to return: the call
// it is waiting on is given up, so that the host ends in time.
bool CloseWaitsForThisLoad();

// A mode switch or an unblock reload would only be refused while a load
// runs: they wait in the queue until the call is over, as they would under
// a COM wait that dispatches no posted messages.
bool HeldBack(const MSG& message);

// Posts the held-back messages again, in their order, when the wait ends.
class HeldMessages {
public:
    HeldMessages() = default;
    HeldMessages(const HeldMessages&) = delete;
    HeldMessages& operator=(const HeldMessages&) = delete;
    ~HeldMessages();
    void Keep(const MSG& message) { held_.push_back(message); }
    // Nothing is to start once the host is ending.
    void Drop() { held_.clear(); }

private:
    std::vector<MSG> held_;
};

// Milliseconds since `startTick` (a GetTickCount64 value).
ULONGLONG MsSince(ULONGLONG startTick);

}  // namespace folvane
