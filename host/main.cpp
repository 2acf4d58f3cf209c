// FolvaneHost: started by the plug-in once per lister window; renders in a
// single-threaded apartment until the channel ends.
#include <windows.h>

#include <objbase.h>

#include <optional>
#include <string>
#include <vector>

#include "host/base/dll_search.h"
#include "host/base/log.h"
#include "host/base/session.h"
#include "host/base/settings.h"
#include "host/diagnostics/report.h"
#include "host/files/long_path.h"
#include "host/full/full_state.h"
#include "host/orchestration/command_server.h"
#include "host/orchestration/dispatcher.h"
#include "host/orchestration/host_close.h"
#include "host/orchestration/render_window.h"
#include "shared/channel.h"

using namespace folvane;

namespace {

enum HostExitCode : int {
    kExitNormal = 0,
    kExitBadArguments = 1,
    kExitComFailed = 2,
    kExitPipeFailed = 3,
    kExitRenderWindowFailed = 4,
    kExitDispatcherFailed = 5,
    kExitReaderFailed = 6,
};

constexpr const wchar_t* kBadArgs = L"wmain: bad args (need --hwnd <h> --pipe <name>)";
constexpr const wchar_t* kDispatcherClass = L"FolvaneHostSta";

// The plug-in's window (stored in the session) and the pipe's name; nothing
// when the command line does not name both.
std::optional<std::wstring> ReadArguments(int argc, wchar_t** argv) {
    HostSession& s = Session();
    s.pluginWindow = nullptr;
    std::vector<std::wstring> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    const HostArguments parsed = ParseHostArguments(args);
    if (!parsed.enough) return std::nullopt;
    s.pluginWindow = reinterpret_cast<HWND>(static_cast<INT_PTR>(parsed.window));
    if (s.pluginWindow == nullptr || parsed.pipeName.empty()) return std::nullopt;
    return parsed.pipeName;
}

// The plug-in turns away any other client that got to the pipe first; until
// it has, the one pipe instance is busy. Wait for it within the plug-in's own
// connect budget instead of giving up at once.
constexpr ULONGLONG kPipeBusyWaitMs = 5000;

UniqueFile OpenCommandPipe(const std::wstring& name, DWORD* error) {
    const ULONGLONG deadline = ::GetTickCount64() + kPipeBusyWaitMs;
    for (;;) {
        // Whoever is at the other end may learn who the host runs as, never
        // act as it: a server that is not the plug-in gets an identification
        // token at most.
        UniqueFile pipe(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        *error = ::GetLastError();
        if (pipe || *error != ERROR_PIPE_BUSY) return pipe;
        const ULONGLONG now = ::GetTickCount64();
        if (now >= deadline) return pipe;
        HostLog(L"  CreateFile on pipe: busy \u2014 waiting for it (err=%lu)", *error);
        ::WaitNamedPipeW(name.c_str(), static_cast<DWORD>(deadline - now));
    }
}

// Logging from the first step to the last, on every way out of wmain: a
// thread still running then finds the log closed, not half torn down.
class LogSession {
public:
    LogSession() { LogStartup(); }
    ~LogSession() { LogShutdown(); }
    LogSession(const LogSession&) = delete;
    LogSession& operator=(const LogSession&) = delete;
};

// The thread's single-threaded apartment, left when the host ends.
class Apartment {
public:
    Apartment() = default;
    ~Apartment() {
        if (SUCCEEDED(result_)) ::CoUninitialize();
    }
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;

    HRESULT Enter() {
        result_ =
            LogStep(L"CoInitializeEx", ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
        return result_;
    }

private:
    HRESULT result_ = E_FAIL;
};

// A job whose only limit ends its processes when its last handle closes: the
// Office processes it holds end with the host however the host ends.
class OfficeJob {
public:
    OfficeJob() {
        UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
        if (!job) {
            HostLog(L"  CreateJobObject failed err=%lu \u2014 Office processes will not be auto-killed",
                    ::GetLastError());
            return;
        }
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            HostLog(L"  SetInformationJobObject failed err=%lu \u2014 closing job", ::GetLastError());
            return;
        }
        FullModeState().officeJob = std::move(job);
    }
    ~OfficeJob() { FullModeState().officeJob.reset(); }
    OfficeJob(const OfficeJob&) = delete;
    OfficeJob& operator=(const OfficeJob&) = delete;
};

// The plug-in's end of the pipe, published in the session for the reader
// thread and withdrawn before the handle closes.
class PipeConnection {
public:
    PipeConnection() = default;
    ~PipeConnection() { Close(); }
    PipeConnection(const PipeConnection&) = delete;
    PipeConnection& operator=(const PipeConnection&) = delete;

    bool Open(const std::wstring& name) {
        DWORD error = 0;
        handle_ = OpenCommandPipe(name, &error);
        HostLog(L"  CreateFile on pipe -> %ls (err=%lu)", handle_ ? L"OK" : L"FAIL", error);
        if (!handle_) return false;
        DWORD mode = PIPE_READMODE_MESSAGE;
        ::SetNamedPipeHandleState(handle_.get(), &mode, nullptr, nullptr);
        Session().pipe.store(handle_.get());
        return true;
    }
    HANDLE get() const { return handle_.get(); }
    // The reader must not start another read on a handle about to close, so
    // the session's copy goes invalid first.
    void Withdraw() { Session().pipe.store(INVALID_HANDLE_VALUE); }
    void Close() {
        Withdraw();
        handle_.reset();
    }

private:
    UniqueFile handle_;
};

// The render window inside the plug-in's window, while the host runs.
class RenderWindow {
public:
    RenderWindow() = default;
    ~RenderWindow() {
        if (created_) DestroyRenderWindowSta();
    }
    RenderWindow(const RenderWindow&) = delete;
    RenderWindow& operator=(const RenderWindow&) = delete;

    bool Create(HINSTANCE instance) {
        created_ = CreateRenderWindowSta(instance);
        return created_;
    }

private:
    bool created_ = false;
};

// The message-only window that runs every command on this thread.
class DispatcherWindow {
public:
    explicit DispatcherWindow(HINSTANCE instance) : instance_(instance) {}
    ~DispatcherWindow() {
        if (HWND window = Session().staWindow.exchange(nullptr)) ::DestroyWindow(window);
        if (registered_) ::UnregisterClassW(kDispatcherClass, instance_);
    }
    DispatcherWindow(const DispatcherWindow&) = delete;
    DispatcherWindow& operator=(const DispatcherWindow&) = delete;

    bool Create() {
        WNDCLASSW dispatcherClass{};
        dispatcherClass.lpfnWndProc = &HostDispatchProc;
        dispatcherClass.hInstance = instance_;
        dispatcherClass.lpszClassName = kDispatcherClass;
        registered_ = ::RegisterClassW(&dispatcherClass) != 0;
        Session().staWindow =
            ::CreateWindowExW(0, kDispatcherClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance_, nullptr);
        return Session().staWindow.load() != nullptr;
    }

private:
    HINSTANCE instance_;
    bool registered_ = false;
};

// The thread that turns the pipe's commands into messages; stopped by
// withdrawing the pipe and cancelling its pending read.
class ReaderThread {
public:
    explicit ReaderThread(PipeConnection& pipe) : pipe_(pipe) {}
    ~ReaderThread() {
        if (!thread_) return;
        pipe_.Withdraw();
        ::CancelIoEx(pipe_.get(), nullptr);
        ::WaitForSingleObject(thread_.get(), 2000);
    }
    ReaderThread(const ReaderThread&) = delete;
    ReaderThread& operator=(const ReaderThread&) = delete;

    bool Start() {
        thread_.reset(::CreateThread(nullptr, 0, &PipeReaderThread, nullptr, 0, nullptr));
        return thread_.valid();
    }

private:
    PipeConnection& pipe_;
    UniqueHandle thread_;
};

// Everything after the command line; each object undoes its step when the
// scope ends, in reverse order.
int RunHost(const std::wstring& pipeName) {
    Apartment apartment;
    if (FAILED(apartment.Enter())) return kExitComFailed;
    LogStep(L"CoInitializeSecurity", ::CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                                            RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr));
    const OfficeJob officeJob;

    PipeConnection pipe;
    if (!pipe.Open(pipeName)) return kExitPipeFailed;
    // The file manager waits for the connection, not for this: the sweep
    // reads the whole temporary folder. It still runs before any thread but
    // this one exists and before the first load can make an alias.
    StartupSweepSta();

    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    RenderWindow render;
    if (!render.Create(instance)) {
        HostLog(L"  CreateRenderWindowSta failed \u2014 bailing");
        return kExitRenderWindowFailed;
    }
    DispatcherWindow dispatcher(instance);
    if (!dispatcher.Create()) return kExitDispatcherFailed;
    ReaderThread reader(pipe);
    if (!reader.Start()) return kExitReaderFailed;

    // The scan reads the registry for seconds: it waits until the first
    // preview has been answered, and ends before this scope does.
    AvailableHandlersReport report(Config().reportPath);
    RunAfterFirstLoadAnswered([&report] { report.Start(); });
    RunMessageLoopSta();
    RunAfterFirstLoadAnswered(nullptr);
    return kExitNormal;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const LogSession log;
    LoadConfig();
    RestrictDllSearch();

    const std::optional<std::wstring> pipeName = ReadArguments(argc, argv);
    if (!pipeName) {
        HostLog(kBadArgs);
        return kExitBadArguments;
    }
    HostLog(L"wmain: plugin-child=0x%p pipe='%ls'", static_cast<void*>(Session().pluginWindow), pipeName->c_str());

    return RunHost(*pipeName);
}
