// Long paths opened through a temporary directory junction.
#pragma once

// Host subsystems see only the base and themselves; the load orchestration
// does the hand-overs between them.
#if defined(FOLVANE_HOST_SUBSYSTEM) && !defined(FOLVANE_HOST_FILES)
#error "host/files is not visible from another host subsystem"
#endif

#include <string>
#include <vector>

namespace folvane {

struct JunctionState {
    std::wstring current;             // the junction of the file on show
    std::wstring currentTarget;       // the folder `current` leads to
    std::vector<std::wstring> stale;  // junctions that could not be removed yet
};

JunctionState& Junctions();

// The alias when a junction was made (then stored in Junctions().current),
// else the path itself.
std::wstring MakeLongPathAliasSta(const std::wstring& path);
// The file itself when `path` lies under the current junction (the mark of a
// file is read from the file, never only through its alias), else `path`.
std::wstring RealPathOfAlias(const std::wstring& path);
void TryRemoveJunctionSta(const std::wstring& junction);
void RetryStaleJunctionsSta();
void StartupSweepSta();

}  // namespace folvane
