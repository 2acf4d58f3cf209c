#include "plugin/host_launcher.h"

#include <ntsecapi.h>
#include <sddl.h>

#include <cstdint>
#include <vector>

#include "plugin/answer_board.h"
#include "shared/channel.h"
#include "shared/win/config_file.h"
#include "shared/win/overlapped_io.h"

namespace folvane {

namespace {

// Connect outcome. The OVERLAPPED and its event live on the heap: if a
// cancelled connect has not finished within the grace period, the block is
// left alive so that its late completion cannot write into freed memory.
struct PendingConnect {
    OVERLAPPED overlapped{};
    UniqueHandle event;
};

bool WaitForConnect(HANDLE pipe, HANDLE process, DWORD timeoutMs) {
    auto pending = std::make_unique<PendingConnect>();
    pending->event.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!pending->event) return false;
    pending->overlapped.hEvent = pending->event.get();

    if (::ConnectNamedPipe(pipe, &pending->overlapped)) return true;
    const DWORD error = ::GetLastError();
    if (error == ERROR_PIPE_CONNECTED) return true;
    if (error != ERROR_IO_PENDING) return false;

    const HANDLE waits[2] = {pending->event.get(), process};
    const DWORD wait = ::WaitForMultipleObjects(2, waits, FALSE, timeoutMs);
    if (wait == WAIT_OBJECT_0) {
        DWORD ignored = 0;
        return ::GetOverlappedResult(pipe, &pending->overlapped, &ignored, FALSE) != FALSE;
    }
    // The host ended, the time ran out or the wait failed.
    ::CancelIoEx(pipe, &pending->overlapped);
    if (::WaitForSingleObject(pending->event.get(), kCancelGraceMs) != WAIT_OBJECT_0 &&
        !HasOverlappedIoCompleted(&pending->overlapped)) {
        (void)pending.release();
    }
    return false;
}

// Only our own host may be on the other end: whoever connects first and is
// not the process we started is turned away before it is sent a byte, and the
// wait goes on for the host within the same budget.
bool WaitForOwnHost(HANDLE pipe, HANDLE process, DWORD hostProcessId) {
    const ULONGLONG deadline = ::GetTickCount64() + kConnectWaitMs;
    for (;;) {
        const ULONGLONG now = ::GetTickCount64();
        if (now >= deadline) return false;
        if (!WaitForConnect(pipe, process, static_cast<DWORD>(deadline - now))) return false;
        ULONG clientProcessId = 0;
        if (::GetNamedPipeClientProcessId(pipe, &clientProcessId) && clientProcessId == hostProcessId) return true;
        ::DisconnectNamedPipe(pipe);
    }
}

// The calling user's SID as text ("S-1-5-21-..."); empty when unknown.
std::wstring CurrentUserSid() {
    UniqueHandle token;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put())) return {};
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return {};
    std::vector<std::uint8_t> buffer(size);
    if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return {};
    const UniqueLocalMemory owner(text);
    return text;
}

// A protected DACL with the current user and SYSTEM only: the pipe carries
// every path the user looks at. Null when it cannot be made, and then no pipe
// is made either.
UniqueLocalMemory PipeSecurityDescriptor() {
    const std::wstring user = CurrentUserSid();
    if (user.empty()) return {};
    const std::wstring sddl = L"D:P(A;;GA;;;" + user + L")(A;;GA;;;SY)";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return {};
    return UniqueLocalMemory(descriptor);
}

std::wstring NewPipeName() {
    std::uint8_t secret[kPipeSecretBytes] = {};
    if (!RtlGenRandom(secret, sizeof secret)) return {};
    return FormatSecretPipeName(::GetCurrentProcessId(), ::GetTickCount64(), secret);
}

// A terminated process ends without any help from this process, so waiting
// for it is safe under the loader lock; the wait is bounded all the same.
// Office processes go with the host's job, and its aliases with the sweep of
// the next host.
void EndHostAtOnce(HANDLE process) {
    ::TerminateProcess(process, kForcedExitCode);
    ::WaitForSingleObject(process, kHostExitWaitMs);
}

}  // namespace

void StartReplyDrain(PluginInstance& instance) {
    auto drain = std::make_unique<ReplyDrain>();
    drain->answers = std::make_shared<AnswerBoard>();
    drain->pipe = DuplicatePipe(instance.pipe.get());
    if (!drain->pipe) return;
    drain->stopped.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    drain->release.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!drain->stopped || !drain->release) return;
    drain->thread.reset(::CreateThread(nullptr, 0, &ReplyDrainThread, drain.get(), 0, nullptr));
    if (drain->thread) instance.drain = std::move(drain);
}

// Cancels until the thread has stopped reading (a read started just after one
// cancel is caught by the next), then lets it return, or at process detach
// ends it where it is parked (or before it ever ran). Its block is freed only
// once the thread is gone; otherwise it is left alive for the thread.
// The thread's handle is used here only until the release: the thread closes
// it after that.
void StopReplyDrain(std::unique_ptr<ReplyDrain> drain, bool processDetach) {
    drain->stop = true;
    // A thread ended where it waited never says it stopped.
    const HANDLE stoppedOrGone[2] = {drain->stopped.get(), drain->thread.get()};
    const ULONGLONG deadline = ::GetTickCount64() + kDrainStopWaitMs;
    do {
        ::CancelIoEx(drain->pipe.get(), nullptr);
    } while (::WaitForMultipleObjects(2, stoppedOrGone, FALSE, kDrainCancelRetryMs) == WAIT_TIMEOUT &&
             ::GetTickCount64() < deadline);
    if (processDetach)
        ::TerminateThread(drain->thread.get(), 0);
    else
        ::SetEvent(drain->release.get());
    if (::WaitForSingleObject(drain->thread.get(), kDrainStopWaitMs) != WAIT_OBJECT_0) (void)drain.release();
}

// Waits for `object` while messages sent to this thread's windows go through:
// a host that is still taking its windows out of the plug-in's window sends
// to this thread and would otherwise wait for it while it waits for the host.
// Posted messages stay queued for the file manager's own loop.
int WaitDispatchingSentMessages(const HANDLE* objects, DWORD count, DWORD timeoutMs) {
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    for (;;) {
        const ULONGLONG now = ::GetTickCount64();
        const DWORD remaining = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
        const DWORD wait = ::MsgWaitForMultipleObjectsEx(count, objects, remaining, QS_SENDMESSAGE, 0);
        if (wait < WAIT_OBJECT_0 + count) return static_cast<int>(wait - WAIT_OBJECT_0);
        if (wait != WAIT_OBJECT_0 + count) return -1;
        MSG message{};
        ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

std::optional<bool> ThemeToTell(std::optional<bool>& stated, bool dark) {
    if (stated == dark || (!dark && !stated)) return std::nullopt;
    stated = dark;
    return dark;
}

UniqueFile DuplicatePipe(HANDLE pipe) {
    HANDLE copy = INVALID_HANDLE_VALUE;
    if (!::DuplicateHandle(::GetCurrentProcess(), pipe, ::GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return {};
    return UniqueFile(copy);
}

bool WritePipeMessage(HANDLE pipe, const void* bytes, DWORD count, DWORD timeoutMs) {
    return WriteMessageOverlapped(pipe, bytes, count, timeoutMs);
}

bool WritePipeText(HANDLE pipe, const std::wstring& text, DWORD timeoutMs) {
    return WritePipeMessage(pipe, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), timeoutMs);
}

DWORD WINAPI ReplyDrainThread(LPVOID context) {
    ReplyDrain* drain = static_cast<ReplyDrain*>(context);
    char buffer[kReplyReadBytes];
    DWORD received = 0;
    DWORD error = 0;
    while (!drain->stop && ReadMessageOverlapped(drain->pipe.get(), buffer, sizeof buffer, &received, &error) &&
           received > 0) {
        // Every other reply is only diagnostic.
        const std::wstring reply = DecodeMessage(reinterpret_cast<const std::uint8_t*>(buffer), received);
        if (const std::optional<ViewAnswer> answer = ParseViewAnswer(reply))
            drain->answers->Post(answer->number, answer->done);
    }
    ::SignalObjectAndWait(drain->stopped.get(), drain->release.get(), INFINITE, FALSE);
    drain->pipe.reset();
    return 0;
}

bool LaunchHost(PluginInstance& instance, const std::wstring& path, const std::vector<std::wstring>& preamble) {
    // Without a known directory of our own there is no telling which program
    // would start.
    const std::wstring hostDirectory = GetModuleDirectory();
    const std::wstring hostPath = HostProgramPath(hostDirectory, kHostProgramName);
    if (hostPath.empty()) return false;

    instance.pipeName = NewPipeName();
    const UniqueLocalMemory descriptor = PipeSecurityDescriptor();
    if (instance.pipeName.empty() || !descriptor) return false;
    SECURITY_ATTRIBUTES security{sizeof security, descriptor.get(), FALSE};
    // First-instance and local-only: nobody else may own or reach this name.
    instance.pipe.reset(
        ::CreateNamedPipeW(instance.pipeName.c_str(),
                           PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                           PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                           kPipeBufferBytes, kPipeBufferBytes, 0, &security));
    if (!instance.pipe) return false;

    std::wstring commandLine =
        BuildHostCommandLine(hostPath, reinterpret_cast<std::uintptr_t>(instance.window), instance.pipeName);

    // Taken before the host reads the file: a change made meanwhile counts
    // as one made after the start, and only costs a fresh host.
    instance.settings = StampConfigFile();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // The host's own folder as its current directory: the folder being
    // browsed may hold anything.
    if (!::CreateProcessW(hostPath.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                          hostDirectory.c_str(), &startup, &info)) {
        instance.pipe.reset();
        return false;
    }
    instance.hostProcess.reset(info.hProcess);
    UniqueHandle firstThread(info.hThread);
    firstThread.reset();

    if (!WaitForOwnHost(instance.pipe.get(), instance.hostProcess.get(), info.dwProcessId)) {
        ::TerminateProcess(instance.hostProcess.get(), kForcedExitCode);
        instance.hostProcess.reset();
        instance.pipe.reset();
        return false;
    }

    // A lost first LOAD leaves a running host; the window is still taken.
    for (const std::wstring& command : preamble) WritePipeText(instance.pipe.get(), command, kWriteTimeoutMs);
    WritePipeText(instance.pipe.get(), FormatLoadCommand(path), kWriteTimeoutMs);

    StartReplyDrain(instance);
    return true;
}

void ShutdownInstance(std::unique_ptr<PluginInstance> instance, bool processDetach) {
    if (!instance) return;
    if (instance->pipe) {
        // At process detach the host is not asked to close: its teardown takes
        // its windows out of the plug-in's, which needs the file manager's
        // threads, and those are this one (holding the loader lock) or ones
        // that may be blocked on that lock.
        if (!processDetach) WritePipeText(instance->pipe.get(), kCloseCommand, kWriteTimeoutMs);
        if (instance->drain) StopReplyDrain(std::move(instance->drain), processDetach);
        if (instance->hostProcess) {
            if (processDetach)
                EndHostAtOnce(instance->hostProcess.get());
            else if (const HANDLE process = instance->hostProcess.get();
                     WaitDispatchingSentMessages(&process, 1, kHostExitWaitMs) != 0)
                ::TerminateProcess(instance->hostProcess.get(), kForcedExitCode);
            instance->hostProcess.reset();
        }
        instance->pipe.reset();
    }
    instance.reset();
}

}  // namespace folvane
