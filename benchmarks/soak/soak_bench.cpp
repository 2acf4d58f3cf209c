// The soak: many LOADs through the real plug-in and host, cycling through a
// list of files, with the host's resources sampled at two points so that
// growth shows. Run by run-soak-bench.sh, which prepares the files.
//
//   soak-bench PLUGIN WORKDIR LOADS FIRST_SAMPLE FILE...
//
// Each LOAD is followed at once by a RESIZE (the plug-in's own resize timer is
// fired without its 50 ms wait, as it would after a drag). The host handles
// its commands in order on one thread, so the moment its render window takes
// the new size is the moment the LOAD was answered: that is the latency
// measured. Samples, at FIRST_SAMPLE and at LOADS:
//   handles, GDI and USER objects and private bytes of the host (where the
//   system reports them for another process; under Wine they read 0 and the
//   host's resident memory is read from /proc instead), the live processes
//   started for the lister (host, surrogates, stand-ins), and the median and
//   99th percentile of the answer times since the previous sample.
// After CLOSE, the processes still alive 10 s later.
#include <windows.h>

#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <cstdlib>
#include <string>
#include <vector>

#include "benchmarks/support/lister_client.h"
#include "shared/win/handles.h"

using namespace folvane;
using namespace folvane::bench;

namespace {

// The plug-in's resize timer: firing it at once sends the RESIZE now.
constexpr UINT_PTR kPluginResizeTimer = 1;
constexpr DWORD kAnswerLimitMs = 30000;

// Programs started for a lister: the host, COM surrogates and local servers,
// the Office stand-ins.
const wchar_t* const kListerPrograms[] = {L"FolvaneHost.exe", L"dllhost.exe", L"folvane-rig-localserver.exe",
                                          L"folvane_office_standin.exe"};
// Wine starts a surrogate for every activation and never ends it; on Windows
// the name also counts surrogates of other programs. They are counted apart.
constexpr std::size_t kSurrogateProgram = 1;

struct ProcFacts {
    unsigned long long residentBytes = 0;
    std::size_t descriptors = 0;
    std::size_t threads = 0;
};

struct Sample {
    std::size_t loads = 0;
    DWORD handles = 0;
    DWORD gdi = 0;
    DWORD user = 0;
    unsigned long long privateBytes = 0;
    ProcFacts proc;
    std::size_t processes = 0;
    double medianMs = 0;
    double p99Ms = 0;
    std::size_t timeouts = 0;
};

// Live processes per program of kListerPrograms.
std::vector<std::size_t> ListerProcessesByProgram() {
    std::vector<std::size_t> counts(std::size(kListerPrograms), 0);
    UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot || snapshot.get() == INVALID_HANDLE_VALUE) return counts;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry))
        for (std::size_t i = 0; i < counts.size(); ++i)
            if (_wcsicmp(entry.szExeFile, kListerPrograms[i]) == 0) ++counts[i];
    return counts;
}

void PrintProcesses(const char* when) {
    std::printf("%s:", when);
    const std::vector<std::size_t> counts = ListerProcessesByProgram();
    for (std::size_t i = 0; i < counts.size(); ++i) std::printf(" %ls=%zu", kListerPrograms[i], counts[i]);
    std::printf("\n");
}

std::size_t ListerProcesses() {
    std::size_t count = 0;
    for (std::size_t n : ListerProcessesByProgram()) count += n;
    return count;
}

std::size_t ListerProcessesBesideSurrogates() { return ListerProcesses() - ListerProcessesByProgram()[kSurrogateProgram]; }

DWORD HostProcessId() {
    UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot || snapshot.get() == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry))
        if (entry.th32ParentProcessID == ::GetCurrentProcessId() && _wcsicmp(entry.szExeFile, L"FolvaneHost.exe") == 0)
            return entry.th32ProcessID;
    return 0;
}

std::string ReadSmallFile(const std::wstring& path) {
    UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return {};
    std::string bytes;
    char buffer[4096];
    DWORD read = 0;
    while (::ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
    return bytes;
}

std::size_t CountEntries(const std::wstring& folder) {
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    std::size_t count = 0;
    do {
        if (found.cFileName[0] != L'.') ++count;
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return count;
}

// Under Wine another process's counters read 0; its Unix process is found in
// /proc by the host program's path (unique to this run's work folder): its
// resident memory, open descriptors (files, pipes, sockets to the wineserver)
// and threads.
ProcFacts FactsFromProc(const std::string& hostPathPart) {
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW(L"Z:\\proc\\*", &found);
    if (search == INVALID_HANDLE_VALUE) return {};
    ProcFacts facts;
    do {
        const std::wstring name = found.cFileName;
        if (name.empty() || name.find_first_not_of(L"0123456789") != std::wstring::npos) continue;
        std::string cmdline = ReadSmallFile(L"Z:\\proc\\" + name + L"\\cmdline");
        for (char& c : cmdline)
            if (c == '\0') c = ' ';
        if (cmdline.find(hostPathPart) == std::string::npos || cmdline.find("FolvaneHost") == std::string::npos)
            continue;
        const std::string status = ReadSmallFile(L"Z:\\proc\\" + name + L"\\status");
        const std::size_t at = status.find("VmRSS:");
        if (at != std::string::npos) facts.residentBytes = std::strtoull(status.c_str() + at + 6, nullptr, 10) * 1024;
        const std::size_t threads = status.find("Threads:");
        if (threads != std::string::npos) facts.threads = std::strtoull(status.c_str() + threads + 8, nullptr, 10);
        facts.descriptors = CountEntries(L"Z:\\proc\\" + name + L"\\fd");
        break;
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return facts;
}

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    std::size_t index = static_cast<std::size_t>(fraction * static_cast<double>(values.size()));
    if (index >= values.size()) index = values.size() - 1;
    return values[index];
}

Sample TakeSample(std::size_t loads, const std::vector<double>& times, std::size_t timeouts,
                  const std::string& hostPathPart) {
    Sample s;
    s.loads = loads;
    s.processes = ListerProcesses();
    s.medianMs = Median(times);
    s.p99Ms = Percentile(times, 0.99);
    s.timeouts = timeouts;
    const DWORD pid = HostProcessId();
    UniqueHandle host(pid ? ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid) : nullptr);
    if (host) {
        ::GetProcessHandleCount(host.get(), &s.handles);
        s.gdi = ::GetGuiResources(host.get(), GR_GDIOBJECTS);
        s.user = ::GetGuiResources(host.get(), GR_USEROBJECTS);
        PROCESS_MEMORY_COUNTERS_EX memory{};
        memory.cb = sizeof memory;
        if (::GetProcessMemoryInfo(host.get(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory))
            s.privateBytes = memory.PrivateUsage;
    }
    s.proc = FactsFromProc(hostPathPart);
    return s;
}

void Print(const Sample& s) {
    std::printf("sample loads=%zu handles=%lu gdi=%lu user=%lu private_kb=%llu resident_kb=%llu fds=%zu threads=%zu "
                "processes=%zu median_ms=%.2f p99_ms=%.2f timeouts=%zu\n",
                s.loads, s.handles, s.gdi, s.user, s.privateBytes / 1024, s.proc.residentBytes / 1024,
                s.proc.descriptors, s.proc.threads, s.processes, s.medianMs, s.p99Ms, s.timeouts);
    std::fflush(stdout);
}

double Growth(double first, double last) { return first > 0 ? (last - first) * 100.0 / first : 0; }

void PrintGrowth(const Sample& a, const Sample& b) {
    std::printf("growth handles=%+ld (%.2f%%, target <= 16 and <= 1%%) gdi=%+ld user=%+ld (target <= 8 each) "
                "private=%.2f%% resident=%.2f%% (target <= 1%%) fds=%+ld threads=%+ld processes=%+ld "
                "p99/median=%.2f (target <= 3)\n",
                static_cast<long>(b.handles) - static_cast<long>(a.handles), Growth(a.handles, b.handles),
                static_cast<long>(b.gdi) - static_cast<long>(a.gdi), static_cast<long>(b.user) - static_cast<long>(a.user),
                Growth(static_cast<double>(a.privateBytes), static_cast<double>(b.privateBytes)),
                Growth(static_cast<double>(a.proc.residentBytes), static_cast<double>(b.proc.residentBytes)),
                static_cast<long>(b.proc.descriptors) - static_cast<long>(a.proc.descriptors),
                static_cast<long>(b.proc.threads) - static_cast<long>(a.proc.threads),
                static_cast<long>(b.processes) - static_cast<long>(a.processes),
                b.medianMs > 0 ? b.p99Ms / b.medianMs : 0);
}

// One line for the table of scripts/bench: name, value, baseline ("-": the
// target applies to the value), target ("-": shown for information).
void Figure(const std::string& name, double value, const std::string& baseline, const char* target) {
    std::printf("figure\t%s\t%.2f\t%s\t%s\n", name.c_str(), value, baseline.c_str(), target);
}

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// The growth between the samples: absolute and relative where the system
// reports the counters for another process, else what /proc tells of the
// host under Wine (descriptors stand in for handles; GUI objects read 0).
void PrintGrowthFigures(const Sample& a, const Sample& b) {
    const std::string span = " from " + std::to_string(a.loads) + " to " + std::to_string(b.loads) + " LOADs";
    if (a.handles > 0 && b.handles > 0) {
        Figure("soak: host handles, growth" + span, static_cast<double>(b.handles) - a.handles, "-", "16");
        Figure("soak: host handles at " + std::to_string(b.loads) + " vs " + std::to_string(a.loads), b.handles,
               Number(a.handles), "1.01");
    } else {
        Figure("soak: host descriptors (Wine, for handles), growth" + span,
               static_cast<double>(b.proc.descriptors) - static_cast<double>(a.proc.descriptors), "-", "16");
        Figure("soak: host threads (Wine), growth" + span,
               static_cast<double>(b.proc.threads) - static_cast<double>(a.proc.threads), "-", "-");
    }
    if (a.gdi + a.user + b.gdi + b.user > 0) {
        Figure("soak: host GDI objects, growth" + span, static_cast<double>(b.gdi) - a.gdi, "-", "8");
        Figure("soak: host USER objects, growth" + span, static_cast<double>(b.user) - a.user, "-", "8");
    }
    if (a.privateBytes > 0 && b.privateBytes > 0)
        Figure("soak: host private KiB at " + std::to_string(b.loads) + " vs " + std::to_string(a.loads),
               static_cast<double>(b.privateBytes / 1024), Number(static_cast<double>(a.privateBytes / 1024)), "1.01");
    else
        Figure("soak: host resident KiB (Wine) at " + std::to_string(b.loads) + " vs " + std::to_string(a.loads),
               static_cast<double>(b.proc.residentBytes / 1024), Number(static_cast<double>(a.proc.residentBytes / 1024)),
               "1.01");
    Figure("soak: LOADs not answered within 30 s", static_cast<double>(b.timeouts), "-", "0");
}

std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// Sends the LOAD and the RESIZE behind it; the time until the render window
// has taken the size, or a negative value when it never does.
double LoadAndAwaitAnswer(Plugin& plugin, const Lister& lister, HWND window, const std::wstring& path, int width,
                          int height) {
    std::wstring copy = path;
    const double start = NowMs();
    if (plugin.next(lister.pane, window, copy.data(), 0) != 0) return -1;
    ::MoveWindow(window, 0, 0, width, height, TRUE);
    ::SendMessageW(window, WM_TIMER, kPluginResizeTimer, 0);
    for (;;) {
        Pump();
        RECT rect{};
        const HWND render = ::GetWindow(window, GW_CHILD);
        if (render != nullptr && ::GetClientRect(render, &rect) && rect.right == width && rect.bottom == height)
            return NowMs() - start;
        if (NowMs() - start > kAnswerLimitMs) return -1;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: soak-bench PLUGIN WORKDIR LOADS FIRST_SAMPLE FILE...\n");
        return 2;
    }
    const std::wstring pluginPath = argv[1];
    // The work folder's own name picks this run's host out of /proc.
    const std::wstring workDir = argv[2];
    const std::string hostPathPart = Narrow(workDir.substr(workDir.find_last_of(L"\\/") + 1));
    const std::size_t loads = std::wcstoul(argv[3], nullptr, 10);
    const std::size_t firstSample = std::wcstoul(argv[4], nullptr, 10);
    std::vector<std::wstring> files(argv + 5, argv + argc);

    Plugin plugin;
    if (!plugin.Open(pluginPath)) {
        std::fprintf(stderr, "soak: cannot load the plug-in\n");
        return 1;
    }
    Lister lister(L"Folvane soak");
    RECT pane{};
    ::GetClientRect(lister.pane, &pane);
    std::wstring first = files[0];
    const HWND window = plugin.load(lister.pane, first.data(), 0);
    if (window == nullptr) {
        std::fprintf(stderr, "soak: ListLoadW declined the first file\n");
        return 1;
    }
    std::printf("soak: %zu LOADs over %zu files, samples at %zu and %zu\n", loads, files.size(), firstSample, loads);
    const std::size_t before = ListerProcesses();

    std::vector<double> times;
    std::vector<std::vector<double>> byFile(files.size());
    std::size_t timeouts = 0;
    std::vector<Sample> samples;
    for (std::size_t i = 1; i <= loads; ++i) {
        // The width alternates so that every RESIZE is a change.
        const int width = pane.right - static_cast<int>(i % 2);
        const double ms = LoadAndAwaitAnswer(plugin, lister, window, files[i % files.size()], width, pane.bottom);
        if (ms < 0) {
            ++timeouts;
        } else {
            times.push_back(ms);
            byFile[i % files.size()].push_back(ms);
        }
        if (i == firstSample || i == loads) {
            samples.push_back(TakeSample(i, times, timeouts, hostPathPart));
            Print(samples.back());
            times.clear();
        }
    }
    if (samples.size() == 2) {
        PrintGrowth(samples[0], samples[1]);
        PrintGrowthFigures(samples[0], samples[1]);
        // Over the mix the spread is the kinds' difference (a preview handler's
        // surrogate costs Wine a second at every start, a panel milliseconds):
        // shown, but the target applies to each kind of file.
        Figure("soak: LOAD-to-answer p99 vs median, all kinds (ms)", samples[1].p99Ms, Number(samples[1].medianMs),
               "-");
    }
    for (std::size_t f = 0; f < files.size(); ++f) {
        const std::string name = Narrow(files[f].substr(files[f].find_last_of(L'\\') + 1));
        std::printf("file %zu: loads=%zu median_ms=%.2f p99_ms=%.2f %s\n", f, byFile[f].size(), Median(byFile[f]),
                    Percentile(byFile[f], 0.99), name.c_str());
        Figure("soak: LOAD-to-answer p99 vs median, " + name + " (ms)", Percentile(byFile[f], 0.99),
               Number(Median(byFile[f])), "3");
    }
    PrintProcesses("before CLOSE");

    const double closeStart = NowMs();
    plugin.close(window);
    std::printf("close ms=%.0f\n", NowMs() - closeStart);
    const double deadline = NowMs() + 10000;
    while (ListerProcesses() > 0 && NowMs() < deadline) ::Sleep(100);
    std::printf("after CLOSE: processes=%zu (at the first LOAD: %zu; target 0)\n", ListerProcesses(), before);
    PrintProcesses("after CLOSE");
    Figure("soak: lister processes left after CLOSE, surrogates aside",
           static_cast<double>(ListerProcessesBesideSurrogates()), "-", "0");
    Figure("soak: COM surrogates left after CLOSE (Wine ends none)",
           static_cast<double>(ListerProcessesByProgram()[kSurrogateProgram]), "-", "-");
    return 0;
}
