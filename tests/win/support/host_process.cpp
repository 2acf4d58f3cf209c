/*
 * Builds the window and pipe a host expects, starts the host on them, talks to it in messages and
 * reads its log back from disk. The constructor prepares the folder, settings, pane and pipe
 * before a process exists, so StartAndConnect only has to pass the handle and pipe name and wait.
 * Waits for the host go through message-dispatching helpers, because the pane belongs to this
 * thread.
 */
#include "tests/win/support/host_process.h"

#include <algorithm>
#include <cstdint>

#include "shared/channel.h"
#include "shared/win/overlapped_io.h"

namespace folvane::test {

std::wstring HostProgramPath() { return ProgramDirectory() + L"\\..\\..\\bin\\" + kHostFile; }

// The log path lies in dir_, and settings_ writes that path into the ini, so the three members
// must be initialised in this order.
HostProcess::HostProcess(const std::string& extraIni, DWORD replyBufferBytes)
    : log_(dir_ / L"log\\host.log"), settings_(log_, extraIni) {
    frame_.reset(::CreateWindowExW(0, L"STATIC", L"bench", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_VISIBLE, 0, 0,
                                   500, 400, nullptr, nullptr, nullptr, nullptr));
    // A child of frame_, so destroying the frame destroys it too; pane_ itself owns nothing.
    pane_ = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 10, 10, 320, 240,
                              frame_.get(), nullptr, nullptr, nullptr);
    static unsigned counter = 0;
    pipeName_ = FormatPipeName(::GetCurrentProcessId(), 1000 + counter++);
    pipe_.reset(::CreateNamedPipeW(pipeName_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, kPipeBufferBytes,
                                   replyBufferBytes, 0, nullptr));
}

HostProcess::~HostProcess() { Stop(); }

bool HostProcess::Start(const std::wstring& arguments) {
    return StartProcess(L"\"" + HostProgramPath() + L"\" " + arguments, &process_, &pid_);
}

bool HostProcess::StartAndConnect() {
    if (!pipe_) return false;
    if (!Start(L"--hwnd " + std::to_wstring(reinterpret_cast<std::uintptr_t>(pane_)) + L" --pipe \"" + pipeName_ +
               L"\""))
        return false;
    return ConnectPipePumping(pipe_.get(), 20000);
}

DWORD HostProcess::Stop() {
    // Makes a second call harmless, such as the destructor's after an explicit Stop: it returns
    // the stored code and sends nothing.
    if (!process_) return exitCode_;
    if (pipe_) WriteTextMessage(pipe_.get(), L"CLOSE\n", 3000);
    if (PumpWait(process_.get(), 5000)) {
        ::GetExitCodeProcess(process_.get(), &exitCode_);
    } else {
        ::TerminateProcess(process_.get(), 1);
        ::WaitForSingleObject(process_.get(), 5000);
    }
    process_.reset();
    return exitCode_;
}

bool HostProcess::Send(const std::wstring& text) { return WriteTextMessage(pipe_.get(), text.c_str(), 3000); }

bool HostProcess::SendBytes(const void* bytes, DWORD count) {
    return WriteMessageOverlapped(pipe_.get(), bytes, count, 3000);
}

void HostProcess::ClosePipe() { pipe_.reset(); }

std::wstring HostProcess::Reply(DWORD ms) {
    const ULONGLONG end = ::GetTickCount64() + ms;
    while (::GetTickCount64() < end) {
        DWORD available = 0;
        if (!::PeekNamedPipe(pipe_.get(), nullptr, 0, nullptr, &available, nullptr)) return L"";
        if (available > 0) {
            // The size covers all queued messages, but message read mode returns one at a time:
            // with 20 and 30 bytes waiting, the buffer holds 50, this read gets 20 and the next
            // call gets the rest.
            std::vector<std::uint8_t> buffer(available);
            DWORD got = 0, error = 0;
            if (!ReadMessageOverlapped(pipe_.get(), buffer.data(), available, &got, &error)) return L"";
            return DecodeMessage(buffer.data(), got);
        }
        PumpMessages(10);
    }
    return L"";
}

std::wstring HostProcess::Load(const std::wstring& path) {
    if (!Send(FormatLoadCommand(path))) return L"";
    return Reply(30000);
}

int HostProcess::WaitExit(DWORD ms) {
    if (!PumpWait(process_.get(), ms)) return -1;
    DWORD code = 0;
    ::GetExitCodeProcess(process_.get(), &code);
    // With the handle gone, a later Stop sends no CLOSE.
    process_.reset();
    return static_cast<int>(code);
}

std::vector<std::wstring> HostProcess::Log() const { return ReadLogMessages(log_); }

bool HostProcess::LogHas(const std::wstring& line) const {
    const auto lines = Log();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool HostProcess::WaitForLogLine(const std::wstring& line, DWORD ms) {
    return PollUntil([&] { return LogHas(line); }, ms);
}

}  // namespace folvane::test
