#include "host/files/zone_mark.h"

#include <windows.h>

#include <cstdint>
#include <vector>

#include "host/files/long_path_rules.h"
#include "host/files/zone_parse.h"
#include "shared/win/handles.h"

namespace folvane {

namespace {

// The path as Win32 would resolve it (slashes, dots, relative parts), then in
// its extended-length form, so that the stream name of a path near the
// classic limit reaches the same file as the path itself.
std::wstring StreamName(const std::wstring& path) {
    std::wstring full(path.size() + MAX_PATH, L'\0');
    DWORD length = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length >= full.size()) {
        full.assign(length, L'\0');
        length = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    }
    if (length == 0 || length >= full.size()) return path + L":Zone.Identifier";
    full.resize(length);
    return ExtendedLengthForm(full) + L":Zone.Identifier";
}

VolumeStreams VolumeStreamsOf(const std::wstring& path) {
    std::vector<wchar_t> root(path.size() + MAX_PATH, L'\0');
    if (!::GetVolumePathNameW(path.c_str(), root.data(), static_cast<DWORD>(root.size())))
        return VolumeStreams::Unknown;
    DWORD flags = 0;
    if (!::GetVolumeInformationW(root.data(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0))
        return VolumeStreams::Unknown;
    return (flags & FILE_NAMED_STREAMS) != 0 ? VolumeStreams::Named : VolumeStreams::None;
}

ZoneMark Failed(ZoneMarkProblem problem, DWORD error) {
    ZoneMark mark;
    mark.problem = problem;
    mark.systemError = error;
    return mark;
}

}  // namespace

ZoneMark ReadZoneMark(const std::wstring& path) {
    if (path.empty()) return {};
    UniqueFile stream(::CreateFileW(StreamName(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!stream) {
        const DWORD error = ::GetLastError();
        // The volume is asked only when the error alone does not settle it:
        // most files simply have no stream.
        if (MeansNoStream(error, VolumeStreams::Unknown) || MeansNoStream(error, VolumeStreamsOf(path))) return {};
        return Failed(ZoneMarkProblem::OpenFailed, error);
    }
    // One byte more than the cap tells an over-large stream from a full one.
    std::vector<std::uint8_t> bytes(kZoneStreamCap + 1);
    std::size_t total = 0;
    while (total < bytes.size()) {
        DWORD got = 0;
        if (!::ReadFile(stream.get(), bytes.data() + total, static_cast<DWORD>(bytes.size() - total), &got, nullptr))
            return Failed(ZoneMarkProblem::ReadFailed, ::GetLastError());
        if (got == 0) break;
        total += got;
    }
    return ParseZoneStream(bytes.data(), total);
}

bool RemoveZoneMark(const std::wstring& path) {
    if (::DeleteFileW(StreamName(path).c_str())) return true;
    return ::GetLastError() == ERROR_FILE_NOT_FOUND;
}

}  // namespace folvane
