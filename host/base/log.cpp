#include "host/base/log.h"

#include <windows.h>

#include <cstdarg>

#include "host/base/late_bound.h"
#include "host/base/settings.h"
#include "shared/log_line.h"

namespace folvane {

namespace {

// Plain data with static initialisation only, and never torn down: a thread
// that still logs while wmain returns and the process runs its exit code
// finds the lock intact and the log closed, never a deleted lock or a
// destroyed object.
SRWLOCK g_logLock = SRWLOCK_INIT;
// Between LogStartup and LogShutdown; outside, HostLog drops its line before
// it touches the configuration.
bool g_logOn = false;
// Opened at the first line; when that fails, no later line tries again.
bool g_logFileTried = false;
HANDLE g_logFile = INVALID_HANDLE_VALUE;

// Holds the log lock for its scope.
class LogLockHeld {
public:
    LogLockHeld() noexcept { ::AcquireSRWLockExclusive(&g_logLock); }
    ~LogLockHeld() { ::ReleaseSRWLockExclusive(&g_logLock); }
    LogLockHeld(const LogLockHeld&) = delete;
    LogLockHeld& operator=(const LogLockHeld&) = delete;
};

void CloseLogFile() {
    if (g_logFile != INVALID_HANDLE_VALUE) ::CloseHandle(g_logFile);
    g_logFile = INVALID_HANDLE_VALUE;
    g_logFileTried = false;
}

}  // namespace

void LogStartup() {
    const LogLockHeld held;
    g_logOn = true;
}

void LogShutdown() {
    const LogLockHeld held;
    CloseLogFile();
    g_logOn = false;
}

HRESULT LogStep(const wchar_t* step, HRESULT hr) {
    HostLog(L"  %ls -> 0x%08lX", step, static_cast<unsigned long>(hr));
    return hr;
}

void EnsureParentDirectory(const std::wstring& path) {
    const std::size_t sep = path.find_last_of(L"\\/");
    if (sep == std::wstring::npos) return;
    const std::wstring directory = path.substr(0, sep);
    late::SHCreateDirectoryExW(nullptr, directory.c_str(), nullptr);
}

void HostLog(const wchar_t* format, ...) {
    const LogLockHeld held;
    if (!g_logOn) return;
    const std::wstring& logPath = Config().logPath;
    if (logPath.empty()) return;
    if (!g_logFileTried) {
        g_logFileTried = true;
        EnsureParentDirectory(logPath);
        // Append-only, so lines of several hosts sharing the file land at its end.
        g_logFile = ::CreateFileW(logPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (g_logFile == INVALID_HANDLE_VALUE) return;
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    std::wstring line =
        FormatLogPrefix(now.wHour, now.wMinute, now.wSecond, now.wMilliseconds, ::GetCurrentProcessId());
    std::va_list args;
    va_start(args, format);
    line += FormatLogMessageV(format, args);
    va_end(args);
    line += L"\r\n";
    // One write per line: each append lands whole, so lines of hosts that
    // share the file never interleave. A written line belongs to the system
    // from then on and survives a crash of the host; it is not forced to the
    // disk as well (that cost a disk flush per line, several per load, on
    // the preview's path, and guarded only against the system itself going
    // down).
    DWORD written = 0;
    ::WriteFile(g_logFile, line.data(), static_cast<DWORD>(line.size() * sizeof(wchar_t)), &written, nullptr);
}

}  // namespace folvane
