// The lister plug-in's exported surface, its child window and the DLL entry
// point.
#include <windows.h>

#include <mutex>
#include <string>

#include "plugin/detect_string.h"
#include "plugin/host_launcher.h"
#include "plugin/host_parking.h"
#include "plugin/instance_registry.h"
#include "shared/channel.h"
#include "shared/win/handler_resolution.h"
#include "shared/win/utf8.h"
#include "shared/win/window_class.h"

using namespace folvane;

namespace {

constexpr const wchar_t* kPreviewClass = L"FolvanePreview";
constexpr UINT_PTR kResizeTimer = 1;
constexpr UINT kResizeDelayMs = 50;
constexpr int kListPluginOk = 0;
constexpr int kListPluginError = 1;

HINSTANCE g_module = nullptr;
std::once_flag g_classOnce;

// A private duplicate of the lister's pipe handle, taken under the registry
// lock: the write then runs without the lock (a host that stopped reading
// would otherwise hold every lister of every thread for the write's whole
// time-out) while another thread may close the record's own handle. Invalid
// when the window has no channel.
UniqueFile DuplicatePipeOf(HWND window) {
    UniqueFile pipe;
    Registry().WithInstance(window, [&pipe](PluginInstance* instance) {
        if (instance != nullptr && instance->pipe) pipe = DuplicatePipe(instance->pipe.get());
    });
    return pipe;
}

// A command that cannot be written is dropped: a resize is followed by one
// with the then current size, a focus by the next focus.
void SendToHost(HWND window, const std::wstring& command) {
    if (command.empty()) return;
    const UniqueFile pipe = DuplicatePipeOf(window);
    if (pipe) WritePipeText(pipe.get(), command, kWriteTimeoutMs);
}

void SendResize(HWND window) {
    RECT client{};
    ::GetClientRect(window, &client);
    SendToHost(window, FormatResizeCommand(client.right - client.left, client.bottom - client.top));
}

LRESULT CALLBACK PreviewWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SIZE:
            // Every change restarts the wait, so a drag costs one RESIZE.
            ::SetTimer(window, kResizeTimer, kResizeDelayMs, nullptr);
            return 0;
        case WM_ERASEBKGND: return 1;
        case WM_SETFOCUS:
            // The host's windows inside this one cannot be given the focus from
            // here: the host hands it to the view it shows.
            SendToHost(window, kFocusCommand);
            return 0;
        case WM_TIMER:
            if (wParam != kResizeTimer) break;
            ::KillTimer(window, kResizeTimer);
            SendResize(window);
            return 0;
        case WM_NCDESTROY:
            // Destroyed without ListCloseWindow (the lister's parent went
            // first): the host and the channel go with the window. After
            // ListCloseWindow the registry no longer has it.
            ShutdownInstance(Registry().Remove(window));
            break;
        default: break;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

void RegisterPreviewClass() {
    std::call_once(g_classOnce, [] { RegisterPaneWindowClass(g_module, kPreviewClass, &PreviewWindowProc); });
}

// Windows that outlive the DLL must not keep a procedure inside unmapped code:
// the file manager still sends them messages until it destroys them.
void DetachFromUnloadedCode(HWND window) {
    if (!::IsWindow(window)) return;
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    if (process != ::GetCurrentProcessId()) return;
    ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&::DefWindowProcW));
}

}  // namespace

extern "C" {

HWND WINAPI ListLoadW(HWND parent, wchar_t* path, int /*showFlags*/) {
    if (path == nullptr || !HasPreviewHandler(path)) return nullptr;
    RegisterPreviewClass();

    RECT client{};
    ::GetClientRect(parent, &client);
    HWND window =
        ::CreateWindowExW(0, kPreviewClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
                          client.right - client.left, client.bottom - client.top, parent, nullptr, g_module, nullptr);
    if (window == nullptr) return nullptr;

    auto created = std::make_unique<PluginInstance>();
    created->window = window;
    PluginInstance& instance = *created;
    ShutdownInstance(Registry().Insert(std::move(created)));

    if (AdoptParkedHost(instance, path) || LaunchHost(instance, path)) return window;

    // LaunchHost has closed everything it opened.
    Registry().Remove(window);
    ::DestroyWindow(window);
    return nullptr;
}

HWND WINAPI ListLoad(HWND parent, char* path, int showFlags) {
    std::wstring wide = Utf8ToWide(path ? path : "");
    return ListLoadW(parent, wide.data(), showFlags);
}

int WINAPI ListLoadNextW(HWND /*parent*/, HWND listWindow, wchar_t* path, int /*showFlags*/) {
    if (path == nullptr || !HasPreviewHandler(path)) return kListPluginError;

    const UniqueFile pipe = DuplicatePipeOf(listWindow);
    if (!pipe) return kListPluginError;
    return WritePipeText(pipe.get(), FormatLoadCommand(path), kWriteTimeoutMs) ? kListPluginOk : kListPluginError;
}

int WINAPI ListLoadNext(HWND parent, HWND listWindow, char* path, int showFlags) {
    std::wstring wide = Utf8ToWide(path ? path : "");
    return ListLoadNextW(parent, listWindow, wide.data(), showFlags);
}

void WINAPI ListCloseWindow(HWND listWindow) {
    // The host leaves the window before it goes: a window is destroyed with
    // the window it is inside, whichever process made it.
    ShutdownInstance(ParkHost(Registry().Remove(listWindow), g_module));
    ::DestroyWindow(listWindow);
}

void WINAPI ListGetDetectString(char* buffer, int size) { CopyDetectString(buffer, size); }

int WINAPI ListSendCommand(HWND /*listWindow*/, int /*command*/, int /*parameter*/) { return 0; }

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = module;
        ::DisableThreadLibraryCalls(module);
    } else if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
        // Only on FreeLibrary. At process exit every other thread has been
        // ended wherever it was, perhaps holding the registry's lock, so the
        // lock is never taken then; the process's handles close with it, and
        // each host ends by itself on its broken pipe.
        Registry().DrainAll([](std::unique_ptr<PluginInstance> instance) {
            const HWND window = instance ? instance->window : nullptr;
            const HWND keepTimer = instance ? instance->keepTimer : nullptr;
            ShutdownInstance(std::move(instance), true);
            for (const HWND own : {window, keepTimer})
                if (own != nullptr) DetachFromUnloadedCode(own);
        });
        // The classes go with the code they point to (this fails, harmlessly,
        // while windows of them still exist).
        ::UnregisterClassW(kPreviewClass, module);
        UnregisterKeepTimerClass(module);
    }
    return TRUE;
}

}  // extern "C"
