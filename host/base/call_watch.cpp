/*
 * Keeps two start ticks, one for a newer LOAD that waits and one for the host's closing, and turns
 * each into the milliseconds a wait may still take. A tick of 0 means that its clock is not
 * running, so ResetCallWatch stops both by zeroing them.
 */
#include "host/base/call_watch.h"

#include <algorithm>

#include "host/base/messages.h"
#include "host/base/session.h"
#include "host/base/settings.h"

namespace folvane {

namespace {

// Tick at which a newer LOAD started waiting; 0 while none waits.
ULONGLONG g_newerLoadSince = 0;
// Set once the host closes: the tick and the budget left from there.
ULONGLONG g_closingSince = 0;
DWORD g_closingBudgetMs = 0;

}  // namespace

void NoteNewerLoadWaiting() {
    // Only the first note starts the clock, so further LOADs do not extend the wait.
    if (g_newerLoadSince == 0) g_newerLoadSince = ::GetTickCount64();
}

void ClearNewerLoadWaiting() { g_newerLoadSince = 0; }

DWORD SupersedeWaitLeft() {
    const ULONGLONG supersedeMs = Config().supersedeMs > 0 ? static_cast<ULONGLONG>(Config().supersedeMs) : 0;
    if (supersedeMs == 0 || g_newerLoadSince == 0) return INFINITE;
    const ULONGLONG waited = MsSince(g_newerLoadSince);
    // With supersedeMs at 3000 and 1200 ms waited, 1800 are left.
    return waited >= supersedeMs ? 0 : static_cast<DWORD>(supersedeMs - waited);
}

void BeginHostClosing(DWORD budgetMs) {
    if (g_closingSince != 0) return;
    g_closingSince = ::GetTickCount64();
    g_closingBudgetMs = budgetMs;
}

void ResetCallWatch() {
    g_newerLoadSince = 0;
    g_closingSince = 0;
    g_closingBudgetMs = 0;
}

DWORD EffectiveCallLimit(DWORD limitMs) {
    if (g_closingSince == 0 || limitMs == 0) return limitMs;
    const ULONGLONG spent = MsSince(g_closingSince);
    // A spent budget gives 1, not 0, because a limit of 0 stands for no limit. With a budget of
    // 1500 and 400 spent, a limit of 5000 becomes 1100.
    const DWORD left = spent >= g_closingBudgetMs ? 1 : static_cast<DWORD>(g_closingBudgetMs - spent);
    return std::min(limitMs, left);
}

bool CloseWaitsForThisLoad() {
    const HostSession& s = Session();
    return s.closing && !s.closed;
}

bool HeldBack(const MSG& message) {
    return message.hwnd != nullptr && message.hwnd == Session().staWindow.load() &&
           (message.message == WM_HOST_SWITCH_MODE || message.message == WM_HOST_UNBLOCK_AND_RELOAD);
}

HeldMessages::~HeldMessages() {
    for (const MSG& message : held_) ::PostMessageW(message.hwnd, message.message, message.wParam, message.lParam);
}

ULONGLONG MsSince(ULONGLONG startTick) {
    const ULONGLONG now = ::GetTickCount64();
    // A start tick ahead of now gives 0; the unsigned subtraction would wrap to a huge value.
    return now > startTick ? now - startTick : 0;
}

}  // namespace folvane
