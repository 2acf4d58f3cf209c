#include "host/files/zone_mark.h"

#include <windows.h>

#include <cstdint>

#include "host/files/zone_parse.h"
#include "shared/win/handles.h"
#include "shared/win/utf8.h"

namespace folvane {

namespace {

std::wstring StreamName(const std::wstring& path) { return path + L":Zone.Identifier"; }

}  // namespace

ZoneMark ReadZoneMark(const std::wstring& path) {
    ZoneMark mark;
    std::uint8_t buffer[kZoneReadLimit + 1] = {};
    DWORD got = 0;
    {
        UniqueFile stream(::CreateFileW(StreamName(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!stream) return mark;
        if (!::ReadFile(stream.get(), buffer, static_cast<DWORD>(kZoneReadLimit), &got, nullptr)) return mark;
    }
    if (got == 0) return mark;
    const ZoneStreamFields fields = ParseZoneStream(buffer, got);
    mark.zoneId = fields.zoneId;
    mark.referrerUrl = Utf8ToWide(fields.referrerUrl);
    mark.hostUrl = Utf8ToWide(fields.hostUrl);
    return mark;
}

bool RemoveZoneMark(const std::wstring& path) {
    if (::DeleteFileW(StreamName(path).c_str())) return true;
    return ::GetLastError() == ERROR_FILE_NOT_FOUND;
}

}  // namespace folvane
