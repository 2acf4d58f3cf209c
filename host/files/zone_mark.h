// The download-zone mark (Zone.Identifier stream) of a file.
#pragma once

// Host subsystems see only the base and themselves; the load orchestration
// does the hand-overs between them.
#if defined(FOLVANE_HOST_SUBSYSTEM) && !defined(FOLVANE_HOST_FILES)
#error "host/files is not visible from another host subsystem"
#endif

#include <string>

namespace folvane {

// Why a mark that is there could not be understood. Any of these blocks the
// file: a mark we cannot read may well be an Internet one.
enum class ZoneMarkProblem {
    None,
    OpenFailed,        // the stream exists (or may) but could not be opened
    ReadFailed,        // opened, but reading it failed
    TooLarge,          // larger than any mark the system writes
    ZoneIdNotANumber,  // the [ZoneTransfer] section's ZoneId is not a number
};

struct ZoneMark {
    int zoneId = -1;  // -1: no mark
    std::wstring referrerUrl;
    std::wstring hostUrl;
    ZoneMarkProblem problem = ZoneMarkProblem::None;
    unsigned long systemError = 0;  // for OpenFailed and ReadFailed
    std::wstring badValue;          // for ZoneIdNotANumber, shortened
};

// Zones 3 and above block (Internet, Restricted, anything larger).
inline bool IsBlockingZone(int zoneId) { return zoneId >= 3; }

// A mark blocks when its zone does or when it could not be understood.
inline bool IsBlockingMark(const ZoneMark& mark) {
    return mark.problem != ZoneMarkProblem::None || IsBlockingZone(mark.zoneId);
}

// Reads the mark of the file itself (never fails: problems are in the result).
ZoneMark ReadZoneMark(const std::wstring& path);
// True when the file has no mark afterwards.
bool RemoveZoneMark(const std::wstring& path);
const wchar_t* ZoneDisplayName(int zoneId);

// Why the mark could not be understood, as a phrase for the panel and the log
// ("the stream could not be opened (sharing violation, err=32)"); empty when
// there is no problem.
std::wstring DescribeZoneMarkProblem(const ZoneMark& mark);

}  // namespace folvane
