// The download-zone mark (Zone.Identifier stream) of a file.
#pragma once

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
