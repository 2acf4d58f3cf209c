// A file manager's side of the plug-in for tests: loads a private copy of the
// real plug-in DLL next to a stand-in host, gives it parent windows, watches
// the host processes it starts and reads what the stand-in recorded.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shared/win/handles.h"
#include "tests/win/support/bench_driver.h"
#include "tests/win/support/lister_exports.h"
#include "tests/win/support/test_support.h"

namespace folvane::test {

// The stand-in host programs (tests/fixtures/standin_hosts), or the real
// host (RealHost). The stand-ins play hosts that predate parking: their rig
// starts with KeepHostSeconds=0 in Folvane.ini.
enum class Standin { None, ExitAtOnce, NeverConnects, IgnoresClose, Recorder, IntruderFirst, RealHost };

// Test extension with a registered preview-handler key.
inline constexpr const wchar_t* kAcceptedExtension = L".folvplugtest";

// One line of a stand-in's record.
struct HostEvent {
    std::uint64_t tick = 0;
    DWORD pid = 0;
    std::string event;      // start, connected, message, channel-ended, exit
    std::string fields;     // the rest of the line
    std::wstring text;      // message: the decoded message text
    std::wstring pipe;      // start: the pipe name
    std::wstring cwd;       // start: the host's current directory
    std::int64_t hwnd = 0;  // start: the --hwnd value
    int exitCode = -1;      // exit: the code
};

// Host processes started by this process, found by their parent process id.
class HostWatcher {
public:
    HostWatcher();
    ~HostWatcher();
    HostWatcher(const HostWatcher&) = delete;
    HostWatcher& operator=(const HostWatcher&) = delete;

    struct Host {
        DWORD pid = 0;
        HANDLE process = nullptr;  // owned by the watcher
    };
    std::vector<Host> Hosts();
    // Waits up to `timeoutMs` for the host to end; its exit code, or -1.
    static int ExitCode(HANDLE process, DWORD timeoutMs);

private:
    void Poll();
    std::mutex lock_;
    std::vector<DWORD> pids_;
    std::vector<UniqueHandle> handles_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The plug-in loaded as a file manager loads it; its exports are this rig's.
class PluginRig : public ListerExports {
public:
    explicit PluginRig(Standin standin);
    ~PluginRig();
    PluginRig(const PluginRig&) = delete;
    PluginRig& operator=(const PluginRig&) = delete;

    bool loaded() const { return module_.valid(); }
    const std::wstring& dir() const { return dir_.path(); }
    std::wstring PluginPath() const { return dir_ / kPluginFile; }
    // A file path with the accepted extension (the file need not exist).
    std::wstring File(const std::wstring& stem) const { return dir_ / (stem + kAcceptedExtension); }

    // An invisible top-level window with a client area of w x h.
    HWND NewParent(int w = 640, int h = 480);
    static std::vector<HWND> Children(HWND parent);

    HWND LoadW(HWND parent, const std::wstring& path);
    HWND LoadNullW(HWND parent) { return loadW(parent, nullptr, 0); }
    HWND Load(HWND parent, const char* path) { return load(parent, const_cast<char*>(path), 0); }
    int NextW(HWND parent, HWND list, const std::wstring& path);
    int Next(HWND parent, HWND list, const char* path) { return next(parent, list, const_cast<char*>(path), 0); }
    void Close(HWND list);
    void Unload();

    // Replaces %APPDATA%\VORNHAL\Folvane.ini, the one the plug-in and its
    // hosts read.
    void WriteSettings(const std::string& ini);
    std::wstring SettingsPath() const { return appdata_ / L"VORNHAL\\Folvane.ini"; }

    std::vector<HostEvent> Events() const;
    std::vector<HostEvent> Messages() const;  // "message" events only
    std::vector<HostWatcher::Host> Hosts() { return watcher_.Hosts(); }

private:
    TempDir dir_;
    TempDir appdata_;
    ScopedEnv env_;
    ScopedRegistry registry_;
    HostWatcher watcher_;
    UniqueModule module_;
    std::vector<HWND> open_;  // plug-in windows not yet closed
    std::vector<UniqueWindow> parents_;
};

// A step that may block in the plug-in or in another thread (a join, an
// export call) and that nothing else bounds: if it has not ended within
// `limitMs`, the program is ended on the spot with the running test and the
// step named on stderr, rather than hang until the runner's time-out says
// nothing of where; the processes it started are ended first, so none is
// left orphaned. Every test runs under one of these too (kTestLimitMs).
class StepDeadline {
public:
    StepDeadline(const char* step, DWORD limitMs);
    ~StepDeadline();
    StepDeadline(const StepDeadline&) = delete;
    StepDeadline& operator=(const StepDeadline&) = delete;

private:
    static DWORD WINAPI Watch(void* self);
    const char* step_;
    DWORD limitMs_;
    UniqueHandle done_;
    UniqueHandle thread_;
};

// The most one test of this program may take, loaded x86 emulation included.
inline constexpr DWORD kTestLimitMs = 300000;

// Joins `thread` within `limitMs`, or ends the program naming `step`.
void JoinWithin(std::thread& thread, DWORD limitMs, const char* step);

// Keeps this thread's windows alive (timers, cross-process children) for `ms`.
void Pump(DWORD ms);

// Waits, pumping, until the stand-in has recorded `count` messages (or a
// while passed); returns the messages recorded by then.
std::vector<HostEvent> AwaitMessages(const PluginRig& rig, std::size_t count, DWORD timeoutMs = 5000);

// Two lister windows, each with the plug-in's window showing a file of its
// own (File(L"a"), File(L"b")); a null window where the load was declined.
struct TwoListers {
    HWND parentA = nullptr;
    HWND parentB = nullptr;
    HWND a = nullptr;
    HWND b = nullptr;
};
TwoListers ShowTwoFiles(PluginRig& rig);

// After an unload: the plug-in's windows get a size change and a repaint,
// their timers run for `pumpMs`, then the lister windows are destroyed.
void PokeAndDestroy(const TwoListers& listers, DWORD pumpMs);

// True when a pipe of that name exists (open or busy).
bool PipeExists(const std::wstring& name);

std::string Narrow(const std::wstring& text);
std::wstring Wide(const std::string& text);

}  // namespace folvane::test
