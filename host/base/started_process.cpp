/*
 * Opens a process by id and keeps the handle only if its creation time is not before the given
 * moment.
 */
#include "host/base/started_process.h"

namespace folvane {

UniqueHandle OpenProcessStartedSince(DWORD pid, const FILETIME& since, DWORD access, StartedProcessRefusal* why) {
    StartedProcessRefusal refusal = StartedProcessRefusal::None;
    // The added query right is what GetProcessTimes needs, whatever access the caller asked for.
    UniqueHandle process(::OpenProcess(access | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!process) {
        refusal = StartedProcessRefusal::CannotOpen;
    } else if (!::GetProcessTimes(process.get(), &created, &exited, &kernel, &user) ||
               ::CompareFileTime(&created, &since) < 0) {
        // Unreadable times count as too old; a creation time equal to `since` passes.
        refusal = StartedProcessRefusal::StartedBefore;
        process.reset();
    }
    if (why) *why = refusal;
    return process;
}

}  // namespace folvane
