/*
 * Fixtures for file tests that run on real Windows and under Wine: a private TEMP folder,
 * directory links and an idle helper process. On Windows they use the Win32 API; under Wine, links
 * and folder removal go through Unix programs, whose effect is then polled for through Win32
 * attributes.
 */
#include "tests/files/files_win_support.h"

#include <atomic>
#include <cstring>

#include "tests/win/support/test_support.h"

namespace folvane::test {

namespace {

// Keeps folder names apart when two are made within the same tick.
std::atomic<unsigned> g_counter{0};

// The text is spliced unquoted into a command line, so a blank or quote would break the argument
// up. The leading slash demands an absolute Unix path.
bool SafeUnixArgument(const std::string& text) {
    if (text.empty() || text.front() != '/') return false;
    return text.find_first_of("\"' \t\r\n") == std::string::npos;
}

}  // namespace

PrivateTemp::PrivateTemp() {
    for (;;) {
        path_ = SystemTempFolder() + L"\\folvane-files-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                std::to_wstring(::GetTickCount64()) + L"-" + std::to_wstring(g_counter++);
        if (::CreateDirectoryW(path_.c_str(), nullptr)) break;
    }
    // The first call counts the terminating null, the second does not: for C:\T they give 5 and 4,
    // and the resize drops the extra character. hadTemp_ lets the destructor unset TEMP if it was
    // unset before.
    const DWORD size = ::GetEnvironmentVariableW(L"TEMP", nullptr, 0);
    if (size > 0) {
        std::wstring old(size, L'\0');
        const DWORD n = ::GetEnvironmentVariableW(L"TEMP", old.data(), size);
        old.resize(n);
        oldTemp_ = old;
        hadTemp_ = true;
    }
    ::SetEnvironmentVariableW(L"TEMP", path_.c_str());
}

PrivateTemp::~PrivateTemp() {
    ::SetEnvironmentVariableW(L"TEMP", hadTemp_ ? oldTemp_.c_str() : nullptr);
    if (UnderWine()) {
        const std::string unix = UnixPathOf(path_);
        // Only ever a folder this class made.
        if (SafeUnixArgument(unix) && unix.find("/folvane-files-") != std::string::npos &&
            StartUnixProgram("/bin/rm -rf -- " + unix)) {
            // The folder's disappearance marks the end of the removal. RemoveTree is the way out
            // only when rm was not used.
            PollUntil([&] { return ::GetFileAttributesW(path_.c_str()) == INVALID_FILE_ATTRIBUTES; });
            return;
        }
    }
    RemoveTree(path_);
}

bool MakeJunctionStandIn(const std::wstring& link, const std::wstring& target) {
    if (!UnderWine()) {
        // Real Windows makes real junctions; the code under test is not used
        // to make its own fixtures.
        const std::wstring prefixed = L"\\??\\" + target;
        if (!::CreateDirectoryW(link.c_str(), nullptr)) return false;
        // The flags allow a directory to be opened, and opened as itself rather than as what it
        // points to.
        UniqueFile directory(::CreateFileW(link.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                           nullptr));
        if (!directory) return false;
        const USHORT s = static_cast<USHORT>(prefixed.size() * 2);
        const USHORT p = static_cast<USHORT>(target.size() * 2);
        // Lengths are in bytes. For target C:\a, p is 8 and s is 16, so the buffer has 44 bytes,
        // dataLength is 36 and printOffset 18. Names start at byte 16, which puts the second at
        // 34, or 18 + s, after the first one's null.
        std::vector<BYTE> buffer(20u + s + p, 0);
        const DWORD tag = 0xA0000003;
        const USHORT dataLength = static_cast<USHORT>(buffer.size() - 8);
        const USHORT printOffset = static_cast<USHORT>(s + 2);
        memcpy(&buffer[0], &tag, 4);
        memcpy(&buffer[4], &dataLength, 2);
        memcpy(&buffer[10], &s, 2);
        memcpy(&buffer[12], &printOffset, 2);
        memcpy(&buffer[14], &p, 2);
        memcpy(&buffer[16], prefixed.data(), s);
        memcpy(&buffer[18 + s], target.data(), p);
        DWORD returned = 0;
        return ::DeviceIoControl(directory.get(), 0x000900A4, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr,
                                 0, &returned, nullptr) != FALSE;
    }
    const std::size_t slash = link.rfind(L'\\');
    if (slash == std::wstring::npos) return false;
    const std::string parent = UnixPathOf(link.substr(0, slash));
    const std::string unixTarget = UnixPathOf(target);
    const std::string name = ToUtf8(link.substr(slash + 1));
    if (!SafeUnixArgument(parent) || !SafeUnixArgument(unixTarget) || name.empty() ||
        name.find_first_of("/\"' \t") != std::string::npos)
        return false;
    if (!StartUnixProgram("/bin/ln -s -- " + unixTarget + " " + parent + "/" + name)) return false;
    return PollUntil([&] { return LooksLikeJunction(link); });
}

bool LooksLikeJunction(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    constexpr DWORD kBoth = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    // INVALID_FILE_ATTRIBUTES has every bit set and would pass the mask test alone.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & kBoth) == kBoth;
}

std::wstring ProgramPath() {
    wchar_t buffer[32768] = {};
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer, 32768);
    return std::wstring(buffer, n);
}

// wmain handles --idle before any test setup, so the child runs no tests.
IdleChild::IdleChild() { StartProcess(L"\"" + ProgramPath() + L"\" --idle", &process_, &pid_); }

IdleChild::~IdleChild() { End(); }

// May be called again, as the destructor does: an ended process no longer reports STILL_ACTIVE.
// TerminateProcess only starts the ending, hence the wait.
void IdleChild::End() {
    if (!process_) return;
    DWORD code = 0;
    if (::GetExitCodeProcess(process_.get(), &code) && code == STILL_ACTIVE) {
        ::TerminateProcess(process_.get(), 0);
        ::WaitForSingleObject(process_.get(), 10000);
    }
}

}  // namespace folvane::test
