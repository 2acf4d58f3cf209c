// The lister plug-in's exported surface, its child window and the DLL entry
// point.
#include <windows.h>

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plugin/answer_board.h"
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

// ListSendCommand's commands, and the show flags of the file manager's look.
constexpr int kCommandNewParams = 2;
constexpr int kShowFlagDarkMode = 128;
// What a plug-in posts (WM_COMMAND, with its window) to the lister when it
// took the keyboard focus, so the lister knows where the keys go.
constexpr WORD kNotifyPluginFocus = 0xFFF8;

// What the file manager passes once after loading the plug-in.
struct DefaultParams {
    int size;
    DWORD versionLow;
    DWORD versionHigh;
    char defaultIni[MAX_PATH];
};

// The lister interface version the file manager named, which each host logs;
// not known until it named one.
struct InterfaceVersion {
    DWORD high = 0;
    DWORD low = 0;
    bool known = false;
};
std::mutex g_interfaceLock;
InterfaceVersion g_interface;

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

// The lister interface's commands of ListSendCommand that the view acts on.
constexpr int kCommandCopy = 1;
constexpr int kCommandSelectAll = 3;
constexpr int kCommandSetPercent = 4;

// A request the shown view answers: 0 when the host says it was done; 1 when
// the view cannot, when there is no host, or when no answer comes in time (the
// file manager's thread waits for no host longer than that).
int AskHost(HWND window, ViewRequest request) {
    UniqueFile pipe;
    std::shared_ptr<AnswerBoard> answers;
    Registry().WithInstance(window, [&](PluginInstance* instance) {
        if (instance == nullptr || !instance->pipe || !instance->drain) return;
        pipe = DuplicatePipe(instance->pipe.get());
        answers = instance->drain->answers;
    });
    if (!pipe || !answers) return kListPluginError;
    request.number = answers->Expect();
    if (request.number == 0) return kListPluginError;
    const std::wstring text = FormatViewRequest(request);
    if (text.empty() || !WritePipeText(pipe.get(), text, kWriteTimeoutMs)) {
        answers->Withdraw(request.number);
        return kListPluginError;
    }
    return answers->Await(request.number, kAnswerWaitMs) ? kListPluginOk : kListPluginError;
}

ViewRequest RequestOf(ViewAction action, int value = 0, const wchar_t* text = nullptr) {
    ViewRequest request;
    request.action = action;
    request.value = value;
    if (text != nullptr) request.text = text;
    return request;
}

// The commands a new host needs before its first LOAD: the interface version
// for its log and, when the file manager gave one, its light/dark state.
std::vector<std::wstring> LaunchPreamble(int showFlags) {
    std::vector<std::wstring> preamble;
    {
        const std::lock_guard<std::mutex> lock(g_interfaceLock);
        if (g_interface.known) preamble.push_back(FormatListerCommand(g_interface.high, g_interface.low));
    }
    if (showFlags & kShowFlagDarkMode) preamble.push_back(FormatThemeCommand(true));
    return preamble;
}

// The light/dark state of a LOAD's show flags, to be passed on when it
// differs from what the host was told.
std::optional<bool> ThemeOfShowFlags(HWND window, int showFlags) {
    std::optional<bool> change;
    Registry().WithInstance(window, [&](PluginInstance* instance) {
        if (instance != nullptr) change = ThemeToTell(instance->statedDark, (showFlags & kShowFlagDarkMode) != 0);
    });
    return change;
}

// A new parameter set carries the whole current state: no dark flag is light.
bool SendThemeState(HWND window, bool dark) {
    bool known = false;
    Registry().WithInstance(window, [&](PluginInstance* instance) {
        if (instance == nullptr) return;
        instance->statedDark = dark;
        known = true;
    });
    if (!known) return false;
    const UniqueFile pipe = DuplicatePipeOf(window);
    return pipe && WritePipeText(pipe.get(), FormatThemeCommand(dark), kWriteTimeoutMs);
}

// Tells the lister that the keyboard focus is now in this plug-in's window.
void NotifyFocusTaken(HWND window) {
    const HWND lister = ::GetParent(window);
    if (lister != nullptr)
        ::PostMessageW(lister, WM_COMMAND, MAKEWPARAM(0, kNotifyPluginFocus), reinterpret_cast<LPARAM>(window));
}

// A button pressed anywhere inside the pane (in the host's or a handler's
// window) is the preview taking the focus.
bool IsButtonDown(WORD event) {
    return event == WM_LBUTTONDOWN || event == WM_RBUTTONDOWN || event == WM_MBUTTONDOWN || event == WM_XBUTTONDOWN;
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
            NotifyFocusTaken(window);
            return 0;
        case WM_PARENTNOTIFY:
            if (IsButtonDown(LOWORD(wParam))) NotifyFocusTaken(window);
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

HWND WINAPI ListLoadW(HWND parent, wchar_t* path, int showFlags) {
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
    if (showFlags & kShowFlagDarkMode) created->statedDark = true;
    PluginInstance& instance = *created;
    ShutdownInstance(Registry().Insert(std::move(created)));

    if (AdoptParkedHost(instance, path, (showFlags & kShowFlagDarkMode) != 0) || LaunchHost(instance, path, LaunchPreamble(showFlags))) return window;

    // LaunchHost has closed everything it opened.
    Registry().Remove(window);
    ::DestroyWindow(window);
    return nullptr;
}

HWND WINAPI ListLoad(HWND parent, char* path, int showFlags) {
    std::wstring wide = Utf8ToWide(path ? path : "");
    return ListLoadW(parent, wide.data(), showFlags);
}

int WINAPI ListLoadNextW(HWND /*parent*/, HWND listWindow, wchar_t* path, int showFlags) {
    if (path == nullptr || !HasPreviewHandler(path)) return kListPluginError;

    const UniqueFile pipe = DuplicatePipeOf(listWindow);
    if (!pipe) return kListPluginError;
    if (const std::optional<bool> dark = ThemeOfShowFlags(listWindow, showFlags))
        WritePipeText(pipe.get(), FormatThemeCommand(*dark), kWriteTimeoutMs);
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

int WINAPI ListSendCommand(HWND listWindow, int command, int parameter) {
    switch (command) {
        case kCommandCopy: return AskHost(listWindow, RequestOf(ViewAction::Copy));
        case kCommandSelectAll: return AskHost(listWindow, RequestOf(ViewAction::SelectAll));
        case kCommandSetPercent: return AskHost(listWindow, RequestOf(ViewAction::Scroll, parameter));
        case kCommandNewParams:
            return SendThemeState(listWindow, (parameter & kShowFlagDarkMode) != 0) ? kListPluginOk : kListPluginError;
        default:
            // Commands the plug-in has no use for are accepted and ignored.
            return kListPluginOk;
    }
}

// ---- find and print ----

int WINAPI ListSearchTextW(HWND listWindow, wchar_t* text, int flags) {
    if (text == nullptr || *text == L'\0') return kListPluginError;
    return AskHost(listWindow, RequestOf(ViewAction::Find, flags, text));
}

int WINAPI ListSearchText(HWND listWindow, char* text, int flags) {
    std::wstring wide = Utf8ToWide(text ? text : "");
    return ListSearchTextW(listWindow, wide.data(), flags);
}

// The file manager's own dialog asks for the text, then calls ListSearchText.
int WINAPI ListSearchDialog(HWND /*listWindow*/, int /*findNext*/) { return kListPluginError; }

int WINAPI ListPrintW(HWND listWindow, wchar_t* file, wchar_t* /*defaultPrinter*/, int flags, RECT* /*margins*/) {
    return AskHost(listWindow, RequestOf(ViewAction::Print, flags, file));
}

int WINAPI ListPrint(HWND listWindow, char* file, char* defaultPrinter, int flags, RECT* margins) {
    std::wstring wideFile = Utf8ToWide(file ? file : "");
    std::wstring widePrinter = Utf8ToWide(defaultPrinter ? defaultPrinter : "");
    return ListPrintW(listWindow, wideFile.data(), widePrinter.data(), flags, margins);
}

// Called once after loading. The size is checked before any field is read: a
// file manager with a shorter structure passes fewer fields. The default INI
// path is not used; the settings stay where they always are.
void WINAPI ListSetDefaultParams(DefaultParams* params) {
    constexpr int kVersionEnd = static_cast<int>(offsetof(DefaultParams, versionHigh) + sizeof(DWORD));
    if (params == nullptr || params->size < kVersionEnd) return;
    const std::lock_guard<std::mutex> lock(g_interfaceLock);
    g_interface = InterfaceVersion{params->versionHigh, params->versionLow, true};
}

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
