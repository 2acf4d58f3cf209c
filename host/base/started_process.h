// A process told from the others by when it was created: opened once, so
// that what is later done to it (a job, a termination) reaches that process
// and not another one that got its id after it ended.
#pragma once

#include <windows.h>

#include "shared/win/handles.h"

namespace folvane {

// Why OpenProcessStartedSince gave no handle.
enum class StartedProcessRefusal {
    None,
    CannotOpen,     // OpenProcess failed (GetLastError tells why)
    StartedBefore,  // created before the moment asked for, or its times cannot be read
};

// `pid` opened with `access` and what reading its times needs; null when it
// cannot be opened or was not created at or after `since`. `*why` (may be
// null) says which.
UniqueHandle OpenProcessStartedSince(DWORD pid, const FILETIME& since, DWORD access,
                                     StartedProcessRefusal* why = nullptr);

}  // namespace folvane
