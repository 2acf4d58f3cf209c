// The rules of long-path aliases that need no Windows API: when a path gets
// an alias, how junctions are named and recognised, and the mount-point
// reparse data that turns a directory into a junction.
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
#include <vector>

namespace folvane {

// Longer paths are opened through a junction; the viewers choke on them.
inline constexpr std::size_t kLongPathLimit = 250;
inline constexpr std::size_t kJunctionSuffixCapacity = 64;
inline constexpr std::uint32_t kMountPointReparseTag = 0xA0000003u;

// Splits a path longer than kLongPathLimit at its last backslash. False (and
// nothing written) when the path is short enough or has no backslash.
bool SplitForAlias(std::wstring_view path, std::wstring* directory, std::wstring* fileName);

// The temporary folder as read from TEMP with one trailing backslash removed;
// false when nothing usable remains.
bool NormaliseTempFolder(std::wstring_view value, std::wstring* folder);

// "<temp>\FOLV_<pid>_<tick>_<sequence>": the sequence keeps two aliases made
// within one tick apart.
std::wstring JunctionName(std::wstring_view tempFolder, unsigned long processId, unsigned long long tickCount,
                          unsigned long sequence);

// The owner's process id in a sweep candidate's name: "FOLV_" (exact case),
// then decimal digits, then "_". False for anything else, for 0 and for
// numbers too large to be a process id, so such entries are never touched.
bool JunctionOwnerPid(std::wstring_view name, std::uint32_t* processId);

// What the sweep learnt of a candidate's owner: whether OpenProcess gave a
// handle (else the error it failed with), and whether the exit code could be
// read (and which).
struct OwnerProbe {
    bool opened = false;
    unsigned long openError = 0;
    bool exitCodeRead = false;
    unsigned long exitCode = 0;
};

// True unless the owner is known to be gone: no process has that id (the
// open fails with ERROR_INVALID_PARAMETER, 87), or it has an exit code other
// than STILL_ACTIVE (259). A process that cannot be opened (access denied,
// any other error) or asked may be alive: its alias is left alone.
bool OwnerMayBeAlive(const OwnerProbe& probe);

// The extended-length form of a full path ("\\?\C:\..." or "\\?\UNC\server\..."),
// whatever its length, so that a name built on it (a stream's) is not held to
// the classic limit. A path already in a device or extended form, and anything
// that is not a full drive or UNC path, comes back unchanged.
std::wstring ExtendedLengthForm(std::wstring_view fullPath);

// A path that names one file whatever the current directory and drive are:
// "X:\...", "\\server\share\..." or a "\\?\" / "\\.\" form. A relative
// path, a rooted one ("\dir\a") and a drive-relative one ("C:a") are not.
bool IsFullPath(std::wstring_view path);

// UTF-16 code units of a wide string (wchar_t is 32 bits wide off Windows).
std::u16string ToUtf16Units(std::wstring_view text);

// The mount-point reparse buffer for a junction to `target`, little-endian,
// zero-filled. Empty when a length does not fit its 16-bit field: such a
// buffer would describe different names than it holds.
std::vector<std::uint8_t> BuildMountPointReparseBuffer(std::wstring_view target);

}  // namespace folvane
