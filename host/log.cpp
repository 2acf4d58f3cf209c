/*
 * Appends time-stamped lines to the file named in the configuration and opens it at the first
 * line. LogStartup has to run before the first HostLog and LogShutdown after the last; outside
 * that span HostLog does nothing. One lock guards the file handle and the tried flag, but the
 * ready flag is read outside it, so startup and shutdown must not overlap logging on other
 * threads.
 */
#include "host/log.h"

#include <windows.h>

#include <shlobj.h>

#include <cstdarg>

#include "host/host_config.h"
#include "shared/log_line.h"
#include "shared/win/handles.h"

namespace folvane {

namespace {

CRITICAL_SECTION g_logLock;
bool g_logLockReady = false;
// Opened at the first line; when that fails, no later line tries again.
bool g_logFileTried = false;
UniqueFile g_logFile;

// Holds the log lock for its scope.
class LogLockHeld {
public:
    LogLockHeld() noexcept { ::EnterCriticalSection(&g_logLock); }
    ~LogLockHeld() { ::LeaveCriticalSection(&g_logLock); }
    // A copy would leave the critical section twice for one entry.
    LogLockHeld(const LogLockHeld&) = delete;
    LogLockHeld& operator=(const LogLockHeld&) = delete;
};

// Writes the raw UTF-16 units without a terminator: three characters become 6 bytes.
void WriteText(HANDLE file, const std::wstring& text) {
    DWORD written = 0;
    ::WriteFile(file, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &written, nullptr);
}

}  // namespace

void LogStartup() {
    if (g_logLockReady) return;
    ::InitializeCriticalSection(&g_logLock);
    g_logLockReady = true;
}

void LogShutdown() {
    if (!g_logLockReady) return;
    {
        // The inner scope releases the lock before the critical section is deleted.
        const LogLockHeld held;
        g_logFile.reset();
        // Lets a later LogStartup open the file afresh.
        g_logFileTried = false;
    }
    ::DeleteCriticalSection(&g_logLock);
    g_logLockReady = false;
}

// Hands hr back unchanged, so a call can be logged inside an expression; successes are logged too.
HRESULT LogStep(const wchar_t* step, HRESULT hr) {
    HostLog(L"  %ls -> 0x%08lX", step, static_cast<unsigned long>(hr));
    return hr;
}

void EnsureParentDirectory(const std::wstring& path) {
    const std::size_t sep = path.find_last_of(L"\\/");
    // A bare file name has no directory to create.
    if (sep == std::wstring::npos) return;
    const std::wstring directory = path.substr(0, sep);
    ::SHCreateDirectoryExW(nullptr, directory.c_str(), nullptr);
}

void HostLog(const wchar_t* format, ...) {
    if (!g_logLockReady) return;
    const LogLockHeld held;
    const std::wstring& logPath = Config().logPath;
    // Returns before the tried flag is set, so a path configured later still gets its one attempt.
    if (logPath.empty()) return;
    if (!g_logFileTried) {
        g_logFileTried = true;
        EnsureParentDirectory(logPath);
        // Append-only, so lines of several hosts sharing the file land at its end.
        g_logFile.reset(::CreateFileW(logPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    if (!g_logFile) return;
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    const std::wstring prefix =
        FormatLogPrefix(now.wHour, now.wMinute, now.wSecond, now.wMilliseconds, ::GetCurrentProcessId());
    std::va_list args;
    va_start(args, format);
    const std::wstring message = FormatLogMessageV(format, args);
    va_end(args);
    // All three writes happen under the lock, so threads of this process cannot mix their lines.
    WriteText(g_logFile.get(), prefix);
    WriteText(g_logFile.get(), message);
    WriteText(g_logFile.get(), L"\r\n");
    ::FlushFileBuffers(g_logFile.get());
}

}  // namespace folvane
