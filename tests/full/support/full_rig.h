// A file manager window with a pane and a render window, the Office
// stand-ins registered, a job, a log and a journal: what full mode needs
// around it in one process.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shared/win/handles.h"
#include "tests/host/host_test_support.h"
#include "tests/win/support/test_support.h"

namespace folvane::test {

// Messages the stand-in window understands.
inline constexpr UINT kStandinDestroySelf = WM_APP + 1;
inline constexpr UINT kStandinHideSelf = WM_APP + 2;
inline constexpr UINT kStandinPersonOpens = WM_APP + 6;  // a person opens an unsaved document of their own
inline constexpr UINT kStandinHang = WM_APP + 7;         // wParam: milliseconds without answering
inline constexpr UINT kStandinDialog = WM_APP + 8;       // wParam 1: a dialog opens, 0: it closes
inline constexpr UINT kStandinReport = WM_APP + 9;       // journals its application-wide settings
// Its window comes onto the screen with its frame, as Office brings itself
// forward for a person who opens a document in it.
inline constexpr UINT kStandinComeForward = WM_APP + 10;

struct JournalLine {
    unsigned long pid = 0;
    std::wstring app;   // "Word", "Excel", "PowerPoint"
    std::wstring text;  // e.g. "Application.Visible put BOOL(-1)"
};

// Registers the stand-ins in the (Wine) prefix; false when that failed.
bool RegisterOfficeStandins();
void UnregisterOfficeStandins();
std::wstring OfficeStandinPath();

class FullRig {
public:
    // `behaviour`: comma-separated stand-in switches, read at their start.
    explicit FullRig(const std::wstring& behaviour = L"");
    ~FullRig();
    FullRig(const FullRig&) = delete;
    FullRig& operator=(const FullRig&) = delete;

    void SetBehaviour(const std::wstring& behaviour);
    // The next stand-in to start gives `path` an Internet-zone mark first.
    void MarkOnStart(const std::wstring& path);

    HWND fileManager() const { return fileManager_; }
    HWND pane() const { return pane_; }
    HWND render() const { return render_; }
    HWND modeButton() const { return modeButton_; }
    HWND otherApp() const { return other_; }
    const TempDir& dir() const { return dir_; }

    // A file in the rig's folder (its content does not matter to the stand-ins).
    std::wstring MakeFile(const std::wstring& name) const;

    // Messages of the log after the "[time pid=N] " prefix.
    std::vector<std::wstring> LogLines() const;
    // Log lines that start with `prefix`.
    std::vector<std::wstring> LogLinesStartingWith(const std::wstring& prefix) const;
    std::vector<JournalLine> Journal() const;
    // Journal texts of one application, lifecycle lines ("start", "window ...",
    // "exit", "Application released", "Documents released") left out when
    // `callsOnly`.
    std::vector<std::wstring> Calls(const std::wstring& app, bool callsOnly = true) const;
    std::vector<unsigned long> Pids(const std::wstring& app) const;
    // Every journal text of process `pid`, lifecycle lines included.
    std::vector<std::wstring> TextsOf(unsigned long pid) const;
    // Whether any process journalled `text` (whole line after the application).
    bool JournalHas(const std::wstring& text) const;
    // Journal texts of any process that start with `prefix`.
    std::vector<std::wstring> JournalStartingWith(const std::wstring& prefix) const;
    // Everything process `pid` wrote to the journal, for a failure message.
    std::string Story(unsigned long pid) const;
    // The settings line the stand-in `pid` journals on request ("(none)" when
    // it does not answer).
    std::wstring Settings(unsigned long pid, const wchar_t* windowClass) const;

    RECT PaneRect() const;
    // The file manager's client area in screen coordinates.
    RECT ClientRectOnScreen() const;
    void MoveFileManager(int x, int y);

private:
    TempDir dir_;
    std::wstring journal_;
    std::optional<CapturedLog> log_;
    HWND fileManager_ = nullptr;
    HWND pane_ = nullptr;
    HWND render_ = nullptr;
    HWND modeButton_ = nullptr;
    HWND other_ = nullptr;
};

// A stand-in started the way a person starts the application: its window
// shows at once. `arguments` follow the application's name on its command
// line ("/caption TEXT", "/serve"). Closed like a person would at the end, so
// that its class registration goes too.
class ManualStandin {
public:
    explicit ManualStandin(const wchar_t* app, const std::wstring& arguments = L"");
    ~ManualStandin();
    ManualStandin(const ManualStandin&) = delete;
    ManualStandin& operator=(const ManualStandin&) = delete;

    unsigned long pid() const { return pid_; }
    // Its visible top-level window of `windowClass`, once it shows; null if it never does.
    HWND AwaitWindow(const wchar_t* windowClass) const;

private:
    UniqueHandle process_;
    unsigned long pid_ = 0;
};

// What a person sees of a window, to tell whether anybody changed it.
struct WindowLook {
    LONG_PTR style = 0;
    LONG_PTR exStyle = 0;
    RECT rect{};
    bool visible = false;

    static WindowLook Of(HWND window);
    bool operator==(const WindowLook& other) const;
};

// The top-level window of `windowClass` that process `pid` has, visible or
// not; null when it has none.
HWND StandinWindow(unsigned long pid, const wchar_t* windowClass);

// Whether no part of the window lies on any screen.
bool OutOfEveryScreen(HWND window);

// Posts `message` to every thread of the process, for a stand-in with no
// window left; false when no thread took it.
bool PostToThreadsOf(unsigned long pid, UINT message);

// Posts WM_CLOSE to every top-level window of the process.
void CloseWindowsOf(unsigned long pid);

// Pumps this thread's messages until `done` or `timeoutMs` passes; returns done().
bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs = 15000);
bool ProcessEnds(unsigned long pid, DWORD timeoutMs = 15000);
bool ProcessAlive(unsigned long pid);
void EndProcessById(unsigned long pid);
unsigned long WindowPid(HWND window);
// Same window, whatever short or sign-extended form a handle has.
bool SameWindow(HWND a, HWND b);

}  // namespace folvane::test
