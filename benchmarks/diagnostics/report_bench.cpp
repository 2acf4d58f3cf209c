// How long the available-handlers report takes, and whether writing it
// delays the first preview of a host.
//
//   FolvaneReportBench.exe [--extensions N] [--runs R] [--host-runs H] [--host PATH] [--load FILE]...
//
// 1. Registers N extension keys (default 5,000) under HKEY_CLASSES_ROOT, a mix
//    of every resolution route and of keys without a handler, plus a few
//    installed handlers; removes them again at the end.
// 2. Runs the report in this process R times with logging off and R times
//    with logging on, alternating, and prints the median duration and the
//    duration per thousand extension keys.
// 3. When the host program is found (beside this program by default), starts
//    it H times with ReportPath set and H times unset, alternating, acting as
//    the plug-in: creates the pane window and the pipe, waits for the host to
//    connect, sends the first LOAD and waits for its reply. It prints the
//    median time from process creation to the connection and to the reply,
//    and their ratio (set / unset). Each --load FILE is measured in turn;
//    "none" (also the default) is a file of a type nobody previews, which the
//    host answers with its fallback panel.
//
// Figures go to standard output. Nothing here asserts; the script that runs
// it prints what it prints.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "host/base/log.h"
#include "host/base/settings.h"
#include "host/diagnostics/report.h"
#include "host/diagnostics/report_internal.h"
#include "shared/win/handles.h"
#include "tests/win/support/test_support.h"

using namespace folvane;

namespace {

using Clock = std::chrono::steady_clock;

// Appended to an extension, a ProgID or a SystemFileAssociations key. The default value of the key
// this gives holds the class ID of the preview handler.
const std::wstring kShellex = L"\\shellex\\{8895B1C6-B41F-4C1C-A562-0D564250836F}";
// Each installed handler is one value here: the value name is the class ID and its data the
// description. The key is shared with the handlers of the machine, so Unregister deletes single
// values and leaves the key alone.
const std::wstring kHandlersKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PreviewHandlers";
// Register and Unregister both count up to this number, and Register also derives from it which
// extensions point to a class that is not installed.
constexpr unsigned kInstalledHandlers = 24;
constexpr const wchar_t* kPerceivedType = L"fvbenchkind";

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

// An even count averages the two middle values: with 4 values these are indexes 1 and 2. An empty
// list gives 0, which is why the ratios printed from medians test their divisor first.
double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void Print(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    // Flushed on every call, so the lines of a long run show at once even when standard output
    // goes to a file or a pipe.
    std::fflush(stdout);
}

// Pads to five digits, so index 42 with prefix ".fvbench" gives ".fvbench00042". Register and
// Unregister build the same names from the same index, so no list of created keys has to be kept.
std::wstring Numbered(const wchar_t* prefix, unsigned n) {
    wchar_t text[64] = {};
    std::swprintf(text, 64, L"%ls%05u", prefix, n);
    return text;
}

// The index becomes the last twelve hexadecimal digits: 26 ends in 00000000001A. The fixed start
// of the ID keeps these values apart from real handlers in the shared key.
std::wstring HandlerClsid(unsigned n) {
    wchar_t text[64] = {};
    std::swprintf(text, 64, L"{F01DBE00-0000-0000-0000-%012X}", n);
    return text;
}

// Creates missing parent keys on the way, so a whole path such as extension plus kShellex takes
// one call. A null name writes the default value of the key.
bool SetText(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& text) {
    UniqueKey k;
    if (::RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.put(), nullptr) != ERROR_SUCCESS)
        return false;
    // The size is in bytes and includes the terminating null, as REG_SZ data requires: an empty
    // text is stored as 2 bytes.
    return ::RegSetValueExW(k.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

bool CreateKey(HKEY root, const std::wstring& key) {
    UniqueKey k;
    return ::RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.put(), nullptr) ==
           ERROR_SUCCESS;
}

// Every key the bench may have made; also run first, for leftovers of a run
// that was killed.
void Unregister(unsigned extensions) {
    // Names are rebuilt from the index alone, so the count must be at least the one given to
    // Register. Keys that do not exist only make the delete calls fail, which is ignored; that
    // lets the same loop serve both before and after a run.
    for (unsigned i = 0; i < extensions; ++i) {
        const std::wstring extension = Numbered(L".fvbench", i);
        ::RegDeleteTreeW(HKEY_CLASSES_ROOT, extension.c_str());
        ::RegDeleteKeyW(HKEY_CLASSES_ROOT, extension.c_str());
        // Both ProgID prefixes are tried for every index, although Register makes at most one of
        // them for a given index. This spares repeating its choice of route here.
        for (const wchar_t* prefix : {L"FolvaneBench.P", L"FolvaneBench.O"}) {
            const std::wstring progId = Numbered(prefix, i);
            ::RegDeleteTreeW(HKEY_CLASSES_ROOT, progId.c_str());
            ::RegDeleteKeyW(HKEY_CLASSES_ROOT, progId.c_str());
        }
        const std::wstring association = L"SystemFileAssociations\\" + extension;
        ::RegDeleteTreeW(HKEY_CLASSES_ROOT, association.c_str());
        ::RegDeleteKeyW(HKEY_CLASSES_ROOT, association.c_str());
    }
    const std::wstring kind = std::wstring(L"SystemFileAssociations\\") + kPerceivedType;
    ::RegDeleteTreeW(HKEY_CLASSES_ROOT, kind.c_str());
    ::RegDeleteKeyW(HKEY_CLASSES_ROOT, kind.c_str());
    UniqueKey handlers;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kHandlersKey.c_str(), 0, KEY_ALL_ACCESS, handlers.put()) == ERROR_SUCCESS) {
        for (unsigned i = 0; i < kInstalledHandlers; ++i) ::RegDeleteValueW(handlers.get(), HandlerClsid(i).c_str());
    }
}

// Six routes in turn: direct, ProgID, open-with ProgID, associations by
// extension, perceived type, and no handler at all (the search walks every
// candidate).
bool Register(unsigned extensions) {
    // Combined with &= rather than &&, so a failed write does not stop the later ones. Writing
    // under HKEY_LOCAL_MACHINE normally needs an elevated process; without it the result is false,
    // and wmain reports that and carries on.
    bool ok = true;
    for (unsigned i = 0; i < kInstalledHandlers; ++i) {
        wchar_t description[96] = {};
        // Every fifth description is longer, so the report gets handler names of different
        // lengths.
        std::swprintf(description, 96, L"Folvane bench handler %u%ls", i, i % 5 == 0 ? L" with a longer name" : L"");
        ok &= SetText(HKEY_LOCAL_MACHINE, kHandlersKey, HandlerClsid(i).c_str(), description);
    }
    // One key serves every extension of the perceived-type route, so all of those resolve to
    // handler 1, whatever class their index would give.
    ok &= SetText(HKEY_CLASSES_ROOT, std::wstring(L"SystemFileAssociations\\") + kPerceivedType + kShellex, nullptr,
                  HandlerClsid(1));
    for (unsigned i = 0; i < extensions; ++i) {
        const std::wstring extension = Numbered(L".fvbench", i);
        // A few classes are not among the installed handlers.
        const std::wstring clsid = HandlerClsid(i % (kInstalledHandlers + 3));
        switch (i % 6) {
            case 0: ok &= SetText(HKEY_CLASSES_ROOT, extension + kShellex, nullptr, clsid); break;
            case 1: {
                const std::wstring progId = Numbered(L"FolvaneBench.P", i);
                ok &= SetText(HKEY_CLASSES_ROOT, extension, nullptr, progId);
                ok &= SetText(HKEY_CLASSES_ROOT, progId + kShellex, nullptr, clsid);
                break;
            }
            case 2: {
                const std::wstring progId = Numbered(L"FolvaneBench.O", i);
                // Under OpenWithProgids the ProgID is the name of the value, not its data, so the
                // data stays empty.
                ok &= SetText(HKEY_CLASSES_ROOT, extension + L"\\OpenWithProgids", progId.c_str(), L"");
                ok &= SetText(HKEY_CLASSES_ROOT, progId + kShellex, nullptr, clsid);
                break;
            }
            case 3:
                // The handler sits under SystemFileAssociations, but the extension key itself must
                // exist too, even without values, or enumerating HKEY_CLASSES_ROOT would not find
                // this extension.
                ok &= CreateKey(HKEY_CLASSES_ROOT, extension);
                ok &= SetText(HKEY_CLASSES_ROOT, L"SystemFileAssociations\\" + extension + kShellex, nullptr, clsid);
                break;
            case 4: ok &= SetText(HKEY_CLASSES_ROOT, extension, L"PerceivedType", kPerceivedType); break;
            // Names a ProgID that Register never creates, so the extension has a default value but
            // following it leads nowhere.
            default: ok &= SetText(HKEY_CLASSES_ROOT, extension, nullptr, L"FolvaneBench.NoSuchProgId"); break;
        }
    }
    return ok;
}

// Counts every key that begins with a dot, the machine's own as well as the registered ones,
// because the report scans them all. wmain calls it after Register so that the time per thousand
// keys has the right divisor.
unsigned CountExtensionKeys() {
    unsigned count = 0;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256] = {};
        // Set again for each key, because the call overwrites it with the length of the name it
        // returned.
        DWORD chars = 256;
        const LSTATUS status =
            ::RegEnumKeyExW(HKEY_CLASSES_ROOT, index, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status == ERROR_SUCCESS && chars > 0 && name[0] == L'.') ++count;
    }
    return count;
}

std::wstring TempFolder() {
    wchar_t base[MAX_PATH + 1] = {};
    ::GetTempPathW(MAX_PATH + 1, base);
    // GetTempPathW returns a path that ends in a backslash, so the name can be appended directly.
    // The process ID keeps two benches running at once out of each other's files.
    std::wstring path = std::wstring(base) + L"folvane-report-bench-" + std::to_wstring(::GetCurrentProcessId());
    ::CreateDirectoryW(path.c_str(), nullptr);
    return path;
}

// Gives 0 for a file that does not exist as well as for an empty one; RunHost relies on this to
// tell whether a report was written. The two halves are joined as high * 2^32 + low.
unsigned long long FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// ---- the report in this process ------------------------------------------

void BenchReport(const std::wstring& folder, unsigned runs, unsigned extensionKeys) {
    const std::wstring reportPath = folder + L"\\report\\handlers.txt";
    std::vector<double> off;
    std::vector<double> on;
    std::vector<double> scan;
    unsigned long long logBytes = 0;
    LogStartup();
    for (unsigned r = 0; r < runs; ++r) {
        // Off and on alternate within each round, so a slow drift of the machine, such as a
        // filling cache, falls on both medians alike.
        for (const bool logging : {false, true}) {
            // Logging is shut down before the settings change and started again after, so each run
            // starts it with its own log path. The first pass ends the LogStartup made before the
            // loop.
            LogShutdown();
            Config() = HostConfig{};
            Config().reportPath = reportPath;
            const std::wstring logPath = folder + L"\\log" + std::to_wstring(r) + L".log";
            if (logging) Config().logPath = logPath;
            LogStartup();
            // The clock starts after LogStartup and is read before LogShutdown, so starting and
            // ending the log are not part of the figure; only what logging costs during the report
            // is.
            const auto start = Clock::now();
            WriteAvailableHandlersReport();
            (logging ? on : off).push_back(MillisecondsSince(start));
            LogShutdown();
            if (logging) {
                // Read after LogShutdown and overwritten in each round, so the size printed at the
                // end is that of the last logged run.
                logBytes = FileSize(logPath);
                ::DeleteFileW(logPath.c_str());
            }
        }
        // The extension scan alone, logging off: the rest is the composition
        // and the file.
        Config() = HostConfig{};
        LogStartup();
        const auto start = Clock::now();
        const auto table = ListExtensionAssignments();
        scan.push_back(MillisecondsSince(start));
        if (r == 0) Print("assignments: %zu of %u extension keys resolve to a class\n", table.size(), extensionKeys);
    }
    LogShutdown();
    Config() = HostConfig{};

    // With 5,200 keys this is 5.2, so a median of 130 ms is printed as 25 ms per thousand keys.
    const double perThousand = extensionKeys / 1000.0;
    const double offMs = Median(off);
    const double onMs = Median(on);
    Print("report size: %llu bytes; log of one run: %llu bytes\n", FileSize(reportPath), logBytes);
    Print("report, logging off: median %.1f ms over %u runs = %.1f ms per 1000 extension keys\n", offMs, runs,
          offMs / perThousand);
    Print("report, logging on:  median %.1f ms over %u runs = %.1f ms per 1000 extension keys\n", onMs, runs,
          onMs / perThousand);
    Print("  of which the extension scan (logging off): median %.1f ms\n", Median(scan));
    Print("report logging on / off: %.2f\n", offMs > 0 ? onMs / offMs : 0.0);
}

// ---- the host's first preview --------------------------------------------

LRESULT CALLBACK PaneProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return ::DefWindowProcW(window, message, wParam, lParam);
}

// Waits for `handle` while dispatching this thread's messages: the host
// parents its render window into ours and sends it messages meanwhile.
bool WaitPumping(HANDLE handle, DWORD timeoutMs) {
    const auto start = Clock::now();
    for (;;) {
        // Worked out afresh on each pass, so a stream of messages cannot stretch the timeout. A
        // timeout of 0 returns false without looking at the handle.
        const double elapsed = MillisecondsSince(start);
        if (elapsed >= timeoutMs) return false;
        // The elapsed time is cut to whole milliseconds and is below the timeout here, so at least
        // 1 ms is left: 5000 with 1200.7 gone leaves 3800.
        const DWORD left = timeoutMs - static_cast<DWORD>(elapsed);
        const DWORD result = ::MsgWaitForMultipleObjects(1, &handle, FALSE, left, QS_ALLINPUT);
        if (result == WAIT_OBJECT_0) return true;
        // WAIT_OBJECT_0 + 1 means that messages have arrived; a timeout or an error ends the wait
        // as failed.
        if (result != WAIT_OBJECT_0 + 1) return false;
        MSG message{};
        // The queue is emptied completely before waiting again, because messages already seen by
        // PeekMessageW but left in the queue would not wake the next wait.
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
}

// Both times count from just before the process is created. connectMs is filled in even when the
// connection failed, so the figures count only when ok is true, which needs a reply to LOAD.
struct HostRun {
    bool ok = false;
    double connectMs = 0;
    double replyMs = 0;
    std::string reply;
    bool reportWritten = false;
};

// One overlapped operation on the pipe, waited for while pumping.
bool PipeIo(HANDLE pipe, bool write, void* buffer, DWORD bytes, DWORD* done, DWORD timeoutMs) {
    // Also signalled when the operation completes at once, so immediate and pending operations
    // share the same wait below.
    UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    const BOOL started = write ? ::WriteFile(pipe, buffer, bytes, nullptr, &overlapped)
                               : ::ReadFile(pipe, buffer, bytes, nullptr, &overlapped);
    if (!started && ::GetLastError() != ERROR_IO_PENDING && ::GetLastError() != ERROR_MORE_DATA) return false;
    // After a timeout the operation is cancelled and then waited for, because the system may still
    // write to the buffer and the OVERLAPPED, which live on the stack, until it has ended.
    if (!WaitPumping(event.get(), timeoutMs)) {
        ::CancelIoEx(pipe, &overlapped);
        ::GetOverlappedResult(pipe, &overlapped, done, TRUE);
        return false;
    }
    // On a message pipe ERROR_MORE_DATA means the message was longer than the buffer. The part
    // that arrived is accepted as success.
    return ::GetOverlappedResult(pipe, &overlapped, done, FALSE) || ::GetLastError() == ERROR_MORE_DATA;
}

HostRun RunHost(const std::wstring& hostPath, const std::wstring& folder, const std::wstring& loadPath, bool withReport,
                unsigned runIndex, HWND pane) {
    HostRun run;
    // The host finds its INI under %APPDATA%\VORNHAL, which it inherits.
    const std::wstring appData = folder + L"\\appdata";
    ::CreateDirectoryW(appData.c_str(), nullptr);
    ::CreateDirectoryW((appData + L"\\VORNHAL").c_str(), nullptr);
    const std::wstring reportPath = folder + L"\\host-report-" + std::to_wstring(runIndex) + L".txt";
    std::string ini = "[Mode]\r\nFullLoadDelayMs=0\r\n[PreviewHandlers]\r\n";
    if (withReport) {
        // With length -1 the count includes the terminating null, so the string is made one
        // shorter and the second call puts the null on the string's own terminator.
        const int n = ::WideCharToMultiByte(CP_UTF8, 0, reportPath.c_str(), -1, nullptr, 0, nullptr, nullptr);
        std::string narrow(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, reportPath.c_str(), -1, narrow.data(), n, nullptr, nullptr);
        ini += "ReportPath=" + narrow + "\r\n";
    }
    {
        // CREATE_ALWAYS replaces the INI of the previous run, so a ReportPath line cannot carry
        // over into a run without one. The block closes the file before the host starts; opened
        // without sharing, it could not be read until then.
        UniqueFile file(::CreateFileW((appData + L"\\VORNHAL\\Folvane.ini").c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD written = 0;
        if (!file || !::WriteFile(file.get(), ini.data(), static_cast<DWORD>(ini.size()), &written, nullptr))
            return run;
    }
    ::SetEnvironmentVariableW(L"APPDATA", appData.c_str());

    wchar_t pipeName[128] = {};
    std::swprintf(pipeName, 128, L"\\\\.\\pipe\\Folvane_%lu_%llu", ::GetCurrentProcessId(), ::GetTickCount64());
    // Created before the process, so the pipe is there when the host looks for it. Message mode
    // makes one read return one reply, and the single instance admits only one client.
    UniqueFile pipe(::CreateNamedPipeW(pipeName, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                       PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 65536, 65536, 0,
                                       nullptr));
    if (!pipe) return run;

    // Window handles carry only 32 significant bits even in a 64-bit process, so the cast to
    // unsigned long loses nothing. The string must be writable, as CreateProcessW may modify its
    // command line.
    std::wstring commandLine = L"\"" + hostPath + L"\" --hwnd " +
                               std::to_wstring(static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(pane))) +
                               L" --pipe \"" + pipeName + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    const auto start = Clock::now();
    if (!::CreateProcessW(hostPath.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                          nullptr, &startup, &info))
        return run;
    UniqueHandle process(info.hProcess);
    UniqueHandle thread(info.hThread);

    UniqueHandle connected(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED overlapped{};
    overlapped.hEvent = connected.get();
    // The host may connect before ConnectNamedPipe is called. That gives ERROR_PIPE_CONNECTED and
    // never signals the event, so it counts as connected without a wait. Otherwise the call is
    // pending and gets 10 seconds.
    bool isConnected = false;
    if (::ConnectNamedPipe(pipe.get(), &overlapped)) {
        isConnected = true;
    } else if (::GetLastError() == ERROR_PIPE_CONNECTED) {
        isConnected = true;
    } else if (::GetLastError() == ERROR_IO_PENDING) {
        DWORD ignored = 0;
        isConnected =
            WaitPumping(connected.get(), 10000) && ::GetOverlappedResult(pipe.get(), &overlapped, &ignored, FALSE);
        if (!isConnected) {
            ::CancelIoEx(pipe.get(), &overlapped);
            ::GetOverlappedResult(pipe.get(), &overlapped, &ignored, TRUE);
        }
    }
    run.connectMs = MillisecondsSince(start);
    if (isConnected) {
        std::wstring load = L"LOAD " + loadPath + L"\n";
        DWORD done = 0;
        if (PipeIo(pipe.get(), true, load.data(), static_cast<DWORD>(load.size() * sizeof(wchar_t)), &done, 3000)) {
            wchar_t reply[2048] = {};
            if (PipeIo(pipe.get(), false, reply, sizeof reply - sizeof(wchar_t), &done, 30000)) {
                run.replyMs = MillisecondsSince(start);
                // The count is in bytes, hence the division. Line feeds are dropped and characters
                // outside ASCII become question marks, since the reply is printed as a narrow
                // string.
                for (DWORD i = 0; i < done / sizeof(wchar_t); ++i)
                    if (reply[i] != L'\n') run.reply += static_cast<char>(reply[i] < 128 ? reply[i] : '?');
                run.ok = true;
            }
        }
        // Sent even when LOAD got no reply, so the host can still end by itself. The result is
        // ignored because the wait for the process decides what follows.
        std::wstring close = L"CLOSE\n";
        PipeIo(pipe.get(), true, close.data(), static_cast<DWORD>(close.size() * sizeof(wchar_t)), &done, 3000);
    }
    // The host must be gone before the next run starts, or the two would overlap and disturb the
    // times. It gets 5 seconds to end and is then terminated.
    if (!WaitPumping(process.get(), 5000)) {
        ::TerminateProcess(process.get(), 1);
        ::WaitForSingleObject(process.get(), 5000);
    }
    run.reportWritten = FileSize(reportPath) > 0;
    return run;
}

void BenchFirstPreview(const std::wstring& hostPath, const std::wstring& folder, std::wstring loadPath, unsigned runs) {
    if (::GetFileAttributesW(hostPath.c_str()) == INVALID_FILE_ATTRIBUTES) {
        Print("first preview: host program not found at %ls; skipped\n", hostPath.c_str());
        return;
    }
    if (loadPath.empty() || loadPath == L"none") {
        // A type nobody previews: the host resolves it, finds nothing and
        // shows its fallback panel.
        loadPath = folder + L"\\sample.fvbenchnone";
        // Closed at the end of this block, before any host is started, because it is opened
        // without sharing.
        UniqueFile file(
            ::CreateFileW(loadPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD written = 0;
        ::WriteFile(file.get(), "sample\r\n", 8, &written, nullptr);
    }

    // With several --load files this runs again and the second registration fails, but the class
    // from the first stays registered and serves the new windows.
    WNDCLASSW paneClass{};
    paneClass.lpfnWndProc = &PaneProc;
    paneClass.hInstance = ::GetModuleHandleW(nullptr);
    paneClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    paneClass.lpszClassName = L"FolvaneReportBenchPane";
    ::RegisterClassW(&paneClass);
    UniqueWindow frame(::CreateWindowExW(0, L"FolvaneReportBenchPane", L"Folvane report bench",
                                         WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_VISIBLE, 0, 0, 800, 600, nullptr,
                                         nullptr, paneClass.hInstance, nullptr));
    // Destroyed together with its parent, so only the frame needs an owner.
    HWND pane = ::CreateWindowExW(0, L"FolvaneReportBenchPane", L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 780,
                                  560, frame.get(), nullptr, paneClass.hInstance, nullptr);
    if (!frame || pane == nullptr) {
        Print("first preview: cannot create the pane window; skipped\n");
        return;
    }

    Print("first preview: host %ls, file %ls\n", hostPath.c_str(), loadPath.c_str());
    // One run that is not counted: it pays for the first start of everything.
    RunHost(hostPath, folder, loadPath, false, 9999, pane);

    // Indexed by withReport: 0 holds the runs with ReportPath unset, 1 those with it set.
    std::vector<double> connect[2];
    std::vector<double> reply[2];
    unsigned reports = 0;
    unsigned failures = 0;
    std::string lastReply;
    for (unsigned r = 0; r < runs; ++r) {
        for (const bool withReport : {false, true}) {
            // Round 3 uses indexes 6 (unset) and 7 (set), so the rounds of one call do not share a
            // report file.
            const HostRun run = RunHost(hostPath, folder, loadPath, withReport, r * 2 + (withReport ? 1 : 0), pane);
            if (!run.ok) {
                ++failures;
                continue;
            }
            connect[withReport].push_back(run.connectMs);
            reply[withReport].push_back(run.replyMs);
            lastReply = run.reply;
            if (withReport && run.reportWritten) ++reports;
        }
    }
    if (failures) Print("first preview: %u runs failed (no connection or no reply)\n", failures);
    // If either setting had no successful run there is nothing to compare, so no figures are
    // printed.
    if (reply[0].empty() || reply[1].empty()) return;
    Print("first preview: reply to the first LOAD was \"%s\"\n", lastReply.c_str());
    const double connectOff = Median(connect[0]);
    const double connectOn = Median(connect[1]);
    const double replyOff = Median(reply[0]);
    const double replyOn = Median(reply[1]);
    Print("host start -> pipe connected: ReportPath unset %.1f ms, set %.1f ms (medians of %zu/%zu), ratio %.3f\n",
          connectOff, connectOn, connect[0].size(), connect[1].size(), connectOff > 0 ? connectOn / connectOff : 0.0);
    Print("host start -> first LOAD answered: ReportPath unset %.1f ms, set %.1f ms, ratio %.3f (target <= 1.05)\n",
          replyOff, replyOn, replyOff > 0 ? replyOn / replyOff : 0.0);
    Print(
        "  spread of the answer (min / quartile / quartile / max): unset %.0f / %.0f / %.0f / %.0f ms, "
        "set %.0f / %.0f / %.0f / %.0f ms\n",
        Percentile(reply[0], 0), Percentile(reply[0], 0.25), Percentile(reply[0], 0.75), Percentile(reply[0], 1),
        Percentile(reply[1], 0), Percentile(reply[1], 0.25), Percentile(reply[1], 0.75), Percentile(reply[1], 1));
    Print("reports finished before the host was closed: %u of %zu\n", reports, reply[1].size());
    // One line per figure for the table of scripts/bench.
    const wchar_t* slash = std::wcsrchr(loadPath.c_str(), L'\\');
    const std::wstring file = slash ? slash + 1 : loadPath;
    // Tab-separated: the label, the value with ReportPath set, the value with it unset, and the
    // highest accepted ratio. A dash in the last field, as in the next line, stands for no target.
    Print("figure\tfirst LOAD answered, ReportPath set vs unset (%ls) (ms)\t%.1f\t%.1f\t1.05\n", file.c_str(), replyOn,
          replyOff);
    Print("figure\tpipe connected, ReportPath set vs unset (%ls) (ms)\t%.1f\t%.1f\t-\n", file.c_str(), connectOn,
          connectOff);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    unsigned extensions = 5000;
    unsigned runs = 5;
    unsigned hostRuns = 11;
    std::wstring hostPath;
    std::vector<std::wstring> loadPaths;
    // Options are read in pairs, so a last argument without a value is ignored. An unknown option
    // ends the program here, before the registry has been touched.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::wstring option = argv[i];
        if (option == L"--extensions") {
            extensions = static_cast<unsigned>(std::wcstoul(argv[i + 1], nullptr, 10));
        } else if (option == L"--runs") {
            // Text that is not a number parses as 0 and is raised to 1, so at least one round is
            // run.
            runs = std::max(1u, static_cast<unsigned>(std::wcstoul(argv[i + 1], nullptr, 10)));
        } else if (option == L"--host-runs") {
            hostRuns = std::max(1u, static_cast<unsigned>(std::wcstoul(argv[i + 1], nullptr, 10)));
        } else if (option == L"--host") {
            hostPath = argv[i + 1];
        } else if (option == L"--load") {
            loadPaths.emplace_back(argv[i + 1]);
        } else {
            Print(
                "usage: FolvaneReportBench [--extensions N] [--runs R] [--host-runs H] [--host PATH] "
                "[--load FILE]\n");
            return 2;
        }
    }
    if (hostPath.empty()) {
        wchar_t self[MAX_PATH] = {};
        ::GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring directory = self;
        // Keeps the final separator, so the file name can be appended directly.
        directory.resize(directory.find_last_of(L"\\/") + 1);
        hostPath = directory + L"FolvaneHost.exe";
    }

    const std::wstring folder = TempFolder();
    Unregister(extensions);
    const auto start = Clock::now();
    const bool registered = Register(extensions);
    Print(
        "registered %u extension keys (six routes in turn, one in six without a handler) and %u handlers in "
        "%.0f ms%s\n",
        extensions, kInstalledHandlers, MillisecondsSince(start), registered ? "" : " (some writes failed)");
    const unsigned extensionKeys = CountExtensionKeys();
    Print("extension keys under HKEY_CLASSES_ROOT in all: %u\n", extensionKeys);

    BenchReport(folder, runs, extensionKeys);
    if (loadPaths.empty()) loadPaths.emplace_back(L"none");
    for (const std::wstring& loadPath : loadPaths) BenchFirstPreview(hostPath, folder, loadPath, hostRuns);

    // Comes after the host runs as well, because the hosts with ReportPath set are to meet the
    // same registered keys as the report in this process.
    Unregister(extensions);
    folvane::test::RemoveTree(folder);
    return 0;
}
