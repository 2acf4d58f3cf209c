#include "plugin/host_launcher.h"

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

}  // namespace

bool WritePipeMessage(HANDLE pipe, const void* bytes, DWORD count, DWORD timeoutMs) {
    return WriteMessageOverlapped(pipe, bytes, count, timeoutMs);
}

bool WritePipeText(HANDLE pipe, const std::wstring& text, DWORD timeoutMs) {
    return WritePipeMessage(pipe, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), timeoutMs);
}

DWORD WINAPI ReplyDrainThread(LPVOID pipe) {
    char buffer[kReplyReadBytes];
    DWORD received = 0;
    DWORD error = 0;
    while (ReadMessageOverlapped(static_cast<HANDLE>(pipe), buffer, sizeof buffer, &received, &error) &&
           received > 0) {
    }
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

    instance.drainThread.reset(::CreateThread(nullptr, 0, &ReplyDrainThread, instance.pipe.get(), 0, nullptr));
    return true;
}

void ShutdownInstance(std::unique_ptr<PluginInstance> instance) {
    if (!instance) return;
    if (instance->pipe) {
        WritePipeText(instance->pipe.get(), kCloseCommand, kWriteTimeoutMs);
        if (instance->drainThread) {
            // Cancelling every pending operation on the pipe is what ends the
            // drain thread's read.
            ::CancelIoEx(instance->pipe.get(), nullptr);
            ::WaitForSingleObject(instance->drainThread.get(), kDrainStopWaitMs);
            instance->drainThread.reset();
        }
        if (instance->hostProcess) {
            if (::WaitForSingleObject(instance->hostProcess.get(), kHostExitWaitMs) != WAIT_OBJECT_0) {
                ::TerminateProcess(instance->hostProcess.get(), kForcedExitCode);
            }
            instance->hostProcess.reset();
        }
        instance->pipe.reset();
    }
    instance.reset();
}

}  // namespace folvane
