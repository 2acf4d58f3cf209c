/*
 * Finds the one process an activation started and ties its life to the host's. The caller takes a
 * ProcessSnapshot before activating; afterwards IdentifyStartedServer compares it with the
 * processes running then, keeps those whose program is the class's registered server, and opens
 * the single match after checking when it was created. The job functions work on the job held in
 * the full-mode state: one puts a process in, the others lift the rule that ends its processes
 * when the job closes.
 */
#include "host/full/office_process.h"

#include <tlhelp32.h>

#include <string>
#include <utility>
#include <vector>

#include "host/base/log.h"
#include "host/base/office_app.h"
#include "host/base/started_process.h"
#include "host/full/full_state.h"

namespace folvane {

namespace {

// Every process the snapshot holds, handed to `visit` one by one.
template <typename Visit>
void ForEachProcess(Visit visit) {
    const HANDLE raw = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    // Without a snapshot `visit` is never called, so the lists built from it come back empty.
    if (raw == INVALID_HANDLE_VALUE) return;
    const UniqueHandle snapshot(raw);
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is filled in first.
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry))
        visit(entry);
}

// The default value of the key, from one registry view; empty when absent.
// An expandable string comes back expanded.
std::wstring ReadLocalServer(const std::wstring& keyName, REGSAM view) {
    UniqueKey key;
    if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, keyName.c_str(), 0, KEY_QUERY_VALUE | view, key.put()) != ERROR_SUCCESS)
        return {};
    std::wstring value(MAX_PATH, L'\0');
    // The value may grow between two reads, so a buffer found too small is enlarged and read
    // again, three tries in all.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Set anew on each try: the call overwrites it with the size it used or needs.
        DWORD bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
        const LONG rc = ::RegGetValueW(key.get(), nullptr, nullptr, RRF_RT_REG_SZ, nullptr, value.data(), &bytes);
        if (rc == ERROR_SUCCESS) {
            // RegGetValueW ends the text with a null, so one is found; the unused rest of the
            // buffer is cut off there.
            value.resize(value.find(L'\0'));
            return value;
        }
        if (rc != ERROR_MORE_DATA) return {};
        // The size is in bytes: 600 needed bytes give 301 characters, one to spare.
        value.assign(bytes / sizeof(wchar_t) + 1, L'\0');
    }
    return {};
}

}  // namespace

std::vector<unsigned long> RunningProcessIds() {
    std::vector<unsigned long> ids;
    ForEachProcess([&](const PROCESSENTRY32W& entry) { ids.push_back(entry.th32ProcessID); });
    return ids;
}

std::vector<RunningProcess> RunningProcesses() {
    std::vector<RunningProcess> processes;
    ForEachProcess([&](const PROCESSENTRY32W& entry) {
        processes.push_back(RunningProcess{entry.th32ProcessID, entry.szExeFile});
    });
    return processes;
}

std::wstring RegisteredServerImage(const CLSID& clsid) {
    wchar_t text[64] = {};
    if (::StringFromGUID2(clsid, text, 64) == 0) return {};
    const std::wstring keyName = std::wstring(L"CLSID\\") + text + L"\\LocalServer32";
    // A server of the other architecture is registered in the other view.
    for (REGSAM view : {REGSAM{0}, REGSAM{KEY_WOW64_64KEY}, REGSAM{KEY_WOW64_32KEY}}) {
        // The default view is asked first, then the 64-bit and the 32-bit one; the first that
        // yields a file name wins.
        const std::wstring image = ServerImageName(ReadLocalServer(keyName, view));
        if (!image.empty()) return image;
    }
    return {};
}

ProcessSnapshot SnapshotProcesses() {
    ProcessSnapshot snapshot;
    ::GetSystemTimeAsFileTime(&snapshot.taken);
    // Listed after the time is taken, so a process missing from the list cannot have been created
    // before that time. The other way round, one started between the two steps would be new by its
    // id yet too old by its creation time, and be refused.
    snapshot.ids = RunningProcessIds();
    return snapshot;
}

namespace {

// Opens the process once; null (logged) when it cannot be opened or was
// created before `after`.
UniqueHandle OpenStartedProcess(const wchar_t* name, unsigned long pid, const FILETIME& after) {
    StartedProcessRefusal why = StartedProcessRefusal::None;
    // Putting a process into a job needs the quota and terminate rights; SYNCHRONIZE allows
    // waiting for its end.
    UniqueHandle process =
        OpenProcessStartedSince(pid, after, PROCESS_SET_QUOTA | PROCESS_TERMINATE | SYNCHRONIZE, &why);
    if (why == StartedProcessRefusal::CannotOpen)
        HostLog(L"  %ls: OpenProcess(pid=%lu) failed err=%lu — full mode refused", name, pid, ::GetLastError());
    else if (why == StartedProcessRefusal::StartedBefore)
        HostLog(L"  %ls: pid=%lu was not created by this activation — full mode refused", name, pid);
    return process;
}

}  // namespace

bool IdentifyStartedServer(OfficeApp app, const CLSID& clsid, const ProcessSnapshot& before, bool shared,
                           unsigned long* server, UniqueHandle* process) {
    const wchar_t* name = OfficeAppName(app);
    const std::wstring image = RegisteredServerImage(clsid);
    const StartedServers started = FindStartedServers(before.ids, RunningProcesses(), image);
    if (started.count == 1) {
        UniqueHandle opened = OpenStartedProcess(name, started.id, before.taken);
        // The outputs are written only after the process has been opened, so a refusal leaves them
        // untouched.
        if (!opened) return false;
        *server = started.id;
        *process = std::move(opened);
        HostLog(L"  %ls process started by the host: pid=%lu", name, started.id);
        return true;
    }
    // The running instance answered: success, with *server and *process left as the caller set
    // them.
    if (started.count == 0 && shared) return true;
    // An empty image also gives a count of 0, so it is told apart before the message about an
    // instance already running.
    if (image.empty())
        HostLog(
            L"  %ls: no local server is registered for its class \u2014 its process cannot be told, full mode "
            L"refused",
            name);
    else if (started.count == 0)
        HostLog(
            L"  %ls: the activation started no new '%ls' process (an instance that was running already "
            L"answered) \u2014 full mode refused",
            name, image.c_str());
    else
        HostLog(
            L"  %ls: %zu new '%ls' processes appeared \u2014 cannot tell which one is the host's, full mode "
            L"refused",
            name, started.count, image.c_str());
    return false;
}

void AssignOfficeProcessToJobSta(HANDLE process, unsigned long pid) {
    const FullState& full = FullModeState();
    // Nothing to do without a job, or without a process handle, as for a shared instance that was
    // running already.
    if (!full.officeJob || !process) return;
    const BOOL ok = ::AssignProcessToJobObject(full.officeJob.get(), process);
    // Read before HostLog, whose own calls could change the last error.
    const DWORD err = ok ? 0 : ::GetLastError();
    HostLog(L"  AssignProcessToJobObject(pid=%lu) -> %ls (err=%lu)", pid, ok ? L"OK" : L"FAIL", err);
}

bool LetJobProcessesOutliveHost(HANDLE job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // Setting the limits replaces the whole structure, so the present ones are read first and only
    // the one flag is cleared.
    BOOL ok = ::QueryInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits, nullptr);
    if (ok) {
        limits.BasicLimitInformation.LimitFlags &= ~static_cast<DWORD>(JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE);
        ok = ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    HostLog(L"  Office job: processes outlive the host -> %ls (err=%lu)", ok ? L"OK" : L"FAIL",
            ok ? 0UL : ::GetLastError());
    return ok != FALSE;
}

void LetOfficeProcessesOutliveHost() {
    const FullState& full = FullModeState();
    if (full.officeJob) LetJobProcessesOutliveHost(full.officeJob.get());
}

}  // namespace folvane
