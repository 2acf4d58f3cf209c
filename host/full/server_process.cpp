// What the system says about running processes and registered servers, for
// telling the Office process the host started from everybody else's.
#include <windows.h>

#include <tlhelp32.h>

#include <string>
#include <vector>

#include "host/full/office_internal.h"
#include "host/full/office_process_rules.h"

namespace folvane {

namespace {

// Every process the snapshot holds, handed to `visit` one by one.
template <typename Visit>
void ForEachProcess(Visit visit) {
    const HANDLE raw = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (raw == INVALID_HANDLE_VALUE) return;
    const UniqueHandle snapshot(raw);
    PROCESSENTRY32W entry{};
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
    for (int attempt = 0; attempt < 3; ++attempt) {
        DWORD bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
        const LONG rc = ::RegGetValueW(key.get(), nullptr, nullptr, RRF_RT_REG_SZ, nullptr, value.data(), &bytes);
        if (rc == ERROR_SUCCESS) {
            value.resize(value.find(L'\0'));
            return value;
        }
        if (rc != ERROR_MORE_DATA) return {};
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
        const std::wstring image = ServerImageName(ReadLocalServer(keyName, view));
        if (!image.empty()) return image;
    }
    return {};
}

unsigned long WindowProcessId(HWND window) {
    DWORD pid = 0;
    if (window) ::GetWindowThreadProcessId(window, &pid);
    return pid;
}

}  // namespace folvane
