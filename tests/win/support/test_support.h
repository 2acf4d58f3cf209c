// Helpers for Windows tests: temporary folders, files, environment variables
// and registry keys that clean up after themselves.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "shared/win/handles.h"
#include "tests/win/support/utf8.h"

namespace folvane::test {

// The deliverables of this build's architecture, under the names the plug-in
// and the file manager look for.
#ifdef _WIN64
inline constexpr const wchar_t* kPluginFile = L"Folvane.wlx64";
inline constexpr const wchar_t* kHostFile = L"FolvaneHost.exe";
#else
inline constexpr const wchar_t* kPluginFile = L"Folvane.wlx";
inline constexpr const wchar_t* kHostFile = L"FolvaneHost_x86.exe";
#endif

// The system's temporary folder, without a trailing separator.
std::wstring SystemTempFolder();

// A fresh folder under %TEMP%, removed with its content at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::wstring& path() const { return path_; }
    std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }

private:
    std::wstring path_;
};

void RemoveTree(const std::wstring& path);

// Writes bytes (UTF-8 text as given) to a file, creating its folders.
void WriteFileBytes(const std::wstring& path, const std::string& bytes);
std::string ReadFileBytes(const std::wstring& path);
// Reads a UTF-16LE file (no byte-order mark) as text.
std::wstring ReadUtf16File(const std::wstring& path);
bool FileExists(const std::wstring& path);
// True when a file or folder matches `pattern` (FindFirstFile wildcards).
bool AnyFileMatches(const std::wstring& pattern);

// The lines of a text that ends each with CR LF; text after the last CR LF is
// left out, and `lastEnded` tells whether there was any.
std::vector<std::wstring> SplitCrLfLines(const std::wstring& text, bool* lastEnded = nullptr);

// The messages of a host log (UTF-16LE, CR LF lines), each without its
// "[time pid=...] " prefix; a line still being written is left out, a missing
// file gives none.
std::vector<std::wstring> ReadLogMessages(const std::wstring& path);

// An in-memory log for code that takes a printf-style log function (`LogFn`):
// `Write` formats one line and keeps it. A plain function pointer carries no
// context, so there is one such log per program; a test clears it first.
class MemoryLog {
public:
    static void Write(const wchar_t* format, ...);
    static std::vector<std::wstring>& Lines();
    static void Clear() { Lines().clear(); }
};

// Sets (or, with nullptr, removes) an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(const wchar_t* name, const wchar_t* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::wstring name_;
    std::wstring old_;
    bool hadOld_ = false;
};

// `ini` with [Speed] KeepHostSeconds=0 added, so that hosts started under it
// end with their lister window, as the tests of a host's life expect, unless
// it sets KeepHostSeconds itself. The key goes into the first [Speed] there
// is: the profile reader looks for a key in the first section of its name
// only.
std::string EndingHostWithItsLister(std::string ini);

// The host's settings for the scope: a Folvane.ini in a folder of its own
// whose [Logging] section sends the log to `logPath`, `extraIni` after it, and
// APPDATA pointing at that folder, so a host started from here reads it. A
// lister's host ends with it ([Speed] KeepHostSeconds=0) unless `extraIni`
// sets KeepHostSeconds.
class HostSettings {
public:
    explicit HostSettings(const std::wstring& logPath, const std::string& extraIni = "");
    HostSettings(const HostSettings&) = delete;
    HostSettings& operator=(const HostSettings&) = delete;

private:
    TempDir appdata_;
    ScopedEnv env_;
};

// Keys created under a root, deleted (with their subkeys) at the end.
class ScopedRegistry {
public:
    explicit ScopedRegistry(HKEY root = HKEY_CLASSES_ROOT) : root_(root) {}
    ~ScopedRegistry();
    ScopedRegistry(const ScopedRegistry&) = delete;
    ScopedRegistry& operator=(const ScopedRegistry&) = delete;
    // Creates the key; sets its default value when `value` is given.
    void SetDefault(const std::wstring& key, const wchar_t* value = nullptr, DWORD type = REG_SZ);
    void SetValue(const std::wstring& key, const wchar_t* name, const wchar_t* value, DWORD type = REG_SZ);
    void SetDword(const std::wstring& key, const wchar_t* name, DWORD value);
    void CreateKey(const std::wstring& key);

private:
    void Remember(const std::wstring& key);
    HKEY root_;
    std::vector<std::wstring> created_;
};

// True when the program runs under Wine rather than on Windows.
bool UnderWine();

// Directory of the running test program.
std::wstring ProgramDirectory();

// Starts a command line without a console window; whether it started.
// `process` and `pid` receive the process and its id (under Wine a Unix
// program gives neither).
bool StartProcess(const std::wstring& commandLine, UniqueHandle* process = nullptr, DWORD* pid = nullptr);

// Runs a command line, waits up to `timeoutMs`; returns the exit code, or
// -1 when it could not start or did not finish in time (it is then killed).
int RunProcess(const std::wstring& commandLine, DWORD timeoutMs);

// Waits up to `ms` for a handle while dispatching this thread's messages (a
// host's window living in one of ours sends it messages); whether it was
// signalled. PumpMessages only dispatches, for `ms`.
bool PumpWait(HANDLE handle, DWORD ms);
void PumpMessages(DWORD ms);
// Waits up to `ms` for a client on an overlapped server pipe, dispatching
// messages meanwhile; a wait that runs out is cancelled. Whether one came.
bool ConnectPipePumping(HANDLE pipe, DWORD ms);

// Under Wine: the Unix path of a Windows path (empty elsewhere), and a Unix
// program of the Wine host started from here. The program's end is not
// observable, so callers poll for its effect.
std::string UnixPathOf(const std::wstring& path);
bool StartUnixProgram(const std::string& commandLine);
// Polls `done` about every 10 ms for up to `limitMs` of wall-clock time,
// dispatching this thread's messages meanwhile (windows of the test may live
// on it); whether it became true. The one way tests wait for a condition.
template <typename Done>
bool PollUntil(Done done, DWORD limitMs = 5000) {
    const ULONGLONG end = ::GetTickCount64() + limitMs;
    for (;;) {
        if (done()) return true;
        if (::GetTickCount64() >= end) return done();
        PumpMessages(10);
    }
}

}  // namespace folvane::test
