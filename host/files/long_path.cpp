/*
 * Gives a file with an overlong path a shorter alias through a directory junction in TEMP, and
 * removes such junctions again. MakeLongPathAlias names the junction, has CreateJunction make it
 * and records it in the state behind Junctions(), from which RealPathOfAlias maps back. Junctions
 * that cannot be removed wait in the stale list for RetryStaleJunctions, while StartupSweep finds
 * those of other processes by the pid in their names. The shared state has no lock, so its users
 * must not run concurrently.
 */
#include "host/files/long_path.h"

#include <windows.h>

#include <winioctl.h>

#include <cstdint>
#include <vector>

#include "host/base/log.h"
#include "host/files/long_path_internal.h"
#include "host/files/long_path_rules.h"
#include "shared/win/handles.h"

namespace folvane {

JunctionState& Junctions() {
    static JunctionState state;
    return state;
}

namespace {

constexpr DWORD kSetReparsePoint = 0x000900A4;  // FSCTL_SET_REPARSE_POINT

// TEMP as the process sees it now; no fallback to other folders, so that
// junctions and the sweep always agree on one place.
bool ReadTempFolder(std::wstring* folder) {
    // Without a buffer the call returns the size including the terminating null; the second call
    // returns the length without it. A TEMP of 7 characters gives 8 here and 7 below.
    const DWORD size = ::GetEnvironmentVariableW(L"TEMP", nullptr, 0);
    if (size == 0) return false;
    std::wstring value(size, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(L"TEMP", value.data(), size);
    // A length not below `size` means that TEMP grew between the two calls and was not copied.
    if (length == 0 || length >= size) return false;
    value.resize(length);
    return NormaliseTempFolder(value, folder);
}

}  // namespace

// Each step that fails hands back `path` itself, and the shared state is written only once the
// junction exists. Success overwrites `current`, so a caller that still has to remove the previous
// junction must take its name first.
std::wstring MakeLongPathAlias(const std::wstring& path) {
    std::wstring target;
    std::wstring fileName;
    if (!SplitForAlias(path, &target, &fileName)) return path;
    std::wstring temp;
    if (!ReadTempFolder(&temp)) return path;
    static unsigned long sequence = 0;
    const std::wstring junction = JunctionName(temp, ::GetCurrentProcessId(), ::GetTickCount64(), ++sequence);
    if (!CreateJunction(junction, target)) return path;
    Junctions().current = junction;
    Junctions().currentTarget = target;
    std::wstring alias = junction + L"\\" + fileName;
    HostLog(L"  MakeLongPathAlias: %zu-char path -> %zu-char alias via '%ls'", path.size(), alias.size(),
            junction.c_str());
    return alias;
}

// A directory that did not become a junction goes again at once; when that
// fails it is retried with the stale junctions, and a later host's sweep
// takes it if this host ends first.
void RemoveHalfMadeAlias(const std::wstring& junction) {
    if (::RemoveDirectoryW(junction.c_str())) return;
    HostLog(L"  CreateJunction: RemoveDirectoryW('%ls') failed err=%lu \u2014 retried later", junction.c_str(),
            ::GetLastError());
    Junctions().stale.push_back(junction);
}

bool CreateJunction(const std::wstring& junction, const std::wstring& target) {
    // This fails when the name already exists, so a directory made by someone else is neither
    // converted nor removed here.
    if (!::CreateDirectoryW(junction.c_str(), nullptr)) {
        HostLog(L"  CreateJunction: CreateDirectoryW('%ls') failed err=%lu", junction.c_str(), ::GetLastError());
        return false;
    }
    // The error is carried out of the block so that the handle is closed before the cleanup. It is
    // opened without FILE_SHARE_DELETE, and RemoveDirectoryW would fail while it is open.
    DWORD error = ERROR_SUCCESS;
    {
        // Opening a directory needs FILE_FLAG_BACKUP_SEMANTICS; FILE_FLAG_OPEN_REPARSE_POINT
        // addresses the directory itself instead of following a link.
        UniqueFile directory(::CreateFileW(junction.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                           nullptr));
        if (!directory) {
            // Saved at once, because the calls below may overwrite the thread's last error.
            const DWORD openError = ::GetLastError();
            HostLog(L"  CreateJunction: CreateFileW('%ls') failed err=%lu", junction.c_str(), openError);
            RemoveHalfMadeAlias(junction);
            return false;
        }
        std::vector<std::uint8_t> data = BuildMountPointReparseBuffer(target);
        DWORD returned = 0;
        if (data.empty()) {
            // Names this long do not fit the buffer's length fields.
            error = ERROR_FILENAME_EXCED_RANGE;
        } else if (!::DeviceIoControl(directory.get(), kSetReparsePoint, data.data(), static_cast<DWORD>(data.size()),
                                      nullptr, 0, &returned, nullptr)) {
            error = ::GetLastError();
        }
    }
    if (error != ERROR_SUCCESS) {
        HostLog(L"  CreateJunction: DeviceIoControl failed err=%lu", error);
        RemoveHalfMadeAlias(junction);
        return false;
    }
    HostLog(L"  CreateJunction OK: '%ls' -> '%ls'", junction.c_str(), target.c_str());
    return true;
}

std::wstring RealPathOfAlias(const std::wstring& path) {
    const JunctionState& junctions = Junctions();
    const std::wstring& junction = junctions.current;
    // The size test keeps the index in range, and the backslash test keeps a junction ending in
    // "_1" from matching a path through one ending in "_10". With `current` "C:\T\FOLV_12_500_1"
    // and target "D:\deep", "C:\T\FOLV_12_500_1\a.docx" becomes "D:\deep\a.docx". The comparison
    // is case-sensitive.
    const bool viaAlias = !junction.empty() && !junctions.currentTarget.empty() && path.size() > junction.size() &&
                          path.compare(0, junction.size(), junction) == 0 && path[junction.size()] == L'\\';
    return viaAlias ? junctions.currentTarget + path.substr(junction.size()) : path;
}

void TryRemoveJunction(const std::wstring& junction) {
    if (junction.empty()) return;
    // On a junction this removes the link and leaves the target folder and its files alone.
    // `current` is not cleared here, so RealPathOfAlias keeps mapping through it until it is
    // changed.
    if (::RemoveDirectoryW(junction.c_str())) {
        HostLog(L"  TryRemoveJunction OK: '%ls'", junction.c_str());
        return;
    }
    HostLog(L"  TryRemoveJunction err=%lu \u2014 deferring '%ls'", ::GetLastError(), junction.c_str());
    Junctions().stale.push_back(junction);
}

void RetryStaleJunctions() {
    std::vector<std::wstring>& stale = Junctions().stale;
    // The index advances only past entries that stay: erasing moves the next one into slot i.
    for (std::size_t i = 0; i < stale.size();) {
        if (::RemoveDirectoryW(stale[i].c_str())) {
            HostLog(L"  Retry junction cleanup OK: '%ls'", stale[i].c_str());
            stale.erase(stale.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

void StartupSweep() {
    std::wstring temp;
    if (!ReadTempFolder(&temp)) return;
    WIN32_FIND_DATAW entry{};
    UniqueFind find(::FindFirstFileW((temp + L"\\FOLV_*").c_str(), &entry));
    if (!find) return;
    const DWORD ownPid = ::GetCurrentProcessId();
    int removed = 0;
    int skipped = 0;
    // A `continue` in this loop jumps to the FindNextFileW test, so passed-over entries still move
    // the search on.
    do {
        std::uint32_t pid = 0;
        // Junctions, and directories that never became one (removing a
        // directory only ever succeeds while it is empty).
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        // Both kinds of directory are removed the same way; this only decides whether a failure is
        // logged.
        const bool junctionMade = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        // The search pattern ignores case, so the name is checked again here. This process keeps
        // track of its own junctions in Junctions(); a leftover that happens to carry the same pid
        // is passed over too.
        if (!JunctionOwnerPid(entry.cFileName, &pid) || pid == ownPid) continue;
        {
            UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
            DWORD code = 0;
            if (process && ::GetExitCodeProcess(process.get(), &code) && code == STILL_ACTIVE) {
                ++skipped;
                continue;
            }
        }
        const std::wstring junction = temp + L"\\" + entry.cFileName;
        if (::RemoveDirectoryW(junction.c_str())) {
            HostLog(L"  StartupSweep: removed orphan (pid %lu): '%ls'", static_cast<unsigned long>(pid),
                    junction.c_str());
            ++removed;
        } else if (junctionMade) {
            // A plain directory that is not empty was never a half-made
            // alias: it is left alone without a word.
            HostLog(L"  StartupSweep: RemoveDirectoryW(%ls) failed err=%lu", junction.c_str(), ::GetLastError());
        }
    } while (::FindNextFileW(find.get(), &entry));
    if (removed > 0 || skipped > 0) HostLog(L"  StartupSweep: removed=%d, skipped (live pid)=%d", removed, skipped);
}

}  // namespace folvane
