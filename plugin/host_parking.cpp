#include "plugin/host_parking.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "plugin/instance_registry.h"
#include "shared/channel.h"
#include "shared/win/config_file.h"

namespace folvane {

namespace {

constexpr const wchar_t* kKeepTimerClass = L"FolvaneKeepHost";
constexpr UINT_PTR kKeepTimer = 1;

std::once_flag g_keepTimerClassOnce;

LRESULT CALLBACK KeepTimerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_TIMER:
            if (wParam != kKeepTimer) break;
            ::KillTimer(window, kKeepTimer);
            ::DestroyWindow(window);
            return 0;
        case WM_CLOSE: ::DestroyWindow(window); return 0;
        case WM_DESTROY:
            // The time ran out, or this thread ends and no timer would be
            // left to end the host: it is closed as a lister's host is. An
            // adopted or replaced host is no longer this timer's.
            ShutdownInstance(Registry().TakeParked(window));
            return 0;
        default: break;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

HWND StartKeepTimer(HINSTANCE module, std::int32_t seconds) {
    std::call_once(g_keepTimerClassOnce, [module] {
        WNDCLASSW keepClass{};
        keepClass.lpfnWndProc = &KeepTimerProc;
        keepClass.hInstance = module;
        keepClass.lpszClassName = kKeepTimerClass;
        ::RegisterClassW(&keepClass);
    });
    const HWND window = ::CreateWindowExW(0, kKeepTimerClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, nullptr);
    if (window == nullptr) return nullptr;
    if (::SetTimer(window, kKeepTimer, static_cast<UINT>(seconds) * 1000u, nullptr) == 0) {
        ::DestroyWindow(window);
        return nullptr;
    }
    return window;
}

// A timer whose host was taken out of the registry: only its own thread may
// destroy it.
void EndKeepTimer(HWND timer) {
    if (timer == nullptr) return;
    if (::GetWindowThreadProcessId(timer, nullptr) == ::GetCurrentThreadId())
        ::DestroyWindow(timer);
    else
        ::PostMessageW(timer, WM_CLOSE, 0, 0);
}

// One read of the host's replies, its block on the heap: a read that does
// not stop when cancelled is left alive rather than write into freed memory.
struct PendingReply {
    OVERLAPPED overlapped{};
    UniqueHandle event;
    char bytes[kReplyReadBytes];
};

enum class ParkReply { Parked, Other, NoAnswer };

// Reads one reply within `timeoutMs`; NoAnswer when the host ended, the pipe
// broke or the time ran out.
ParkReply ReadParkReply(HANDLE pipe, HANDLE process, DWORD timeoutMs) {
    auto pending = std::make_unique<PendingReply>();
    pending->event.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!pending->event) return ParkReply::NoAnswer;
    pending->overlapped.hEvent = pending->event.get();
    if (!::ReadFile(pipe, pending->bytes, sizeof pending->bytes, nullptr, &pending->overlapped) &&
        ::GetLastError() != ERROR_IO_PENDING)
        return ParkReply::NoAnswer;
    const HANDLE waits[2] = {pending->event.get(), process};
    if (WaitDispatchingSentMessages(waits, 2, timeoutMs) != 0) {
        ::CancelIoEx(pipe, &pending->overlapped);
        if (::WaitForSingleObject(pending->event.get(), kCancelGraceMs) != WAIT_OBJECT_0 &&
            !HasOverlappedIoCompleted(&pending->overlapped))
            (void)pending.release();
        return ParkReply::NoAnswer;
    }
    DWORD received = 0;
    if (!::GetOverlappedResult(pipe, &pending->overlapped, &received, FALSE)) return ParkReply::NoAnswer;
    const std::wstring text = DecodeMessage(reinterpret_cast<const std::uint8_t*>(pending->bytes), received);
    if (text == kReplyParked) return ParkReply::Parked;
    // A host that predates parking refuses it.
    if (text == kReplyUnknown) return ParkReply::NoAnswer;
    return ParkReply::Other;
}

// Replies to earlier commands (a LOAD's) may come first; they are dropped.
bool AwaitParked(const PluginInstance& instance) {
    const ULONGLONG deadline = ::GetTickCount64() + kParkReplyWaitMs;
    for (;;) {
        const ULONGLONG now = ::GetTickCount64();
        if (now >= deadline) return false;
        switch (ReadParkReply(instance.pipe.get(), instance.hostProcess.get(), static_cast<DWORD>(deadline - now))) {
            case ParkReply::Parked: return true;
            case ParkReply::NoAnswer: return false;
            case ParkReply::Other: break;
        }
    }
}

bool HostRunning(const PluginInstance& instance) {
    return instance.pipe && instance.hostProcess &&
           ::WaitForSingleObject(instance.hostProcess.get(), 0) == WAIT_TIMEOUT;
}

}  // namespace

std::unique_ptr<PluginInstance> ParkHost(std::unique_ptr<PluginInstance> instance, HINSTANCE module) {
    if (!instance || !HostRunning(*instance)) return instance;
    const std::int32_t seconds = ReadKeepHostSeconds();
    if (seconds <= 0) return instance;
    // The replies are read here until the host has parked.
    if (instance->drain) StopReplyDrain(std::move(instance->drain), false);
    if (!WritePipeText(instance->pipe.get(), kParkCommand, kWriteTimeoutMs) || !AwaitParked(*instance))
        return instance;
    // Without a timer nothing would ever end it: closed as before.
    const HWND timer = StartKeepTimer(module, seconds);
    if (timer == nullptr) return instance;
    instance->window = nullptr;
    instance->keepTimer = timer;
    std::unique_ptr<PluginInstance> previous = Registry().Park(std::move(instance));
    if (previous) {
        EndKeepTimer(previous->keepTimer);
        ShutdownInstance(std::move(previous));
    }
    return nullptr;
}

bool AdoptParkedHost(PluginInstance& instance, const std::wstring& path, bool dark) {
    std::unique_ptr<PluginInstance> parked = Registry().TakeParked();
    if (!parked) return false;
    EndKeepTimer(std::exchange(parked->keepTimer, nullptr));
    // The host read its settings once, when it started.
    if (!(StampConfigFile() == parked->settings) || !HostRunning(*parked) ||
        !WritePipeText(parked->pipe.get(), FormatAdoptCommand(reinterpret_cast<std::uintptr_t>(instance.window)),
                       kWriteTimeoutMs)) {
        ShutdownInstance(std::move(parked));
        return false;
    }
    instance.hostProcess = std::move(parked->hostProcess);
    instance.pipe = std::move(parked->pipe);
    instance.pipeName = std::move(parked->pipeName);
    instance.settings = std::move(parked->settings);
    // The host still has the closed lister's look; this lister's goes
    // before its first file, so that the file is shown in it at once.
    std::optional<bool> theme;
    Registry().WithInstance(instance.window, [&](PluginInstance* record) {
        if (record == nullptr) return;
        record->statedDark = parked->statedDark;
        theme = ThemeToTell(record->statedDark, dark);
    });
    if (theme) WritePipeText(instance.pipe.get(), FormatThemeCommand(*theme), kWriteTimeoutMs);
    // A lost LOAD leaves the adopted host showing nothing, as a lost first
    // LOAD does a new one.
    WritePipeText(instance.pipe.get(), FormatLoadCommand(path), kWriteTimeoutMs);
    StartReplyDrain(instance);
    return true;
}

void UnregisterKeepTimerClass(HINSTANCE module) { ::UnregisterClassW(kKeepTimerClass, module); }

}  // namespace folvane
