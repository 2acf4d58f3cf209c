/*
 * Captures the host's log for a scope and builds a host inside the test process from its real
 * windows and dispatcher. Posted commands go to the dispatcher window on this thread and are
 * handled only while messages are pumped; the replies travel through a real pipe to TakeReplies.
 * The session, the settings and the log are global to the process, so a new host resets what the
 * previous one left, and two cannot be used side by side.
 */
#include "tests/host/host_test_support.h"

#include <atomic>

#include "host/base/call_thread.h"
#include "host/base/call_watch.h"
#include "host/base/log.h"
#include "host/base/messages.h"
#include "host/base/session.h"
#include "host/base/settings.h"
#include "host/base/ui_metrics.h"
#include "host/files/fallback_panel.h"
#include "host/files/long_path.h"
#include "host/full/full_state.h"
#include "host/orchestration/dispatcher.h"
#include "host/orchestration/load_orchestration.h"
#include "host/orchestration/render_window.h"
#include "host/quick/preview_host.h"
#include "shared/channel.h"

namespace folvane::test {

namespace {
constexpr const wchar_t* kDispatcherClass = L"FolvaneHostSta";
std::atomic<unsigned> g_logCounter{0};
}  // namespace

CapturedLog::CapturedLog(const std::wstring& path) : path_(path) {
    if (path_.empty()) {
        path_ = SystemTempFolder() + L"\\folvane-host-log-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                std::to_wstring(g_logCounter++) + L".log";
        ownFile_ = true;
        ::DeleteFileW(path_.c_str());
    }
    // The old log is shut before the settings are replaced. LogStartup is given no path of its
    // own, so Config has to hold the new one before it runs.
    LogShutdown();
    Config() = HostConfig{};
    Config().logPath = path_;
    LogStartup();
}

CapturedLog::~CapturedLog() {
    LogShutdown();
    Config() = HostConfig{};
    if (ownFile_) ::DeleteFileW(path_.c_str());
}

std::vector<std::wstring> CapturedLog::Messages() const { return ReadLogMessages(path_); }

bool CapturedLog::Contains(const std::wstring& message) const {
    for (const std::wstring& line : Messages())
        if (line == message) return true;
    return false;
}

std::vector<std::wstring> CapturedLog::Starting(const std::wstring& prefix) const {
    std::vector<std::wstring> result;
    for (const std::wstring& line : Messages())
        if (line.compare(0, prefix.size(), prefix) == 0) result.push_back(line);
    return result;
}

// Takes the render and dispatcher windows down before the state that refers to them is cleared.
// The pipe handle is merely forgotten, not closed, as its owner is the client_ member of
// InProcessHost.
void ResetSession() {
    HostSession& s = Session();
    DestroyRenderWindowSta();
    if (HWND sta = s.staWindow.exchange(nullptr)) ::DestroyWindow(sta);
    ForgetLoadPaths();
    s.pluginWindow = nullptr;
    s.pipe.store(INVALID_HANDLE_VALUE);
    DestroyWindowAndFont(s.statusLabel, s.statusLabelFont);
    s.closing = false;
    s.closed = false;
    s.parked = false;
    s.adoptWindow.store(nullptr);
    FullModeState() = {};
    Quick() = {};
    FallbackPanelState() = {};
    LoadingState() = {};
    Junctions() = {};
    ResetCallWatch();
}

InProcessHost::InProcessHost() {
    ResetSession();

    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    frame_ = ::CreateWindowExW(0, L"STATIC", L"file manager", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_VISIBLE, 0, 0,
                               640, 480, nullptr, nullptr, instance, nullptr);
    pane_ = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 400, 300, frame_,
                              nullptr, instance, nullptr);
    HostSession& s = Session();
    // CreateRenderWindowSta is given only the instance, so the pane has to be in the session
    // before the call.
    s.pluginWindow = pane_;
    CreateRenderWindowSta(instance);

    // A second host in the same program registers the class again. That call fails, which does no
    // harm, as the class from the first one still serves.
    WNDCLASSW wc{};
    wc.lpfnWndProc = &HostDispatchProc;
    wc.hInstance = instance;
    wc.lpszClassName = kDispatcherClass;
    ::RegisterClassW(&wc);
    s.staWindow = ::CreateWindowExW(0, kDispatcherClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);

    static int counter = 0;
    const std::wstring name =
        L"\\\\.\\pipe\\FolvaneHostTest_" + std::to_wstring(::GetCurrentProcessId()) + L"_" + std::to_wstring(counter++);
    // The server end plays the plug-in and the client end the host: the session gets the client
    // handle for its replies, and TakeReplies reads from the server's. In message mode each reply
    // stays one message.
    server_.reset(::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                     PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 65536, 65536, 0,
                                     nullptr));
    client_.reset(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr));
    s.pipe.store(client_.get());
}

// The session must forget the pipe while client_ still holds it: the members close their handles
// after this body. Destroying the frame takes the pane with it, and the last Pump clears messages
// left on the thread's queue.
InProcessHost::~InProcessHost() {
    ResetSession();
    if (frame_) ::DestroyWindow(frame_);
    Pump(0);
}

void InProcessHost::PostLoad(const std::wstring& path) { PostLoadMessage(Session().staWindow.load(), path); }

void InProcessHost::PostResize(int width, int height) {
    ::PostMessageW(Session().staWindow.load(), WM_HOST_RESIZE, static_cast<WPARAM>(PackResize(width, height)), 0);
}

void InProcessHost::Pump(DWORD ms) {
    const ULONGLONG end = ::GetTickCount64() + ms;
    for (;;) {
        MSG m{};
        while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_QUIT) quitSeen = true;
            ::TranslateMessage(&m);
            ::DispatchMessageW(&m);
        }
        if (::GetTickCount64() >= end) break;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

// WM_TIMER is left out by asking for the messages below it and then for those above it, as
// PeekMessageW takes one range at a time. A deferred load therefore waits, even when its time has
// run out.
void InProcessHost::DispatchQueued() {
    MSG m{};
    while (::PeekMessageW(&m, nullptr, 0, WM_TIMER - 1, PM_REMOVE) ||
           ::PeekMessageW(&m, nullptr, WM_TIMER + 1, ~0u, PM_REMOVE)) {
        if (m.message == WM_QUIT) quitSeen = true;
        ::TranslateMessage(&m);
        ::DispatchMessageW(&m);
    }
}

std::vector<std::wstring> InProcessHost::TakeReplies() {
    std::vector<std::wstring> replies;
    for (;;) {
        DWORD available = 0;
        if (!::PeekNamedPipe(server_.get(), nullptr, 0, nullptr, &available, nullptr) || available == 0) break;
        // The count covers the bytes of all waiting messages, but one read in message mode returns
        // one message. With two "OK\n" replies available is 12, the buffer holds 14 bytes and got
        // comes back as 6.
        std::vector<std::uint8_t> buffer(available + 2);
        OVERLAPPED ov{};
        UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        ov.hEvent = event.get();
        DWORD got = 0;
        if (!::ReadFile(server_.get(), buffer.data(), available, nullptr, &ov) && ::GetLastError() != ERROR_IO_PENDING)
            break;
        if (!::GetOverlappedResult(server_.get(), &ov, &got, TRUE)) break;
        replies.push_back(DecodeMessage(buffer.data(), got));
    }
    return replies;
}

std::vector<std::wstring> InProcessHost::LogLines() const { return log_.Messages(); }

bool InProcessHost::LogHas(const std::wstring& line) const { return log_.Contains(line); }

}  // namespace folvane::test
