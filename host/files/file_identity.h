// Which file a path names, and whether it is still the one it was: the
// unblock button removes a mark only from the file the panel described.
#pragma once

// Host subsystems see only the base and themselves; the load orchestration
// does the hand-overs between them.
#if defined(FOLVANE_HOST_SUBSYSTEM) && !defined(FOLVANE_HOST_FILES)
#error "host/files is not visible from another host subsystem"
#endif

#include <cstdint>
#include <optional>
#include <string>

namespace folvane {

// What the file system says about one file: the volume and the file's number
// on it name the file itself; its size and last write tell a rewrite in place.
struct FileIdentity {
    std::uint32_t volumeSerial = 0;
    std::uint64_t fileIndex = 0;
    std::uint64_t size = 0;
    std::uint64_t lastWrite = 0;  // FILETIME ticks
};

enum class FileSameness {
    Same,
    NotRecorded,  // nothing was read when the panel was shown
    Unreadable,   // the path names no file that can be read now
    OtherFile,    // another file has the name now
    Resized,
    Rewritten,    // same size, written since
};

// Empty optionals are identities that could not be read. Only a recorded
// identity that matches in every field is the same file.
FileSameness CompareFileIdentity(const std::optional<FileIdentity>& shown, const std::optional<FileIdentity>& now);

// For the log: "another file has its name now", ... (empty for Same).
std::wstring DescribeFileSameness(FileSameness sameness);

}  // namespace folvane
