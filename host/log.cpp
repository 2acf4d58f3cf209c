#include "host/log.h"

#include <windows.h>

#include <shlobj.h>

#include <cstdarg>

#include "host/host_config.h"
#include "shared/log_line.h"

namespace folvane {

namespace {

CRITICAL_SECTION g_logLock;
bool g_logLockReady = false;
// Null until the first line; then the open file or INVALID_HANDLE_VALUE for good.
HANDLE g_logFile = nullptr;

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
    ::EnterCriticalSection(&g_logLock);
    if (g_logFile != nullptr && g_logFile != INVALID_HANDLE_VALUE) ::CloseHandle(g_logFile);
    g_logFile = nullptr;
    ::LeaveCriticalSection(&g_logLock);
    ::DeleteCriticalSection(&g_logLock);
    g_logLockReady = false;
}

void EnsureParentDirectory(const std::wstring& path) {
    const std::size_t sep = path.find_last_of(L"\\/");
    if (sep == std::wstring::npos) return;
    const std::wstring directory = path.substr(0, sep);
    ::SHCreateDirectoryExW(nullptr, directory.c_str(), nullptr);
}

void HostLog(const wchar_t* format, ...) {
    if (!g_logLockReady) return;
    ::EnterCriticalSection(&g_logLock);
    const std::wstring& logPath = Config().logPath;
    if (logPath.empty()) {
        ::LeaveCriticalSection(&g_logLock);
        return;
    }
    if (g_logFile == nullptr) {
        EnsureParentDirectory(logPath);
        // Append-only, so lines of several hosts sharing the file land at its end.
        g_logFile = ::CreateFileW(logPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (g_logFile == INVALID_HANDLE_VALUE) {
        ::LeaveCriticalSection(&g_logLock);
        return;
    }
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    const std::wstring prefix =
        FormatLogPrefix(now.wHour, now.wMinute, now.wSecond, now.wMilliseconds, ::GetCurrentProcessId());
    std::va_list args;
    va_start(args, format);
    const std::wstring message = FormatLogMessageV(format, args);
    va_end(args);
    WriteText(g_logFile, prefix);
    WriteText(g_logFile, message);
    WriteText(g_logFile, L"\r\n");
    ::FlushFileBuffers(g_logFile);
    ::LeaveCriticalSection(&g_logLock);
}

}  // namespace folvane
