// The soak: many LOADs through the real plug-in and host, cycling through a
// list of files, with the host's resources sampled at two points so that
// growth shows. Run by run-soak-bench.sh, which prepares the files.
//
//   soak-bench PLUGIN WORKDIR LOADS FIRST_SAMPLE RIG_JOURNAL HOST_LOG [--end-idle-surrogates] KIND=FILE...
//
// --end-idle-surrogates (for Wine): before each preview LOAD the surrogates
// the host started whose handler objects are all gone (the rig's journal
// tells: each object writes CreateInstance and Destroyed) are ended; those
// that hold a handler the host keeps loaded for reuse are left alone.
// Windows ends a surrogate once its objects are released; Wine never does, and from about the 67th live
// surrogate on a new one no longer answers the host's first calls (measured
// here twice: every handler then times out), so without this a Wine soak
// measures that limit after some 330 LOADs, not the host.
//
// KIND says how the host shows that file, and so what ends its LOAD:
//   preview  the preview rig's journal: DoPreview returned S_OK for the
//            handler initialised with that path (and the next LOAD waits
//            until the host has logged "TryLoadHandlerSta SUCCESS")
//   panel    the host's log: "ShowFallbackSta: displayed fallback UI"
//   word     the host's log: "LoadWordFullSta SUCCESS" (the Office stand-in's
//            window is in the pane)
// Each LOAD is followed at once by a RESIZE (the plug-in's own resize timer is
// fired without its 50 ms wait, as it would after a drag). The host answers
// the RESIZE at once while a handler or Office call runs on its call thread,
// so the answer to the RESIZE says nothing about the file: the time measured
// is from the LOAD until the file is shown (and the RESIZE taken), and only
// then is the next LOAD sent, so no LOAD cuts the one before it short.
// Samples, at FIRST_SAMPLE and at LOADS:
//   handles, GDI and USER objects and private bytes of the host (where the
//   system reports them for another process; under Wine they read 0 and the
//   host's resident memory is read from /proc instead), the live processes
//   started for the lister (host, surrogates, stand-ins), and the median and
//   99th percentile of the answer times since the previous sample;
//   the host's memory as it logs it when asked (WM_HOST_HEAP_SUMMARY): its
//   own heap (what its code holds through new, counted by its operator new
//   and delete), the C runtime's heap (that and whatever else uses malloc,
//   Wine's own libraries among them) and the process heap (the system's,
//   COM's and Wine's per-surrogate state), so that resident growth can be
//   told apart. The own heap may grow by 1 % at most between the samples,
//   or the soak fails.
// After CLOSE, the processes still alive 10 s later.
#include <windows.h>

#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "benchmarks/quick/rig_journal.h"
#include "benchmarks/support/lister_client.h"
#include "host/base/messages.h"
#include "shared/win/handles.h"

using namespace folvane;
using namespace folvane::bench;

namespace {

// The plug-in's resize timer: firing it at once sends the RESIZE now.
constexpr UINT_PTR kPluginResizeTimer = 1;
constexpr DWORD kAnswerLimitMs = 30000;
constexpr double kHeapSummaryLimitMs = 10000;
constexpr double kOwnHeapGrowthLimitPercent = 1.0;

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

// The host's answer to WM_HOST_HEAP_SUMMARY.
struct HeapFacts {
    bool read = false;
    long long countedBytes = 0;  // the host's own heap
    long long countedBlocks = 0;
    unsigned long long ownBusy = 0;  // the C runtime's heap
    unsigned long long ownBlocks = 0;
    unsigned long long ownCommitted = 0;
    unsigned long long processBusy = 0;
    unsigned long long processBlocks = 0;
    unsigned long long processCommitted = 0;
    int same = 0;  // the C runtime allocates from the process heap
};

struct Sample {
    std::size_t loads = 0;
    HeapFacts heap;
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

std::size_t ListerProcessesBesideSurrogates() {
    return ListerProcesses() - ListerProcessesByProgram()[kSurrogateProgram];
}

// Ends the idle COM surrogates the host started (Wine starts them from the
// client): those that hold no live handler object; how many were ended.
std::size_t EndSurrogatesOf(DWORD host, const std::set<unsigned long>& busy) {
    if (host == 0) return 0;
    std::vector<DWORD> found;
    {
        UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        if (!snapshot || snapshot.get() == INVALID_HANDLE_VALUE) return 0;
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
             more = ::Process32NextW(snapshot.get(), &entry))
            if (entry.th32ParentProcessID == host &&
                _wcsicmp(entry.szExeFile, kListerPrograms[kSurrogateProgram]) == 0 &&
                busy.count(entry.th32ProcessID) == 0)
                found.push_back(entry.th32ProcessID);
    }
    std::size_t ended = 0;
    for (DWORD pid : found) {
        UniqueHandle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
        if (!process || !::TerminateProcess(process.get(), 0)) continue;
        ::WaitForSingleObject(process.get(), 2000);
        ++ended;
    }
    return ended;
}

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
    std::printf(
        "sample loads=%zu handles=%lu gdi=%lu user=%lu private_kb=%llu resident_kb=%llu fds=%zu threads=%zu "
        "processes=%zu median_ms=%.2f p99_ms=%.2f timeouts=%zu own_heap_bytes=%lld own_blocks=%lld "
        "crt_heap_kb=%llu crt_blocks=%llu process_heap_kb=%llu process_blocks=%llu%s\n",
        s.loads, s.handles, s.gdi, s.user, s.privateBytes / 1024, s.proc.residentBytes / 1024, s.proc.descriptors,
        s.proc.threads, s.processes, s.medianMs, s.p99Ms, s.timeouts, s.heap.countedBytes, s.heap.countedBlocks,
        s.heap.ownBusy / 1024, s.heap.ownBlocks,
        s.heap.processBusy / 1024, s.heap.processBlocks,
        !s.heap.read ? " (NO HEAP SUMMARY)" : s.heap.same ? " (one heap for both)" : "");
    std::fflush(stdout);
}

double Growth(double first, double last) { return first > 0 ? (last - first) * 100.0 / first : 0; }

void PrintGrowth(const Sample& a, const Sample& b) {
    std::printf(
        "growth handles=%+ld (%.2f%%, target <= 16 and <= 1%%) gdi=%+ld user=%+ld (target <= 8 each) "
        "private=%.2f%% resident=%.2f%% own heap=%.2f%% (target <= 1%% each) crt heap=%.2f%% process heap=%.2f%% "
        "fds=%+ld "
        "threads=%+ld processes=%+ld p99/median=%.2f (target <= 3)\n",
        static_cast<long>(b.handles) - static_cast<long>(a.handles), Growth(a.handles, b.handles),
        static_cast<long>(b.gdi) - static_cast<long>(a.gdi), static_cast<long>(b.user) - static_cast<long>(a.user),
        Growth(static_cast<double>(a.privateBytes), static_cast<double>(b.privateBytes)),
        Growth(static_cast<double>(a.proc.residentBytes), static_cast<double>(b.proc.residentBytes)),
        Growth(static_cast<double>(a.heap.countedBytes), static_cast<double>(b.heap.countedBytes)),
        Growth(static_cast<double>(a.heap.ownBusy), static_cast<double>(b.heap.ownBusy)),
        Growth(static_cast<double>(a.heap.processBusy), static_cast<double>(b.heap.processBusy)),
        static_cast<long>(b.proc.descriptors) - static_cast<long>(a.proc.descriptors),
        static_cast<long>(b.proc.threads) - static_cast<long>(a.proc.threads),
        static_cast<long>(b.processes) - static_cast<long>(a.processes), b.medianMs > 0 ? b.p99Ms / b.medianMs : 0);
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
               static_cast<double>(b.proc.residentBytes / 1024),
               Number(static_cast<double>(a.proc.residentBytes / 1024)), "1.01");
    const std::string at = " at " + std::to_string(b.loads) + " vs " + std::to_string(a.loads);
    Figure("soak: host own heap (its new) bytes" + at, static_cast<double>(b.heap.countedBytes),
           Number(static_cast<double>(a.heap.countedBytes)), "1.01");
    Figure("soak: host C runtime heap (its own and Wine's malloc) busy KiB" + at,
           static_cast<double>(b.heap.ownBusy) / 1024, Number(static_cast<double>(a.heap.ownBusy) / 1024), "-");
    Figure("soak: host process heap (system, COM, Wine) busy KiB" + at, static_cast<double>(b.heap.processBusy) / 1024,
           Number(static_cast<double>(a.heap.processBusy) / 1024), "-");
    Figure("soak: LOADs not answered within 30 s", static_cast<double>(b.timeouts), "-", "0");
}

// The host's own heap held to its limit; false (and said) when it grew more
// or was never reported.
bool OwnHeapWithinLimit(const Sample& a, const Sample& b) {
    if (!a.heap.read || !b.heap.read) {
        std::printf("soak: FAILED: the host did not report its heaps at %s\n",
                    !a.heap.read ? std::to_string(a.loads).c_str() : std::to_string(b.loads).c_str());
        return false;
    }
    const double growth = Growth(static_cast<double>(a.heap.countedBytes), static_cast<double>(b.heap.countedBytes));
    if (a.heap.countedBytes > 0 && growth <= kOwnHeapGrowthLimitPercent) return true;
    std::printf("soak: FAILED: the host's own heap grew %.2f%% from %zu to %zu LOADs (%lld to %lld bytes; limit %.0f%%)\n",
                growth, a.loads, b.loads, a.heap.countedBytes, b.heap.countedBytes, kOwnHeapGrowthLimitPercent);
    return false;
}

std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// The complete lines appended to a file since the last read: the preview
// rig's journal (UTF-8) or the host's log (UTF-16LE). The file may appear
// only later. Text outside ASCII reads as '?' (the markers looked for are
// ASCII; paths are compared in UTF-8 through the journal).
class LineTail {
public:
    LineTail(std::wstring path, bool wide) : path_(std::move(path)), wide_(wide) {}

    std::vector<std::string> ReadNew() {
        std::vector<std::string> lines;
        if (!file_)
            file_.reset(::CreateFileW(path_.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file_) return lines;
        char buffer[65536];
        DWORD read = 0;
        while (::ReadFile(file_.get(), buffer, sizeof buffer, &read, nullptr) && read > 0)
            pending_.append(buffer, read);
        const std::size_t unit = wide_ ? 2 : 1;
        std::size_t start = 0;
        for (std::size_t at = 0; at + unit <= pending_.size(); at += unit) {
            if (pending_[at] != '\n' || (wide_ && pending_[at + 1] != '\0')) continue;
            lines.push_back(Text(pending_.substr(start, at - start)));
            start = at + unit;
        }
        pending_.erase(0, start);
        return lines;
    }

private:
    std::string Text(const std::string& bytes) const {
        if (!wide_) return bytes;
        std::string text;
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            const unsigned unitValue = static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1])
                                                                                  << 8;
            text += unitValue < 0x80 ? static_cast<char>(unitValue) : '?';
        }
        return text;
    }

    std::wstring path_;
    bool wide_;
    UniqueFile file_;
    std::string pending_;
};

// The host's dispatcher window: a message-only window of its class.
HWND HostDispatcher(DWORD host) {
    for (HWND window = ::FindWindowExW(HWND_MESSAGE, nullptr, L"FolvaneHostSta", nullptr); window != nullptr;
         window = ::FindWindowExW(HWND_MESSAGE, window, L"FolvaneHostSta", nullptr)) {
        DWORD pid = 0;
        ::GetWindowThreadProcessId(window, &pid);
        if (pid == host) return window;
    }
    return nullptr;
}

bool ParseHeapSummary(const std::string& line, HeapFacts* facts) {
    const std::size_t at = line.find("HeapSummary: ");
    if (at == std::string::npos) return false;
    facts->read = std::sscanf(line.c_str() + at,
                              "HeapSummary: counted bytes=%lld blocks=%lld crt busy=%llu blocks=%llu committed=%llu "
                              "process busy=%llu blocks=%llu committed=%llu same=%d",
                              &facts->countedBytes, &facts->countedBlocks, &facts->ownBusy, &facts->ownBlocks,
                              &facts->ownCommitted, &facts->processBusy, &facts->processBlocks,
                              &facts->processCommitted, &facts->same) == 9;
    return facts->read;
}

// Asks the idle host for its heaps and waits for the line in its log.
HeapFacts AskHeapSummary(DWORD host, LineTail& log) {
    HeapFacts facts;
    log.ReadNew();
    const HWND dispatcher = HostDispatcher(host);
    if (dispatcher == nullptr || !::PostMessageW(dispatcher, WM_HOST_HEAP_SUMMARY, 0, 0)) return facts;
    const double start = NowMs();
    while (NowMs() - start < kHeapSummaryLimitMs) {
        Pump();
        for (const std::string& line : log.ReadNew())
            if (ParseHeapSummary(line, &facts)) return facts;
        ::Sleep(5);
    }
    return facts;
}

enum class ShownBy { Preview, Panel, Word };

struct SoakFile {
    ShownBy kind = ShownBy::Panel;
    std::wstring path;
};

// "preview=PATH", "panel=PATH", "word=PATH"; false for anything else.
bool ParseSoakFile(const std::wstring& argument, SoakFile* file) {
    const std::size_t equals = argument.find(L'=');
    if (equals == std::wstring::npos) return false;
    const std::wstring kind = argument.substr(0, equals);
    if (kind == L"preview")
        file->kind = ShownBy::Preview;
    else if (kind == L"panel")
        file->kind = ShownBy::Panel;
    else if (kind == L"word")
        file->kind = ShownBy::Word;
    else
        return false;
    file->path = argument.substr(equals + 1);
    return !file->path.empty();
}

// Where a LOAD stands: its file shown, and the host done with the load (for
// a preview handler the host logs DoPreview's return a little after the
// handler has drawn; a LOAD sent in between would find the host busy).
struct LoadProgress {
    bool shown = false;
    bool settled = false;
};

// The surrogates that hold a handler object still alive, from the journal
// (each object writes CreateInstance and, at its end, Destroyed), read as it
// grows.
class LiveHandlers {
public:
    explicit LiveHandlers(const std::wstring& journal) : journal_(journal, false) {}

    std::set<unsigned long> Busy() {
        for (const std::string& line : journal_.ReadNew()) {
            Entry e;
            if (!ParseEntry(line, &e)) continue;
            if (e.text == "CreateInstance") ++live_[e.pid];
            if (e.text == "Destroyed") --live_[e.pid];
        }
        std::set<unsigned long> busy;
        for (const auto& [pid, count] : live_)
            if (count > 0) busy.insert(pid);
        return busy;
    }

private:
    LineTail journal_;
    std::map<unsigned long, long> live_;
};

// What tells that a file has been shown: the rig's journal and the host's log,
// read on from where the previous LOAD's wait stopped.
class ShownWatch {
public:
    ShownWatch(const std::wstring& journal, const std::wstring& log) : journal_(journal, false), log_(log, true) {}

    // Drops what earlier LOADs wrote; called before each LOAD is sent.
    void Forget() {
        journal_.ReadNew();
        log_.ReadNew();
        object_ = 0;
    }

    void Poll(const SoakFile& file, LoadProgress* progress) {
        if (file.kind == ShownBy::Preview) {
            if (!progress->shown) progress->shown = PreviewDone(file.path);
            if (!progress->settled) progress->settled = LogShows("TryLoadHandlerSta SUCCESS");
            return;
        }
        if (!progress->shown)
            progress->shown = LogShows(file.kind == ShownBy::Panel ? "ShowFallbackSta: displayed fallback UI"
                                                                   : "LoadWordFullSta SUCCESS");
        // Those lines are the last the host writes for such a load.
        progress->settled = progress->shown;
    }

private:
    bool LogShows(const char* marker) {
        for (const std::string& line : log_.ReadNew())
            if (line.find(marker) != std::string::npos) return true;
        return false;
    }

    // DoPreview returned S_OK on the handler that was initialised with `path`.
    bool PreviewDone(const std::wstring& path) {
        const std::string wanted = "path='" + ToUtf8(path) + "'";
        for (const std::string& line : journal_.ReadNew()) {
            Entry e;
            if (!ParseEntry(line, &e)) continue;
            if (e.text.rfind("Initialize(", 0) == 0 && e.text.find(wanted) != std::string::npos) object_ = e.object;
            if (object_ != 0 && e.object == object_ && e.text == "DoPreview -> 0x00000000") return true;
        }
        return false;
    }

    LineTail journal_;
    LineTail log_;
    unsigned long object_ = 0;
};

// Waits, pumping, until the load is shown and settled and the render window
// has `width` x `height` (0 x 0: any size); the time from `start` until it
// was shown, or a negative value when that takes longer than the limit.
double AwaitShown(ShownWatch& watch, const SoakFile& file, HWND window, int width, int height, double start) {
    LoadProgress progress;
    double shownAt = -1;
    bool sized = width == 0 && height == 0;
    for (;;) {
        Pump();
        if (!sized) {
            RECT rect{};
            const HWND render = ::GetWindow(window, GW_CHILD);
            sized = render != nullptr && ::GetClientRect(render, &rect) && rect.right == width && rect.bottom == height;
        }
        watch.Poll(file, &progress);
        if (progress.shown && shownAt < 0) shownAt = NowMs() - start;
        if (progress.settled && sized && shownAt >= 0) return shownAt;
        if (NowMs() - start > kAnswerLimitMs) return -1;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
    }
}

// Sends the LOAD and the RESIZE behind it; the time until the file is shown,
// or a negative value when it is not, or the host never settles or never
// takes the size.
double LoadAndAwaitShown(Plugin& plugin, const Lister& lister, HWND window, const SoakFile& file, int width, int height,
                         ShownWatch& watch) {
    watch.Forget();
    std::wstring copy = file.path;
    const double start = NowMs();
    if (plugin.next(lister.pane, window, copy.data(), 0) != 0) return -1;
    ::MoveWindow(window, 0, 0, width, height, TRUE);
    ::SendMessageW(window, WM_TIMER, kPluginResizeTimer, 0);
    return AwaitShown(watch, file, window, width, height, start);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 8) {
        std::fprintf(stderr, "usage: soak-bench PLUGIN WORKDIR LOADS FIRST_SAMPLE RIG_JOURNAL HOST_LOG KIND=FILE...\n");
        return 2;
    }
    const std::wstring pluginPath = argv[1];
    // The work folder's own name picks this run's host out of /proc.
    const std::wstring workDir = argv[2];
    const std::string hostPathPart = Narrow(workDir.substr(workDir.find_last_of(L"\\/") + 1));
    const std::size_t loads = std::wcstoul(argv[3], nullptr, 10);
    const std::size_t firstSample = std::wcstoul(argv[4], nullptr, 10);
    ShownWatch watch(argv[5], argv[6]);
    LineTail heapLog(argv[6], true);
    LiveHandlers handlers(argv[5]);
    std::vector<SoakFile> files;
    bool endIdleSurrogates = false;
    for (int a = 7; a < argc; ++a) {
        if (std::wstring(argv[a]) == L"--end-idle-surrogates") {
            endIdleSurrogates = true;
            continue;
        }
        SoakFile file;
        if (!ParseSoakFile(argv[a], &file)) {
            std::fprintf(stderr, "soak: '%ls' is not preview=, panel= or word= and a path\n", argv[a]);
            return 2;
        }
        files.push_back(std::move(file));
    }

    Plugin plugin;
    if (!plugin.Open(pluginPath)) {
        std::fprintf(stderr, "soak: cannot load the plug-in\n");
        return 1;
    }
    Lister lister(L"Folvane soak");
    RECT pane{};
    ::GetClientRect(lister.pane, &pane);
    watch.Forget();
    std::wstring first = files[0].path;
    const HWND window = plugin.load(lister.pane, first.data(), 0);
    if (window == nullptr) {
        std::fprintf(stderr, "soak: ListLoadW declined the first file\n");
        return 1;
    }
    // The first file is shown before the first timed LOAD, which would cut it short.
    AwaitShown(watch, files[0], window, 0, 0, NowMs());
    std::printf("soak: %zu LOADs over %zu files, samples at %zu and %zu\n", loads, files.size(), firstSample, loads);
    const std::size_t before = ListerProcesses();

    std::vector<double> times;
    std::vector<std::vector<double>> byFile(files.size());
    std::size_t timeouts = 0;
    std::vector<Sample> samples;
    const DWORD host = HostProcessId();
    std::size_t surrogatesEnded = 0;
    for (std::size_t i = 1; i <= loads; ++i) {
        // The width alternates so that every RESIZE is a change.
        const int width = pane.right - static_cast<int>(i % 2);
        if (endIdleSurrogates && files[i % files.size()].kind == ShownBy::Preview)
            surrogatesEnded += EndSurrogatesOf(host, handlers.Busy());
        const double ms = LoadAndAwaitShown(plugin, lister, window, files[i % files.size()], width, pane.bottom, watch);
        if (ms < 0) {
            ++timeouts;
        } else {
            times.push_back(ms);
            byFile[i % files.size()].push_back(ms);
        }
        if (i == firstSample || i == loads) {
            samples.push_back(TakeSample(i, times, timeouts, hostPathPart));
            samples.back().heap = AskHeapSummary(host, heapLog);
            Print(samples.back());
            times.clear();
        }
    }
    bool ownHeapHeld = true;
    if (samples.size() == 2) {
        PrintGrowth(samples[0], samples[1]);
        ownHeapHeld = OwnHeapWithinLimit(samples[0], samples[1]);
        PrintGrowthFigures(samples[0], samples[1]);
        // Over the mix the spread is the kinds' difference (a preview handler's
        // surrogate costs Wine a second at every start, a panel milliseconds):
        // shown, but the target applies to each kind of file.
        Figure("soak: LOAD-to-answer p99 vs median, all kinds (ms)", samples[1].p99Ms, Number(samples[1].medianMs),
               "-");
    }
    // A kind that was never shown has no spread: 0 against 0 would read as met.
    std::size_t kindsWithoutSamples = 0;
    for (std::size_t f = 0; f < files.size(); ++f) {
        const std::string name = Narrow(files[f].path.substr(files[f].path.find_last_of(L'\\') + 1));
        const std::string figure = "soak: LOAD-to-answer p99 vs median, " + name + " (ms)";
        if (byFile[f].empty()) {
            ++kindsWithoutSamples;
            std::printf("file %zu: loads=0 median_ms=- p99_ms=- %s (NO SAMPLES)\n", f, name.c_str());
            std::printf("figure\t%s\t-\t-\t3\n", figure.c_str());
            continue;
        }
        std::printf("file %zu: loads=%zu median_ms=%.2f p99_ms=%.2f %s\n", f, byFile[f].size(), Median(byFile[f]),
                    Percentile(byFile[f], 0.99), name.c_str());
        Figure(figure, Percentile(byFile[f], 0.99), Number(Median(byFile[f])), "3");
    }
    if (endIdleSurrogates) std::printf("idle surrogates ended on the way (as Windows would): %zu\n", surrogatesEnded);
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
    if (kindsWithoutSamples != 0) {
        std::printf("soak: %zu kind(s) of file never shown: the run measured nothing for them\n", kindsWithoutSamples);
        return 1;
    }
    return ownHeapHeld ? 0 : 1;
}
