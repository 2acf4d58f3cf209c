// The download-zone mark (Zone.Identifier stream) of a file.
#pragma once

// Host subsystems see only the base and themselves; the load orchestration
// does the hand-overs between them.
#if defined(FOLVANE_HOST_SUBSYSTEM) && !defined(FOLVANE_HOST_FILES)
#error "host/files is not visible from another host subsystem"
#endif

#include <string>

namespace folvane {

struct ZoneMark {
    int zoneId = -1;  // -1: no mark
    std::wstring referrerUrl;
    std::wstring hostUrl;
};

// Zones 3 and above block (Internet, Restricted, anything larger).
inline bool IsBlockingZone(int zoneId) { return zoneId >= 3; }

ZoneMark ReadZoneMark(const std::wstring& path);
// True when the file has no mark afterwards.
bool RemoveZoneMark(const std::wstring& path);
const wchar_t* ZoneDisplayName(int zoneId);

}  // namespace folvane
