// Reading the text of a Zone.Identifier stream, without the Windows API, so
// that any bytes a file may carry can be fed to it directly.
//
// The stream is an INI text as the system writes and reads it: UTF-8 or ANSI,
// or UTF-16 when it starts with a byte-order mark; the zone is the ZoneId key
// of the [ZoneTransfer] section, names compared without regard to case.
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

#include "host/files/zone_mark.h"

namespace folvane {

// A stream larger than this is no mark the system wrote: it counts as
// unreadable, and so as blocking.
inline constexpr std::size_t kZoneStreamCap = 64 * 1024;

// A ZoneId value shown in the panel keeps at most this many characters.
inline constexpr std::size_t kZoneBadValueShown = 40;

// The stream's bytes as text: a UTF-8 or UTF-16 (either order) byte-order
// mark chooses the encoding, else UTF-8. Invalid sequences become U+FFFD.
std::wstring DecodeZoneStreamText(const std::uint8_t* data, std::size_t size);

// A whole decimal number: optional sign, digits, nothing else, within int.
bool ParseZoneIdNumber(std::wstring_view value, int& zoneId);

// Whether the file's volume can hold named streams, as its flags say
// (FILE_NAMED_STREAMS), or Unknown when they could not be read.
enum class VolumeStreams { Named, None, Unknown };

// Whether a failed open of the Zone.Identifier stream, with system error
// `error`, means that the file has no stream (and so no mark): the stream is
// not there (file or path not found), or a volume without named streams
// (FAT32, exFAT, a share that offers none) refused the stream's name (invalid
// name, invalid parameter, not supported). Any other failure, and a refused
// name on a volume that has streams or whose flags are unknown, leaves the
// question open, and an open question blocks.
bool MeansNoStream(unsigned long error, VolumeStreams volume);

// Parses a whole stream of `size` bytes (any bytes). Only zoneId, the URLs
// and the problem fields are filled; systemError stays 0.
ZoneMark ParseZoneStream(const std::uint8_t* data, std::size_t size);

}  // namespace folvane
