#include "tests/plugin/plugin_rig.h"

#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "shared/channel.h"
#include "tests/win/support/quoted.h"

namespace folvane::test {

namespace {

constexpr const wchar_t* kHandlerKey = L"\\shellex\\{8895B1C6-B41F-4C1C-A562-0D564250836F}";
constexpr const wchar_t* kSomeClsid = L"{F0F0F0F0-0000-4000-8000-00000000F01D}";
constexpr const wchar_t* kParentClass = L"FolvanePluginTestParent";

// Null covers two cases the constructor tells apart: RealHost copies the real host instead, while
// None leaves no host file beside the plug-in.
const wchar_t* StandinProgram(Standin standin) {
    switch (standin) {
        case Standin::ExitAtOnce: return L"standin_exit_at_once.exe";
        case Standin::NeverConnects: return L"standin_never_connects.exe";
        case Standin::IgnoresClose: return L"standin_ignores_close.exe";
        case Standin::Recorder: return L"standin_recorder.exe";
        case Standin::IntruderFirst: return L"standin_intruder_first.exe";
        case Standin::None:
        case Standin::RealHost: break;
    }
    return nullptr;
}

// Returns the value after `key=`, or an empty string if the key is absent. With fields `code=5
// x=1` and key `code`, `at` is 0, `value` is 5 and the next space is at 6, so one character, `5`,
// is returned. A value that opens with a quote goes to UnquoteBytes instead, since it may contain
// spaces.
std::string FieldAfter(const std::string& fields, const std::string& key) {
    const std::size_t at = fields.find(key + "=");
    if (at == std::string::npos) return {};
    const std::size_t value = at + key.size() + 1;
    if (value < fields.size() && fields[value] == '"') return UnquoteBytes(fields, value, nullptr);
    const std::size_t space = fields.find(' ', value);
    return fields.substr(value, space == std::string::npos ? std::string::npos : space - value);
}

}  // namespace

std::string Narrow(const std::wstring& text) { return ToUtf8(text); }
std::wstring Wide(const std::string& text) { return FromUtf8(text); }

// ---- HostWatcher ----------------------------------------------------------

HostWatcher::HostWatcher() : thread_([this] { Poll(); }) {}

HostWatcher::~HostWatcher() {
    stop_ = true;
    // The join comes first because Poll appends to handles_; afterwards the loop below can walk it
    // without the lock.
    thread_.join();
    // Nothing a test started may outlive it.
    for (UniqueHandle& h : handles_) {
        // A zero wait that times out means the process is still running; one that has already
        // ended keeps its own exit code.
        if (::WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT) ::TerminateProcess(h.get(), 99);
    }
}

// Runs on thread_, the last member declared, so the lock, both vectors and the stop flag exist
// before the first pass.
void HostWatcher::Poll() {
    const DWORD self = ::GetCurrentProcessId();
    while (!stop_) {
        UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        if (snapshot && snapshot.get() != INVALID_HANDLE_VALUE) {
            PROCESSENTRY32W entry{};
            // Process32FirstW fails unless dwSize is set beforehand.
            entry.dwSize = sizeof entry;
            for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
                 more = ::Process32NextW(snapshot.get(), &entry)) {
                if (entry.th32ParentProcessID != self || _wcsicmp(entry.szExeFile, kHostFile) != 0) continue;
                std::lock_guard<std::mutex> lock(lock_);
                bool known = false;
                // Comparing pids is enough: Windows does not reuse a process id while a handle to
                // that process is open, and handles_ keeps one for each entry.
                for (DWORD pid : pids_) known = known || pid == entry.th32ProcessID;
                if (known) continue;
                // SYNCHRONIZE serves the waits, the query right serves GetExitCodeProcess, and
                // PROCESS_TERMINATE serves the destructor.
                HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE,
                                               FALSE, entry.th32ProcessID);
                // The pid is not recorded on failure, so the next pass tries again.
                if (process == nullptr) continue;
                // pids_ and handles_ grow together under the lock; Hosts() pairs them by index.
                pids_.push_back(entry.th32ProcessID);
                handles_.emplace_back(process);
            }
        }
        ::Sleep(5);
    }
}

std::vector<HostWatcher::Host> HostWatcher::Hosts() {
    std::lock_guard<std::mutex> lock(lock_);
    std::vector<Host> hosts;
    for (std::size_t i = 0; i < pids_.size(); ++i) hosts.push_back({pids_[i], handles_[i].get()});
    return hosts;
}

int HostWatcher::ExitCode(HANDLE process, DWORD timeoutMs) {
    // Waiting first keeps STILL_ACTIVE from being read as the exit code of a running process.
    if (::WaitForSingleObject(process, timeoutMs) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    if (!::GetExitCodeProcess(process, &code)) return -1;
    return static_cast<int>(code);
}

// ---- PluginRig ------------------------------------------------------------

PluginRig::PluginRig(Standin standin) : env_(L"APPDATA", appdata_.path().c_str()) {
    // Only this test's extension is accepted; nothing is read from an INI.
    registry_.SetDefault(std::wstring(kAcceptedExtension) + kHandlerKey, kSomeClsid);

    const std::wstring bin = BinDirectory();
    ::CopyFileW((bin + L"\\" + kPluginFile).c_str(), PluginPath().c_str(), FALSE);
    if (const wchar_t* program = StandinProgram(standin)) {
        ::CopyFileW((bin + L"\\standin_hosts\\" + program).c_str(), (dir_ / kHostFile).c_str(), FALSE);
        WriteSettings("[Speed]\r\nKeepHostSeconds=0\r\n");
    } else if (standin == Standin::RealHost) {
        ::CopyFileW((bin + L"\\" + kHostFile).c_str(), (dir_ / kHostFile).c_str(), FALSE);
    }

    WNDCLASSW wc{};
    wc.lpfnWndProc = &::DefWindowProcW;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = kParentClass;
    ::RegisterClassW(&wc);  // once per process; later calls fail harmlessly

    module_.reset(::LoadLibraryW(PluginPath().c_str()));
    // A failed load does not throw; tests see it through loaded(), as they do when Bind returns
    // anything but kCount.
    if (!module_) return;
    if (Bind(module_.get()) != kCount) module_.reset();
}

PluginRig::~PluginRig() {
    if (module_) {
        // Calls the export directly, because Close() would erase from open_ during this loop. A
        // window may already have gone with its parent, hence the IsWindow check.
        for (HWND window : open_)
            if (::IsWindow(window)) close(window);
    }
    Unload();
    parents_.clear();
}

HWND PluginRig::NewParent(int w, int h) {
    // Grown from the client size to the outer size; left and top turn negative, so the width is
    // right minus left.
    RECT r{0, 0, w, h};
    ::AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, FALSE, 0);
    HWND window =
        ::CreateWindowExW(0, kParentClass, L"lister", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, r.right - r.left,
                          r.bottom - r.top, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    parents_.emplace_back(window);
    return window;
}

std::vector<HWND> PluginRig::Children(HWND parent) {
    std::vector<HWND> children;
    for (HWND c = ::GetWindow(parent, GW_CHILD); c != nullptr; c = ::GetWindow(c, GW_HWNDNEXT)) children.push_back(c);
    return children;
}

HWND PluginRig::LoadW(HWND parent, const std::wstring& path) {
    // The export takes a mutable pointer, so it gets a copy that lives only for this call.
    std::wstring copy = path;
    HWND window = loadW(parent, copy.data(), 0);
    if (window != nullptr) open_.push_back(window);
    return window;
}

int PluginRig::NextW(HWND parent, HWND list, const std::wstring& path) {
    std::wstring copy = path;
    return nextW(parent, list, copy.data(), 0);
}

void PluginRig::Close(HWND list) {
    close(list);
    std::erase(open_, list);
}

void PluginRig::Unload() {
    // The close export cannot be called once the DLL is released, so the list of windows still to
    // close is dropped with it.
    module_.reset();
    open_.clear();
}

void PluginRig::WriteSettings(const std::string& ini) { WriteFileBytes(SettingsPath(), ini); }

std::vector<HostEvent> PluginRig::Events() const {
    std::vector<HostEvent> events;
    std::istringstream lines(ReadFileBytes(dir_ / L"standin-record.txt"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        HostEvent e;
        // For `120 77 exit code=5` this reads tick 120, pid 77 and event `exit`; the rest, less
        // its leading space, becomes `code=5` and gives exitCode 5.
        words >> e.tick >> e.pid >> e.event;
        std::getline(words, e.fields);
        if (!e.fields.empty() && e.fields[0] == ' ') e.fields.erase(0, 1);
        if (e.event == "message") e.text = FromUtf8(FieldAfter(e.fields, "text"));
        if (e.event == "start") {
            e.pipe = FromUtf8(FieldAfter(e.fields, "pipe"));
            e.cwd = FromUtf8(FieldAfter(e.fields, "cwd"));
            e.hwnd = std::atoll(FieldAfter(e.fields, "hwnd").c_str());
        }
        if (e.event == "exit") e.exitCode = std::atoi(FieldAfter(e.fields, "code").c_str());
        events.push_back(e);
    }
    return events;
}

std::vector<HostEvent> PluginRig::Messages() const {
    std::vector<HostEvent> messages;
    for (const HostEvent& e : Events())
        if (e.event == "message") messages.push_back(e);
    return messages;
}

// ---- StepDeadline ------------------------------------------------------------

namespace {

// Unlike HostWatcher, this takes direct children of any image name and opens them afresh, so it
// needs no rig.
void EndChildProcesses() {
    UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot || snapshot.get() == INVALID_HANDLE_VALUE) return;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ParentProcessID != ::GetCurrentProcessId()) continue;
        UniqueHandle child(::OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID));
        if (child) ::TerminateProcess(child.get(), 99);
    }
}

// Each test under a deadline of its own: a hang names the test.
class TestDeadlines : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { running_ = std::make_unique<StepDeadline>("the test", kTestLimitMs); }
    void OnTestEnd(const ::testing::TestInfo&) override { running_.reset(); }
    std::unique_ptr<StepDeadline> running_;
};

class TestDeadlineEnvironment : public ::testing::Environment {
    void SetUp() override { ::testing::UnitTest::GetInstance()->listeners().Append(new TestDeadlines); }
};

// The variable exists for its initializer, which registers the environment before main runs; gtest
// owns both the environment and the listener.
[[maybe_unused]] ::testing::Environment* const g_testDeadlines =
    ::testing::AddGlobalTestEnvironment(new TestDeadlineEnvironment);

}  // namespace

// Only the pointer `step` is kept, so the text must outlive this object. Without the event no
// thread starts, and the step runs unbounded.
StepDeadline::StepDeadline(const char* step, DWORD limitMs)
    : step_(step), limitMs_(limitMs), done_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if (done_) thread_.reset(::CreateThread(nullptr, 0, &StepDeadline::Watch, this, 0, nullptr));
}

// Watch reads this object's members, so the destructor waits for the thread before they go away.
StepDeadline::~StepDeadline() {
    if (!thread_) return;
    ::SetEvent(done_.get());
    ::WaitForSingleObject(thread_.get(), 10000);  // it returns at once once told
}

DWORD WINAPI StepDeadline::Watch(void* self) {
    const auto* deadline = static_cast<StepDeadline*>(self);
    // Only a real time-out goes on; a signalled event or a failed wait ends the thread quietly.
    if (::WaitForSingleObject(deadline->done_.get(), deadline->limitMs_) != WAIT_TIMEOUT) return 0;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::fprintf(stderr, "\nHUNG: %s did not end within %lu ms (test %s.%s); ending the program and its hosts\n",
                 deadline->step_, deadline->limitMs_, test ? test->test_suite_name() : "-", test ? test->name() : "-");
    // TerminateProcess does not flush C streams, so buffered output would be lost without these
    // calls.
    std::fflush(stderr);
    std::fflush(stdout);
    EndChildProcesses();
    ::TerminateProcess(::GetCurrentProcess(), 3);
    return 0;
}

void JoinWithin(std::thread& thread, DWORD limitMs, const char* step) {
    // Destroyed after join() returns, which is what calls the deadline off.
    const StepDeadline deadline(step, limitMs);
    thread.join();
}

// ---- helpers ---------------------------------------------------------------

void Pump(DWORD ms) {
    // With ms 20 from tick 1000 the deadline is 1020; a message at 1005 is dispatched and the next
    // wait is 15 ms. The queue is drained at least once, even for 0.
    const ULONGLONG deadline = ::GetTickCount64() + ms;
    for (;;) {
        MSG msg{};
        // Emptied before each wait, as MsgWaitForMultipleObjects does not wake for messages an
        // earlier peek has already seen.
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        const ULONGLONG now = ::GetTickCount64();
        if (now >= deadline) return;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now), QS_ALLINPUT);
    }
}

// The result can hold fewer messages than `count` after a time-out, or more if several arrived
// between reads.
std::vector<HostEvent> AwaitMessages(const PluginRig& rig, std::size_t count, DWORD timeoutMs) {
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    std::vector<HostEvent> messages = rig.Messages();
    while (messages.size() < count && ::GetTickCount64() < deadline) {
        Pump(20);
        messages = rig.Messages();
    }
    return messages;
}

TwoListers ShowTwoFiles(PluginRig& rig) {
    TwoListers listers;
    listers.parentA = rig.NewParent();
    listers.parentB = rig.NewParent();
    listers.a = rig.LoadW(listers.parentA, rig.File(L"a"));
    listers.b = rig.LoadW(listers.parentB, rig.File(L"b"));
    return listers;
}

void PokeAndDestroy(const TwoListers& listers, DWORD pumpMs) {
    ::MoveWindow(listers.a, 0, 0, 50, 50, TRUE);
    ::InvalidateRect(listers.b, nullptr, TRUE);
    // InvalidateRect only marks the area; the paint and timer messages reach the windows through
    // this pump.
    Pump(pumpMs);
    ::DestroyWindow(listers.parentA);
    ::DestroyWindow(listers.parentB);
}

// Success means it really connected as a client, and the handle closes on return. Errors other
// than the two not-found codes, such as ERROR_PIPE_BUSY, count as existing.
bool PipeExists(const std::wstring& name) {
    UniqueFile client(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (client) return true;
    const DWORD error = ::GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

}  // namespace folvane::test
