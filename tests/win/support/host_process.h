// FolvaneHost.exe as a black box, with the test playing the plug-in's part: a
// pane in a top-level window, the server end of a pipe, the settings and the
// log in a private folder, and the host process started on them.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "shared/channel.h"
#include "shared/win/handles.h"
#include "tests/win/support/test_support.h"

namespace folvane::test {

// The host program of this build, beside the test programs' folders.
std::wstring HostProgramPath();

class HostProcess {
public:
    // `extraIni`: text added to the Folvane.ini after its [Logging] section;
    // `replyBufferBytes`: the pipe's buffer for what the host writes (a tiny
    // one plays a plug-in that stopped reading).
    explicit HostProcess(const std::string& extraIni = "", DWORD replyBufferBytes = kPipeBufferBytes);
    // Asks a host still running to close, ends it when it does not.
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // Starts the host with `arguments` as its whole command line after the
    // program name.
    bool Start(const std::wstring& arguments);
    // Starts it on this pane and pipe and waits for it to connect.
    bool StartAndConnect();
    // CLOSE, then the process ends (or is ended); its exit code, or
    // STILL_ACTIVE when it had to be ended.
    DWORD Stop();

    bool Send(const std::wstring& text);
    bool SendBytes(const void* bytes, DWORD count);
    void ClosePipe();
    // Next reply, or "" when none comes within `ms`.
    std::wstring Reply(DWORD ms = 5000);
    // Sends LOAD for `path`; the answer, or "" when none came within 30 s.
    std::wstring Load(const std::wstring& path);
    // Exit code, or -1 if still running after `ms`.
    int WaitExit(DWORD ms);

    // Log messages without their prefix, and whether one equals `line` (now,
    // or within `ms` while this thread's messages are dispatched).
    std::vector<std::wstring> Log() const;
    // The log file's whole text, prefixes and line ends included.
    std::wstring LogText() const { return ReadUtf16File(log_); }
    bool LogHas(const std::wstring& line) const;
    bool WaitForLogLine(const std::wstring& line, DWORD ms);

    HWND RenderWindow() const { return ::GetWindow(pane_, GW_CHILD); }
    HWND pane() const { return pane_; }
    const std::wstring& pipeName() const { return pipeName_; }
    const std::wstring& logPath() const { return log_; }
    DWORD pid() const { return pid_; }
    // A path in the fixture's private folder, for the test's files.
    std::wstring operator/(const std::wstring& name) const { return dir_ / name; }

private:
    TempDir dir_;
    std::wstring log_;
    HostSettings settings_;
    UniqueWindow frame_;
    HWND pane_ = nullptr;
    std::wstring pipeName_;
    UniqueFile pipe_;
    UniqueHandle process_;
    DWORD pid_ = 0;
    DWORD exitCode_ = STILL_ACTIVE;
};

}  // namespace folvane::test
