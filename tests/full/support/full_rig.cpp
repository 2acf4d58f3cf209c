#include "tests/full/support/full_rig.h"

#include <tlhelp32.h>

#include <cstdint>
#include <set>

#include "host/base/log.h"
#include "host/base/messages.h"
#include "host/base/office_app.h"
#include "host/base/session.h"
#include "host/base/settings.h"
#include "host/base/ui_metrics.h"
#include "host/full/full_state.h"
#include "host/full/office.h"
#include "host/full/office_window.h"

namespace folvane::test {

namespace {

// Under the current user, so no elevation is needed. The rig's destructor deletes the whole key.
const wchar_t kSettingsKey[] = L"Software\\FolvaneTests\\OfficeStandins";

// Serves all the test window classes, but paints only the render window itself: white, with the
// overlay's snapshot on top if there is one. Tests can therefore see on screen what the host left
// in the shared state.
LRESULT CALLBACK PlainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT && window == Session().renderWindow) {
        PAINTSTRUCT ps;
        HDC dc = ::BeginPaint(window, &ps);
        ::FillRect(dc, &ps.rcPaint, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
        const SIZE size = FullModeState().overlay.snapshotSize;
        if (FullModeState().overlay.snapshot) {
            UniqueMemoryDc memory(::CreateCompatibleDC(dc));
            // The previous bitmap is put back before the memory DC goes away, because a bitmap
            // still selected into a DC cannot be deleted or selected into another one.
            const HGDIOBJ old = ::SelectObject(memory.get(), FullModeState().overlay.snapshot.get());
            ::BitBlt(dc, 0, 0, size.cx, size.cy, memory.get(), 0, 0, SRCCOPY);
            ::SelectObject(memory.get(), old);
        }
        ::EndPaint(window, &ps);
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

void RegisterClasses() {
    // Classes last as long as the process while rigs come and go with each test, so a second rig
    // must not register them again.
    static bool done = false;
    if (done) return;
    done = true;
    for (const wchar_t* name :
         {L"FolvaneTestFileManager", L"FolvaneTestPane", L"FolvaneTestRender", L"FolvaneTestOther"}) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = PlainProc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = static_cast<HBRUSH>(::GetStockObject(LTGRAY_BRUSH));
        wc.lpszClassName = name;
        ::RegisterClassExW(&wc);
    }
}

// Stores a string value, creating the key if needed. The byte count includes the terminating zero:
// "detached" has 8 characters and is written as 18 bytes. If the key cannot be opened the value is
// not set and nothing is reported.
void SetSetting(const wchar_t* name, const std::wstring& value) {
    HKEY key = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
}

std::vector<std::wstring> SplitLines(const std::wstring& text, const std::wstring& end) {
    std::vector<std::wstring> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t stop = text.find(end, start);
        // Text after the last line end is dropped, so "a\nb" gives only "a". A journal line that
        // is still being written is thus left for the next read and never parsed in half.
        if (stop == std::wstring::npos) break;
        lines.push_back(text.substr(start, stop - start));
        start = stop + end.size();
    }
    return lines;
}

}  // namespace

// The path is relative to the test program's folder and not to the working directory, so tests may
// be started from anywhere.
std::wstring OfficeStandinPath() {
    const std::wstring relative = ProgramDirectory() + L"\\..\\fixtures\\office_standins\\folvane_office_standin.exe";
    wchar_t full[MAX_PATH] = {};
    ::GetFullPathNameW(relative.c_str(), MAX_PATH, full, nullptr);
    return full;
}

// The path is quoted because it may contain spaces. True means that the program ran and returned
// 0.
bool RegisterOfficeStandins() { return RunProcess(L"\"" + OfficeStandinPath() + L"\" /register", 60000) == 0; }

void UnregisterOfficeStandins() { RunProcess(L"\"" + OfficeStandinPath() + L"\" /unregister", 60000); }

FullRig::FullRig(const std::wstring& behaviour) {
    RegisterClasses();
    journal_ = dir_ / L"journal.txt";
    SetSetting(L"Journal", journal_);
    SetSetting(L"Behaviour", behaviour);

    log_.emplace(dir_ / L"host.log");

    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    fileManager_ = ::CreateWindowExW(0, L"FolvaneTestFileManager", L"File manager", WS_OVERLAPPEDWINDOW, 100, 100, 900,
                                     600, nullptr, nullptr, instance, nullptr);
    // The pane runs past the right edge of the client area, so the overlay
    // has something to clip.
    pane_ = ::CreateWindowExW(0, L"FolvaneTestPane", L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 400, 40, 600, 400,
                              fileManager_, nullptr, instance, nullptr);
    // Fills the pane exactly from its corner, so both have the same rectangle on screen.
    render_ = ::CreateWindowExW(0, L"FolvaneTestRender", L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 600, 400,
                                pane_, nullptr, instance, nullptr);
    modeButton_ = ::CreateWindowExW(0, L"BUTTON", L"\u2192 Quick", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 10, 10, 90,
                                    26, render_, nullptr, instance, nullptr);
    // A top-level window without an owner: it can cover the file manager or take the foreground
    // from it, and it has to be destroyed separately.
    other_ = ::CreateWindowExW(0, L"FolvaneTestOther", L"Another application", WS_OVERLAPPEDWINDOW, 200, 300, 300, 200,
                               nullptr, nullptr, instance, nullptr);
    ::ShowWindow(other_, SW_SHOW);
    ::ShowWindow(fileManager_, SW_SHOW);
    ::UpdateWindow(fileManager_);
    ::SetForegroundWindow(fileManager_);

    // Full mode as it was before instances were kept: a test that keeps one
    // says so.
    Config().keepOfficeSeconds = 0;
    // From here host code that looks up its windows in the session finds the test's own.
    HostSession& s = Session();
    s.pluginWindow = pane_;
    s.renderWindow = render_;
    s.modeButton = modeButton_;
    FullModeState().officeJob.reset(::CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // With this limit Windows ends all processes in the job when its last handle is closed. The
    // destructor relies on that.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(FullModeState().officeJob.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
}

// The order matters: apps are shut down while windows and state still exist, then the job is
// closed, then leftover processes are ended, and only then are state, windows and registry key
// removed.
FullRig::~FullRig() {
    HostSession& s = Session();
    // A kept instance goes as at the host's close.
    Config().keepOfficeSeconds = 0;
    for (OfficeApp app : kOfficeApps) ShutdownOfficeAppSta(app, true);
    FullModeState().officeJob.reset();
    // Stand-ins the job did not hold (a shared PowerPoint, failed loads).
    std::set<unsigned long> pids;
    // A process writes many lines, so the set reduces them to one entry per id. The journal also
    // names processes that the job never held.
    for (const JournalLine& line : Journal()) pids.insert(line.pid);
    for (unsigned long pid : pids) {
        // Three steps for each process: up to 3 s to end by itself, then its windows are closed
        // and it gets 5 s more, and only then is it ended by force.
        if (ProcessEnds(pid, 3000)) continue;
        // Closing its windows ends a stand-in and takes its class registration
        // away; ending it by force would leave that behind.
        CloseWindowsOf(pid);
        if (!ProcessEnds(pid, 5000)) EndProcessById(pid);
    }
    DestroyWindowAndFont(s.statusLabel, s.statusLabelFont);
    // Stopped while the render window still exists, since the timer belongs to it.
    if (render_) ::KillTimer(render_, kOverlayTrackTimer);
    FullModeState() = {};
    // The session forgets the windows before they are destroyed, so neither PlainProc nor the next
    // rig meets a stale handle. Pane, render window and button are descendants of the file manager
    // and go with it.
    s.pluginWindow = nullptr;
    s.renderWindow = nullptr;
    s.modeButton = nullptr;
    ::DestroyWindow(other_);
    ::DestroyWindow(fileManager_);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kSettingsKey);
    // Closed last so that messages written during the shutdown still have a log to go to.
    log_.reset();
}

std::wstring FullRig::Settings(unsigned long pid, const wchar_t* windowClass) const {
    // Counted before asking, so that an earlier report is not taken for the answer: with one
    // already there, the wait is for a second. Lines of all processes are counted, so reports
    // should be requested one at a time.
    const std::size_t before = JournalStartingWith(L"settings ").size();
    ::PostMessageW(StandinWindow(pid, windowClass), kStandinReport, 0, 0);
    if (!WaitUntil([&] { return JournalStartingWith(L"settings ").size() > before; }, 5000)) return L"(none)";
    return JournalStartingWith(L"settings ").back();
}

void FullRig::SetBehaviour(const std::wstring& behaviour) { SetSetting(L"Behaviour", behaviour); }

void FullRig::MarkOnStart(const std::wstring& path) { SetSetting(L"MarkOnStart", path); }

// The content is plain text and not a real Office format; the file only has to exist under the
// wanted name.
std::wstring FullRig::MakeFile(const std::wstring& name) const {
    const std::wstring path = dir_ / name;
    WriteFileBytes(path, "stand-in document\n");
    return path;
}

std::vector<std::wstring> FullRig::LogLines() const { return log_->Messages(); }

std::vector<std::wstring> FullRig::LogLinesStartingWith(const std::wstring& prefix) const {
    std::vector<std::wstring> out;
    // compare() stops at the end of a shorter line, which then simply differs. An empty prefix
    // matches each line.
    for (const std::wstring& line : LogLines())
        if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    return out;
}

// Reads the file again on each call, which is why polling with JournalHas sees new lines. Lines
// that do not have the expected form are skipped.
std::vector<JournalLine> FullRig::Journal() const {
    std::vector<JournalLine> out;
    for (const std::wstring& line : SplitLines(FromUtf8(ReadFileBytes(journal_)), L"\n")) {
        // "pid=N App text"
        if (line.compare(0, 4, L"pid=") != 0) continue;
        const std::size_t space1 = line.find(L' ');
        // If the first space is missing, npos + 1 wraps to 0 and this search finds nothing either;
        // the next line rejects both cases.
        const std::size_t space2 = line.find(L' ', space1 + 1);
        if (space1 == std::wstring::npos || space2 == std::wstring::npos) continue;
        JournalLine j;
        j.pid = std::wcstoul(line.c_str() + 4, nullptr, 10);
        // For "pid=12 Word start x" the spaces are at 6 and 11, which gives 4 characters from
        // position 7, "Word", and "start x" as the text.
        j.app = line.substr(space1 + 1, space2 - space1 - 1);
        j.text = line.substr(space2 + 1);
        out.push_back(j);
    }
    return out;
}

namespace {
bool EndsWith(const std::wstring& text, const std::wstring& end) {
    // The size is tested first because the subtraction would wrap round for a text shorter than
    // the ending.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}
}  // namespace

std::vector<std::wstring> FullRig::Calls(const std::wstring& app, bool callsOnly) const {
    std::vector<std::wstring> out;
    for (const JournalLine& j : Journal()) {
        if (j.app != app) continue;
        // Leaves out lines about a process's life, its windows and released objects, so that a
        // test can compare the sequence of calls alone.
        if (callsOnly && (j.text.compare(0, 6, L"start ") == 0 || j.text.compare(0, 7, L"window ") == 0 ||
                          j.text.compare(0, 4, L"exit") == 0 || EndsWith(j.text, L" released")))
            continue;
        out.push_back(j.text);
    }
    return out;
}

// One entry per start line, in journal order. Processes that have ended since are still included,
// so the size tells how many were started, not how many run.
std::vector<unsigned long> FullRig::Pids(const std::wstring& app) const {
    std::vector<unsigned long> out;
    for (const JournalLine& j : Journal()) {
        if (j.app == app && j.text.compare(0, 6, L"start ") == 0) out.push_back(j.pid);
    }
    return out;
}

std::vector<std::wstring> FullRig::TextsOf(unsigned long pid) const {
    std::vector<std::wstring> out;
    for (const JournalLine& j : Journal())
        if (j.pid == pid) out.push_back(j.text);
    return out;
}

// The whole text must match; use JournalStartingWith for lines with a varying end.
bool FullRig::JournalHas(const std::wstring& text) const {
    for (const JournalLine& j : Journal())
        if (j.text == text) return true;
    return false;
}

std::vector<std::wstring> FullRig::JournalStartingWith(const std::wstring& prefix) const {
    std::vector<std::wstring> out;
    for (const JournalLine& j : Journal())
        if (j.text.compare(0, prefix.size(), prefix) == 0) out.push_back(j.text);
    return out;
}

std::string FullRig::Story(unsigned long pid) const {
    std::wstring story = L"pid=" + std::to_wstring(pid) + L":";
    for (const JournalLine& j : Journal()) {
        if (j.pid == pid) story += L" | " + j.text;
    }
    return ToUtf8(story);
}

// Measured on the render window, which covers the pane. It is the full rectangle in screen
// coordinates, including the part beyond the file manager's client area.
RECT FullRig::PaneRect() const {
    RECT r{};
    ::GetWindowRect(render_, &r);
    return r;
}

// A RECT is laid out as two points, so both corners are converted in one call.
RECT FullRig::ClientRectOnScreen() const {
    RECT r{};
    ::GetClientRect(fileManager_, &r);
    ::MapWindowPoints(fileManager_, HWND_DESKTOP, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

void FullRig::MoveFileManager(int x, int y) {
    ::SetWindowPos(fileManager_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

ManualStandin::ManualStandin(const wchar_t* app, const std::wstring& arguments) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring line = L"\"" + OfficeStandinPath() + L"\" " + app;
    if (!arguments.empty()) line += L" " + arguments;
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant. With no separate program name, the quoted first part says what to run.
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return;
    ::CloseHandle(pi.hThread);
    process_.reset(pi.hProcess);
    pid_ = pi.dwProcessId;
}

// The process handle is held until the end, which keeps Windows from giving the id to another
// process while it is used here.
ManualStandin::~ManualStandin() {
    if (!process_) return;
    CloseWindowsOf(pid_);
    if (!ProcessEnds(pid_, 10000)) ::TerminateProcess(process_.get(), 1);
    ::WaitForSingleObject(process_.get(), 5000);
}

HWND ManualStandin::AwaitWindow(const wchar_t* windowClass) const {
    HWND window = nullptr;
    WaitUntil([&] {
        window = FindOfficeTopLevelWindow(windowClass, nullptr, pid_);
        return window && ::IsWindowVisible(window);
    });
    // The wait's result is not used; the window is checked again instead. A window that was found
    // but never shown gives null, just like none at all.
    return window && ::IsWindowVisible(window) ? window : nullptr;
}

WindowLook WindowLook::Of(HWND window) {
    WindowLook look;
    look.style = ::GetWindowLongPtrW(window, GWL_STYLE);
    look.exStyle = ::GetWindowLongPtrW(window, GWL_EXSTYLE);
    ::GetWindowRect(window, &look.rect);
    look.visible = ::IsWindowVisible(window) != FALSE;
    return look;
}

// Two looks are equal only if styles, position, size and visibility all agree, so a window can be
// compared with itself before and after the host had it.
bool WindowLook::operator==(const WindowLook& other) const {
    return style == other.style && exStyle == other.exStyle && ::EqualRect(&rect, &other.rect) &&
           visible == other.visible;
}

HWND StandinWindow(unsigned long pid, const wchar_t* windowClass) {
    return FindOfficeTopLevelWindow(windowClass, nullptr, pid);
}

bool OutOfEveryScreen(HWND window) {
    RECT rect{};
    // A window that no longer exists does not count as moved away.
    if (!::GetWindowRect(window, &rect)) return false;
    // The virtual screen may start below zero: with a 1920 wide monitor to the left of an equal
    // main one it runs from -1920 to 1920. Hence the origin is added to the width and height.
    const RECT screens{::GetSystemMetrics(SM_XVIRTUALSCREEN), ::GetSystemMetrics(SM_YVIRTUALSCREEN),
                       ::GetSystemMetrics(SM_XVIRTUALSCREEN) + ::GetSystemMetrics(SM_CXVIRTUALSCREEN),
                       ::GetSystemMetrics(SM_YVIRTUALSCREEN) + ::GetSystemMetrics(SM_CYVIRTUALSCREEN)};
    RECT both{};
    return !::IntersectRect(&both, &rect, &screens);
}

bool PostToThreadsOf(unsigned long pid, UINT message) {
    // Empty when the call fails (INVALID_HANDLE_VALUE).
    const UniqueFile snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot) return false;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    bool posted = false;
    for (BOOL more = ::Thread32First(snapshot.get(), &entry); more; more = ::Thread32Next(snapshot.get(), &entry)) {
        // Posting fails for a thread without a message queue, so true means that at least one
        // thread took the message.
        if (entry.th32OwnerProcessID == pid && ::PostThreadMessageW(entry.th32ThreadID, message, 0, 0)) posted = true;
    }
    return posted;
}

void CloseWindowsOf(unsigned long pid) {
    struct CloseAll {
        // A plain function: on x86 the callback must be stdcall, which a lambda is not.
        static BOOL CALLBACK Visit(HWND window, LPARAM target) {
            // Posted and not sent, so a process that has stopped answering cannot block the
            // caller. Only top-level windows are visited.
            if (WindowPid(window) == static_cast<unsigned long>(target)) ::PostMessageW(window, WM_CLOSE, 0, 0);
            return TRUE;
        }
    };
    ::EnumWindows(CloseAll::Visit, static_cast<LPARAM>(pid));
}

bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs) { return PollUntil(done, timeoutMs); }

// Opens the process once and polls that handle, so a reused id cannot mislead the wait. If opening
// fails for another reason, such as denied access, the answer is false.
bool ProcessEnds(unsigned long pid, DWORD timeoutMs) {
    if (pid == 0) return false;  // no process was found to begin with
    UniqueHandle process(::OpenProcess(SYNCHRONIZE, FALSE, pid));
    // Only an id that names no process any more means it is gone.
    if (!process) return ::GetLastError() == ERROR_INVALID_PARAMETER;
    return WaitUntil([&] { return ::WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0; }, timeoutMs);
}

bool ProcessAlive(unsigned long pid) {
    UniqueHandle process(::OpenProcess(SYNCHRONIZE, FALSE, pid));
    // Being able to open a process is not enough: its object stays after exit while someone holds
    // a handle. A wait that times out shows that it still runs.
    return process && ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

void EndProcessById(unsigned long pid) {
    // SYNCHRONIZE is requested as well because termination only begins with the call, and the wait
    // for its completion needs that right.
    UniqueHandle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
    if (!process) return;
    ::TerminateProcess(process.get(), 1);
    ::WaitForSingleObject(process.get(), 5000);
}

unsigned long WindowPid(HWND window) {
    // Remains 0 when the handle names no window.
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    return pid;
}

bool SameWindow(HWND a, HWND b) {
    // A handle in a short or sign-extended form names the same window as its
    // full form, so raw values may differ. Whether two handles name one
    // window is asked of the system itself: a property set through one is
    // read back through the other.
    if (!a || !b || !::IsWindow(a) || !::IsWindow(b)) return false;
    constexpr const wchar_t* kProbe = L"FolvaneSameWindowProbe";
    // Must not be null, since GetPropW returns null when a window has no such property.
    const HANDLE marker = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x5A3E));
    // If the property cannot be set the answer is false, so false can also mean that the question
    // could not be settled.
    if (!::SetPropW(a, kProbe, marker)) return false;
    const bool same = ::GetPropW(b, kProbe) == marker;
    ::RemovePropW(a, kProbe);
    return same;
}

}  // namespace folvane::test
