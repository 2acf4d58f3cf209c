// Quick-mode figures through the lister plug-in and its host, timed against
// the preview rig's journal (each handler stamps its calls with the precise
// system time, so the end of DoPreview is read from the handler's side).
//
//   quick-bench first PLUGIN FILE JOURNAL RUNS
//       A fresh lister each run: from ListLoadW (host start, connect, LOAD)
//       to the handler's DoPreview returning.
//   quick-bench next PLUGIN FILE_A FILE_B JOURNAL RUNS
//       One lister with its host running: from ListLoadNextW (the LOAD sent)
//       to DoPreview returning, alternating between the two files.
//   quick-bench burst PLUGIN FOLDER EXT JOURNAL COUNT
//       One lister, COUNT files of FOLDER with extension EXT offered back to
//       back: the handler activations the journal shows once the host has
//       ended, and the time from the last LOAD to the last file's preview.
//   quick-bench burst-warm PLUGIN FOLDER EXT JOURNAL COUNT
//       The same once the first file is on show: the host and its handler
//       are running, so the last file waits on nothing but the files before
//       it (stepping through a folder with the key held down).
//   quick-bench reopen PLUGIN FILE_A FILE_C JOURNAL RUNS
//       A lister shows FILE_A, then FILE_C (another handler class), and
//       closes: its host parks with both handlers kept. Prints the resident
//       memory of that parked host and of its surrogates; then each run opens
//       a fresh lister on FILE_A (the parked host adopted): from ListLoadW to
//       DoPreview returning; and shows FILE_C and closes again.
//   quick-bench hang PLUGIN FILE JOURNAL
//       One lister, FILE's handler never returns from DoPreview: the time
//       from the LOAD, and from DoPreview's start, to the fallback panel in
//       the pane (the host gives the call up after HandlerCallMs).
//
// Prints one line per run and the median, in milliseconds.
#include <windows.h>

#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "benchmarks/quick/rig_journal.h"
#include "benchmarks/support/lister_client.h"
#include "shared/win/handles.h"

using namespace folvane::bench;

namespace {

// The journal as this process has read it so far: each poll reads only
// what was appended since.
JournalTail& TailOf(const std::wstring& journal) {
    static std::map<std::wstring, JournalTail> tails;
    return tails.try_emplace(journal, journal).first->second;
}

unsigned long long WaitPreview(const std::wstring& journal, const std::wstring& path, unsigned long long since,
                               DWORD timeoutMs) {
    JournalTail& tail = TailOf(journal);
    const ULONGLONG end = ::GetTickCount64() + timeoutMs;
    while (::GetTickCount64() < end) {
        if (const unsigned long long done = PreviewDoneIn(tail.Update(), path, since)) return done;
        PumpFor(2);
    }
    return 0;
}

int RunFirst(const std::wstring& plugin, const std::wstring& file, const std::wstring& journal, int runs) {
    Plugin p;
    if (!p.Open(plugin)) return 1;
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        Lister lister(L"quick-bench");
        std::wstring path = file;
        const unsigned long long start = NowTicks();
        const HWND list = p.load(lister.pane, path.data(), 0);
        const unsigned long long done = list ? WaitPreview(journal, file, start, 20000) : 0;
        if (list) p.close(list);
        Settle(300);
        if (!done) {
            std::printf("first run=%d failed\n", i + 1);
            continue;
        }
        const double ms = TicksToMs(done - start);
        std::printf("first run=%d ms=%.1f\n", i + 1, ms);
        times.push_back(ms);
    }
    std::printf("first median_ms=%.1f runs=%zu\n", Median(times), times.size());
    return times.empty() ? 1 : 0;
}

int RunNext(const std::wstring& plugin, const std::wstring& a, const std::wstring& b, const std::wstring& journal,
            int runs) {
    Plugin p;
    if (!p.Open(plugin)) return 1;
    Lister lister(L"quick-bench");
    std::wstring path = a;
    unsigned long long start = NowTicks();
    const HWND list = p.load(lister.pane, path.data(), 0);
    if (!list || !WaitPreview(journal, a, start, 20000)) {
        std::printf("next failed to show the first file\n");
        if (list) p.close(list);
        return 1;
    }
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const std::wstring& file = (i % 2 == 0) ? b : a;
        path = file;
        Settle(100);
        start = NowTicks();
        p.next(lister.pane, list, path.data(), 0);
        const unsigned long long done = WaitPreview(journal, file, start, 20000);
        if (!done) {
            std::printf("next run=%d failed\n", i + 1);
            continue;
        }
        const double ms = TicksToMs(done - start);
        std::printf("next run=%d ms=%.1f\n", i + 1, ms);
        times.push_back(ms);
    }
    p.close(list);
    std::printf("next median_ms=%.1f runs=%zu\n", Median(times), times.size());
    return times.empty() ? 1 : 0;
}

// `warm`: the back-to-back files start once the first is on show.
int RunBurst(const std::wstring& plugin, const std::wstring& folder, const std::wstring& ext,
             const std::wstring& journal, int count, bool warm) {
    Plugin p;
    if (!p.Open(plugin)) return 1;
    const std::vector<std::wstring> files = SortedFiles(folder, L"*" + ext, count);
    if (files.size() < 2) return 1;
    Lister lister(L"quick-bench");
    unsigned long long start = NowTicks();
    std::wstring path = files[0];
    const HWND list = p.load(lister.pane, path.data(), 0);
    if (!list) return 1;
    if (warm) {
        if (!WaitPreview(journal, files[0], start, 20000)) {
            p.close(list);
            std::printf("burst files=%zu failed: the first file was never shown\n", files.size());
            return 1;
        }
        start = NowTicks();
    }
    unsigned long long lastSent = 0;
    for (std::size_t i = 1; i < files.size(); ++i) {
        path = files[i];
        lastSent = NowTicks();
        p.next(lister.pane, list, path.data(), 0);
    }
    const unsigned long long done = WaitPreview(journal, files.back(), start, 60000);
    // Counted once the host has ended (the plug-in's close waits for it, or
    // ends it): an activation still under way could otherwise land after the
    // count, as one takes longer under Wine than any fixed wait would allow.
    p.close(list);
    int activations = 0;
    for (const Entry& e : ReadJournal(journal))
        if (e.ticks >= start && e.text == "CreateInstance") ++activations;
    if (!done) {
        std::printf("burst files=%zu failed: the last file was never shown\n", files.size());
        return 1;
    }
    std::printf("burst files=%zu activations=%d last_load_to_preview_ms=%.1f all_ms=%.1f\n", files.size(), activations,
                TicksToMs(done > lastSent ? done - lastSent : 0), TicksToMs(done - start));
    return 0;
}

// Processes whose parent is `parent` (the host's, or a host's surrogates:
// under Wine a COM server is its client's child).
std::vector<DWORD> ChildProcesses(DWORD parent, const wchar_t* exe) {
    std::vector<DWORD> found;
    folvane::UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot || snapshot.get() == INVALID_HANDLE_VALUE) return found;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry))
        if (entry.th32ParentProcessID == parent && (exe == nullptr || _wcsicmp(entry.szExeFile, exe) == 0))
            found.push_back(entry.th32ProcessID);
    return found;
}

double ResidentKb(DWORD pid) {
    folvane::UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, pid));
    PROCESS_MEMORY_COUNTERS counters{};
    if (!process || !::K32GetProcessMemoryInfo(process.get(), &counters, sizeof counters)) return 0;
    return static_cast<double>(counters.WorkingSetSize) / 1024.0;
}

// Shows FILE_A then FILE_C in a fresh lister, each up to its preview; the
// time from ListLoadW to FILE_A's preview, 0 when either never showed. The
// lister is closed before this returns.
double ShowBothAndClose(Plugin& p, const std::wstring& a, const std::wstring& c, const std::wstring& journal) {
    Lister lister(L"quick-bench");
    std::wstring path = a;
    const unsigned long long start = NowTicks();
    const HWND list = p.load(lister.pane, path.data(), 0);
    const unsigned long long shown = list ? WaitPreview(journal, a, start, 20000) : 0;
    unsigned long long other = 0;
    if (shown) {
        path = c;
        const unsigned long long sent = NowTicks();
        p.next(lister.pane, list, path.data(), 0);
        other = WaitPreview(journal, c, sent, 20000);
    }
    if (list) p.close(list);
    return shown && other ? TicksToMs(shown - start) : 0;
}

int RunReopen(const std::wstring& plugin, const std::wstring& a, const std::wstring& c, const std::wstring& journal,
              int runs) {
    Plugin p;
    if (!p.Open(plugin)) return 1;
    if (ShowBothAndClose(p, a, c, journal) == 0) {
        std::printf("reopen failed to show the first files\n");
        return 1;
    }
    Settle(300);
    const std::vector<DWORD> hosts = ChildProcesses(::GetCurrentProcessId(), L"FolvaneHost.exe");
    if (hosts.size() != 1) {
        std::printf("reopen: %zu hosts after the close, not one parked host\n", hosts.size());
        return 1;
    }
    const std::vector<DWORD> surrogates = ChildProcesses(hosts[0], nullptr);
    double surrogateKb = 0;
    for (DWORD pid : surrogates) surrogateKb += ResidentKb(pid);
    const double hostKb = ResidentKb(hosts[0]);
    std::printf("parked host_kb=%.0f surrogates=%zu surrogates_kb=%.0f total_kb=%.0f\n", hostKb, surrogates.size(),
                surrogateKb, hostKb + surrogateKb);
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        Settle(100);
        const double ms = ShowBothAndClose(p, a, c, journal);
        if (ms == 0) {
            std::printf("reopen run=%d failed\n", i + 1);
            continue;
        }
        std::printf("reopen run=%d ms=%.1f\n", i + 1, ms);
        times.push_back(ms);
    }
    const std::size_t hostsStarted = ChildProcesses(::GetCurrentProcessId(), L"FolvaneHost.exe").size();
    std::printf("reopen median_ms=%.1f runs=%zu hosts_now=%zu\n", Median(times), times.size(), hostsStarted);
    return times.empty() ? 1 : 0;
}

BOOL CALLBACK FindPanel(HWND window, LPARAM found) {
    wchar_t name[16] = {};
    ::GetClassNameW(window, name, 16);
    if (std::wstring(name) != L"Edit") return TRUE;
    *reinterpret_cast<bool*>(found) = true;
    return FALSE;
}

int RunHang(const std::wstring& plugin, const std::wstring& file, const std::wstring& journal) {
    Plugin p;
    if (!p.Open(plugin)) return 1;
    Lister lister(L"quick-bench");
    std::wstring path = file;
    const unsigned long long start = NowTicks();
    const HWND list = p.load(lister.pane, path.data(), 0);
    if (!list) return 1;
    unsigned long long shown = 0;
    const ULONGLONG end = ::GetTickCount64() + 120000;
    while (!shown && ::GetTickCount64() < end) {
        bool found = false;
        ::EnumChildWindows(lister.pane, &FindPanel, reinterpret_cast<LPARAM>(&found));
        if (found) shown = NowTicks();
        Pump();
        ::Sleep(2);
    }
    unsigned long long hung = 0;
    for (const Entry& e : ReadJournal(journal))
        if (e.ticks >= start && e.text == "DoPreview hanging") hung = e.ticks;
    p.close(list);
    if (!shown || !hung) {
        std::printf("hang failed: %ls\n", shown ? L"DoPreview never started" : L"no panel");
        return 1;
    }
    std::printf("hang load_to_panel_ms=%.1f dopreview_to_panel_ms=%.1f\n", TicksToMs(shown - start),
                TicksToMs(shown - hung));
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"first" && argc == 6) return RunFirst(argv[2], argv[3], argv[4], _wtoi(argv[5]));
    if (mode == L"next" && argc == 7) return RunNext(argv[2], argv[3], argv[4], argv[5], _wtoi(argv[6]));
    if ((mode == L"burst" || mode == L"burst-warm") && argc == 7)
        return RunBurst(argv[2], argv[3], argv[4], argv[5], _wtoi(argv[6]), mode == L"burst-warm");
    if (mode == L"hang" && argc == 5) return RunHang(argv[2], argv[3], argv[4]);
    if (mode == L"reopen" && argc == 7) return RunReopen(argv[2], argv[3], argv[4], argv[5], _wtoi(argv[6]));
    std::fprintf(stderr,
                 "usage: quick-bench first PLUGIN FILE JOURNAL RUNS | next PLUGIN FILE_A FILE_B JOURNAL RUNS | "
                 "burst|burst-warm PLUGIN FOLDER EXT JOURNAL COUNT | hang PLUGIN FILE JOURNAL | "
                 "reopen PLUGIN FILE_A FILE_C JOURNAL RUNS\n");
    return 2;
}
