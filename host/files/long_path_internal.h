// Junction making on its own, reached directly by the tests.
#pragma once

// Host subsystems see only the base and themselves; the load orchestration
// does the hand-overs between them.
#if defined(FOLVANE_HOST_SUBSYSTEM) && !defined(FOLVANE_HOST_FILES)
#error "host/files is not visible from another host subsystem"
#endif

#include <string>

namespace folvane {

// Makes `junction` a directory junction to `target`; false when any step failed.
bool CreateJunction(const std::wstring& junction, const std::wstring& target);

// Removes a directory that did not become a junction; one that cannot be
// removed now joins Junctions().stale.
void RemoveHalfMadeAlias(const std::wstring& junction);

}  // namespace folvane
