#include "plugin/plugin_instance.h"

#include "shared/channel.h"
#include "shared/win/config_file.h"
#include "shared/win/overlapped_io.h"

namespace folvane {

namespace {

// Connect outcome. The OVERLAPPED and its event live on the heap: if a
// cancelled connect has not finished within the grace period, the block is
// left alive so that its late completion cannot write into freed memory.
struct PendingConnect {
    OVERLAPPED ov{};
    UniqueHandle event;
};

bool WaitForConnect(HANDLE pipe, HANDLE process) {
    auto pending = std::make_unique<PendingConnect>();
    pending->event.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!pending->event) return false;
    pending->ov.hEvent = pending->event.get();

    if (::ConnectNamedPipe(pipe, &pending->ov)) return true;
    const DWORD error = ::GetLastError();
    if (error == ERROR_PIPE_CONNECTED) return true;
    if (error != ERROR_IO_PENDING) return false;

    const HANDLE waits[2] = {pending->event.get(), process};
    const DWORD wait = ::WaitForMultipleObjects(2, waits, FALSE, kConnectWaitMs);
    if (wait == WAIT_OBJECT_0) {
        DWORD ignored = 0;
        return ::GetOverlappedResult(pipe, &pending->ov, &ignored, FALSE) != FALSE;
    }
    // The host ended, the time ran out or the wait failed.
    ::CancelIoEx(pipe, &pending->ov);
    if (::WaitForSingleObject(pending->event.get(), kCancelGraceMs) != WAIT_OBJECT_0 &&
        !HasOverlappedIoCompleted(&pending->ov)) {
        (void)pending.release();
    }
    return false;
}

void StartReplyDrain(PluginInstance& instance) {
    auto drain = std::make_unique<ReplyDrain>();
    drain->pipe = instance.pipe.get();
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
void StopReplyDrain(std::unique_ptr<ReplyDrain> drain, HANDLE pipe, bool processDetach) {
    drain->stop = true;
    const ULONGLONG deadline = ::GetTickCount64() + kDrainStopWaitMs;
    do {
        ::CancelIoEx(pipe, nullptr);
    } while (::WaitForSingleObject(drain->stopped.get(), kDrainCancelRetryMs) != WAIT_OBJECT_0 &&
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
bool WaitDispatchingSentMessages(HANDLE object, DWORD timeoutMs) {
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    for (;;) {
        const ULONGLONG now = ::GetTickCount64();
        const DWORD remaining = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
        const DWORD wait = ::MsgWaitForMultipleObjectsEx(1, &object, remaining, QS_SENDMESSAGE, 0);
        if (wait == WAIT_OBJECT_0) return true;
        if (wait != WAIT_OBJECT_0 + 1) return false;
        MSG message{};
        ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

}  // namespace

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
    while (!drain->stop && ReadMessageOverlapped(drain->pipe, buffer, sizeof buffer, &received, &error) &&
           received > 0) {
    }
    ::SignalObjectAndWait(drain->stopped.get(), drain->release.get(), INFINITE, FALSE);
    return 0;
}

bool LaunchHost(PluginInstance& instance, const std::wstring& path) {
    instance.pipeName = FormatPipeName(::GetCurrentProcessId(), ::GetTickCount64());
    // First-instance and local-only: nobody else may own or reach this name.
    instance.pipe.reset(::CreateNamedPipeW(
        instance.pipeName.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, kPipeBufferBytes,
        kPipeBufferBytes, 0, nullptr));
    if (!instance.pipe) return false;

    const std::wstring hostPath = GetModuleDirectory() + kHostProgramName;
    std::wstring commandLine =
        BuildHostCommandLine(hostPath, reinterpret_cast<std::uintptr_t>(instance.window), instance.pipeName);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(hostPath.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                          nullptr, &startup, &info)) {
        instance.pipe.reset();
        return false;
    }
    instance.hostProcess.reset(info.hProcess);
    UniqueHandle firstThread(info.hThread);
    firstThread.reset();

    if (!WaitForConnect(instance.pipe.get(), instance.hostProcess.get())) {
        ::TerminateProcess(instance.hostProcess.get(), kForcedExitCode);
        instance.hostProcess.reset();
        instance.pipe.reset();
        return false;
    }

    // A lost first LOAD leaves a running host; the window is still taken.
    WritePipeText(instance.pipe.get(), FormatLoadCommand(path), kWriteTimeoutMs);

    StartReplyDrain(instance);
    return true;
}

void ShutdownInstance(std::unique_ptr<PluginInstance> instance, bool processDetach) {
    if (!instance) return;
    if (instance->pipe) {
        WritePipeText(instance->pipe.get(), kCloseCommand, kWriteTimeoutMs);
        if (instance->drain) StopReplyDrain(std::move(instance->drain), instance->pipe.get(), processDetach);
        if (instance->hostProcess) {
            const bool ended = processDetach
                                   ? ::WaitForSingleObject(instance->hostProcess.get(), kHostExitWaitMs) == WAIT_OBJECT_0
                                   : WaitDispatchingSentMessages(instance->hostProcess.get(), kHostExitWaitMs);
            if (!ended) {
                ::TerminateProcess(instance->hostProcess.get(), kForcedExitCode);
            }
            instance->hostProcess.reset();
        }
        instance->pipe.reset();
    }
    instance.reset();
}

}  // namespace folvane
