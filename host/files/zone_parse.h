// Reading the text of a Zone.Identifier stream, without the Windows API, so
// that any bytes a file may carry can be fed to it directly.
#pragma once

// Host subsystems see only the base and themselves; the load orchestration
// does the hand-overs between them.
#if defined(FOLVANE_HOST_SUBSYSTEM) && !defined(FOLVANE_HOST_FILES)
#error "host/files is not visible from another host subsystem"
#endif

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace folvane {

// Only this many bytes of a stream are ever looked at.
inline constexpr std::size_t kZoneReadLimit = 4095;

// The mark with its URLs still as the stream's UTF-8 bytes.
struct ZoneStreamFields {
    int zoneId = -1;
    std::string referrerUrl;
    std::string hostUrl;
};

// The value after the first occurrence of `key` (case-sensitive, anywhere),
// up to CR, LF or the end, without surrounding spaces and tabs.
std::string ExtractZoneValue(std::string_view text, std::string_view key);

// A decimal number read the C library's way: leading white space, an optional
// sign, digits up to the first non-digit; 0 without digits. Values beyond the
// range of int saturate instead of wrapping.
int ZoneIdFromText(std::string_view value);

// Parses at most kZoneReadLimit bytes, up to the first NUL. Accepts any bytes.
ZoneStreamFields ParseZoneStream(const std::uint8_t* data, std::size_t size);

}  // namespace folvane
