// FolvaneHost: started by the plug-in once per lister window; renders in a
// single-threaded apartment until the channel ends.
#include <windows.h>

#include <objbase.h>

#include <string>
#include <vector>

#include "host/command_server.h"
#include "host/diagnostics/report.h"
#include "host/files/long_path.h"
#include "host/full/full_state.h"
#include "host/host_config.h"
#include "host/host_windows.h"
#include "host/log.h"
#include "host/session.h"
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

// A job whose only limit ends its processes when its last handle closes: the
// Office processes it holds end with the host however the host ends.
void CreateOfficeJob() {
    UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job) {
        HostLog(L"  CreateJobObject failed err=%lu \u2014 Office processes will not be auto-killed", ::GetLastError());
        return;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        HostLog(L"  SetInformationJobObject failed err=%lu \u2014 closing job", ::GetLastError());
        return;
    }
    Full().officeJob = std::move(job);
}

// The plug-in turns away any other client that got to the pipe first; until
// it has, the one pipe instance is busy. Wait for it within the plug-in's own
// connect budget instead of giving up at once.
constexpr ULONGLONG kPipeBusyWaitMs = 5000;

UniqueFile OpenCommandPipe(const std::wstring& name, DWORD* error) {
    const ULONGLONG deadline = ::GetTickCount64() + kPipeBusyWaitMs;
    for (;;) {
        UniqueFile pipe(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED, nullptr));
        *error = ::GetLastError();
        if (pipe || *error != ERROR_PIPE_BUSY) return pipe;
        const ULONGLONG now = ::GetTickCount64();
        if (now >= deadline) return pipe;
        HostLog(L"  CreateFile on pipe: busy \u2014 waiting for it (err=%lu)", *error);
        ::WaitNamedPipeW(name.c_str(), static_cast<DWORD>(deadline - now));
    }
}

// Only the system directory and the host's own: a DLL planted in whatever
// folder the host was started from is never loaded.
void RestrictDllSearch() {
    ::SetDllDirectoryW(L"");
    if (!::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_APPLICATION_DIR))
        HostLog(L"wmain: SetDefaultDllDirectories failed err=%lu", ::GetLastError());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    LogStartup();
    LoadConfig();
    RestrictDllSearch();

    HostSession& s = Session();
    s.pluginWindow = nullptr;
    std::vector<std::wstring> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    const HostArguments parsed = ParseHostArguments(args);
    if (!parsed.enough) {
        HostLog(kBadArgs);
        return kExitBadArguments;
    }
    s.pluginWindow = reinterpret_cast<HWND>(static_cast<INT_PTR>(parsed.window));
    const std::wstring pipeName = parsed.pipeName;
    if (s.pluginWindow == nullptr || pipeName.empty()) {
        HostLog(kBadArgs);
        return kExitBadArguments;
    }
    HostLog(L"wmain: plugin-child=0x%p pipe='%ls'", static_cast<void*>(s.pluginWindow), pipeName.c_str());

    StartupSweep();

    if (!Config().reportPath.empty()) {
        UniqueHandle report(::CreateThread(nullptr, 0, &AvailableHandlersThread, nullptr, 0, nullptr));
    }

    const HRESULT coInit = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    HostLog(L"  CoInitializeEx -> 0x%08lX", static_cast<unsigned long>(coInit));
    if (FAILED(coInit)) return kExitComFailed;

    const HRESULT security = ::CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                                    RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    HostLog(L"  CoInitializeSecurity -> 0x%08lX", static_cast<unsigned long>(security));

    CreateOfficeJob();

    DWORD pipeError = 0;
    UniqueFile pipe = OpenCommandPipe(pipeName, &pipeError);
    HostLog(L"  CreateFile on pipe -> %ls (err=%lu)", pipe ? L"OK" : L"FAIL", pipeError);
    if (!pipe) {
        ::CoUninitialize();
        return kExitPipeFailed;
    }
    DWORD mode = PIPE_READMODE_MESSAGE;
    ::SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr);
    s.pipe.store(pipe.get());

    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    if (!CreateRenderWindowSta(instance)) {
        HostLog(L"  CreateRenderWindowSta failed \u2014 bailing");
        s.pipe.store(INVALID_HANDLE_VALUE);
        pipe.reset();
        ::CoUninitialize();
        return kExitRenderWindowFailed;
    }

    WNDCLASSW dispatcherClass{};
    dispatcherClass.lpfnWndProc = &HostDispatchProc;
    dispatcherClass.hInstance = instance;
    dispatcherClass.lpszClassName = kDispatcherClass;
    ::RegisterClassW(&dispatcherClass);
    s.staWindow = ::CreateWindowExW(0, kDispatcherClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (s.staWindow.load() == nullptr) {
        DestroyRenderWindowSta();
        s.pipe.store(INVALID_HANDLE_VALUE);
        pipe.reset();
        ::CoUninitialize();
        return kExitDispatcherFailed;
    }

    UniqueHandle reader(::CreateThread(nullptr, 0, &PipeReaderThread, nullptr, 0, nullptr));
    if (!reader) {
        ::DestroyWindow(s.staWindow.exchange(nullptr));
        DestroyRenderWindowSta();
        s.pipe.store(INVALID_HANDLE_VALUE);
        pipe.reset();
        ::CoUninitialize();
        return kExitReaderFailed;
    }

    MSG message{};
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }

    // The reader must not start another read on a handle about to close, so
    // the field goes invalid before its pending read is cancelled.
    s.pipe.store(INVALID_HANDLE_VALUE);
    ::CancelIoEx(pipe.get(), nullptr);
    ::WaitForSingleObject(reader.get(), 2000);
    reader.reset();
    pipe.reset();
    ::DestroyWindow(s.staWindow.exchange(nullptr));
    ::UnregisterClassW(kDispatcherClass, instance);
    Full().officeJob.reset();
    ::CoUninitialize();
    LogShutdown();
    return kExitNormal;
}
