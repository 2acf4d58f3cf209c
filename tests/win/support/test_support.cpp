/*
 * Gives tests scoped changes to the machine, along with helpers for files, processes, logs and
 * waiting. Temporary folders, environment variables and registry keys are undone in destructors,
 * so a test's changes last as long as its objects. HostSettings joins these parts: it changes
 * APPDATA in this process, and programs started through StartProcess inherit it. PumpWait is the
 * base of the other waits here that must keep this thread's windows responsive.
 */
#include "tests/win/support/test_support.h"

#include <shlobj.h>

#include <atomic>
#include <cstdarg>
#include <utility>
#include <vector>

#include "shared/text_format.h"
#include "shared/win/handles.h"

namespace folvane::test {

namespace {
// Keeps names apart when two folders are made within the same clock tick, also from different
// threads.
std::atomic<unsigned> g_counter{0};
}  // namespace

std::wstring SystemTempFolder() {
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
    // GetTempPathW ends its result with a backslash; callers add their own separator.
    std::wstring path(buffer, n);
    while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    return path;
}

TempDir::TempDir() {
    for (;;) {
        path_ = SystemTempFolder() + L"\\folvane-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                std::to_wstring(::GetTickCount64()) + L"-" + std::to_wstring(g_counter++);
        // Fails on a name that already exists, and the next round tries a new counter value, so
        // the folder is new and empty.
        if (::CreateDirectoryW(path_.c_str(), nullptr)) break;
    }
}

TempDir::~TempDir() { RemoveTree(path_); }

// Works from the bottom up, since RemoveDirectoryW takes only empty folders. Read-only files get
// normal attributes first, because DeleteFileW refuses them otherwise.
void RemoveTree(const std::wstring& path) {
    WIN32_FIND_DATAW data{};
    UniqueFind find(::FindFirstFileW((path + L"\\*").c_str(), &data));
    if (find) {
        do {
            const std::wstring name = data.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring child = path + L"\\" + name;
            // A junction or directory link is removed as a link and not entered; recursing would
            // delete files outside the tree.
            if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                RemoveTree(child);
            } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                ::RemoveDirectoryW(child.c_str());
            } else {
                ::SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                ::DeleteFileW(child.c_str());
            }
        } while (::FindNextFileW(find.get(), &data));
    }
    // The open search handle keeps the folder in use, so it must be closed before the folder can
    // be removed.
    find.reset();
    ::RemoveDirectoryW(path.c_str());
}

void WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    const std::size_t sep = path.find_last_of(L"\\/");
    // Creates missing parent folders as well. The shell function expects a full path; an existing
    // folder only makes it return an error, which is ignored here.
    if (sep != std::wstring::npos) ::SHCreateDirectoryExW(nullptr, path.substr(0, sep).c_str(), nullptr);
    UniqueFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return;
    DWORD written = 0;
    ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::string ReadFileBytes(const std::wstring& path) {
    // Sharing read, write and delete lets a log be read while another process still has it open
    // for writing.
    UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string result;
    if (!file) return result;
    char buffer[65536];
    DWORD got = 0;
    while (::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) result.append(buffer, got);
    return result;
}

std::wstring ReadUtf16File(const std::wstring& path) {
    const std::string bytes = ReadFileBytes(path);
    // Halving the size drops an odd last byte, as when a read catches a half-written character: 7
    // bytes give 3 characters. A byte order mark, if present, stays in the text.
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
}

bool FileExists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool AnyFileMatches(const std::wstring& pattern) {
    WIN32_FIND_DATAW entry{};
    const UniqueFind find(::FindFirstFileW(pattern.c_str(), &entry));
    return find.valid();
}

ScopedEnv::ScopedEnv(const wchar_t* name, const wchar_t* value) : name_(name) {
    // The size includes the terminator, so an empty variable gives 1 and an unset one 0. That lets
    // the destructor restore an empty value as empty and remove a variable that was not set.
    const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size > 0) {
        std::vector<wchar_t> buffer(size, L'\0');
        ::GetEnvironmentVariableW(name, buffer.data(), size);
        old_ = buffer.data();
        hadOld_ = true;
    }
    ::SetEnvironmentVariableW(name, value);
}

ScopedEnv::~ScopedEnv() { ::SetEnvironmentVariableW(name_.c_str(), hadOld_ ? old_.c_str() : nullptr); }

ScopedRegistry::~ScopedRegistry() {
    // Goes backwards so that keys recorded later, which may lie under earlier ones, go first. The
    // same key may be listed twice; deleting one that is already gone just fails.
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) ::RegDeleteTreeW(root_, it->c_str());
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) ::RegDeleteKeyW(root_, it->c_str());
}

void ScopedRegistry::Remember(const std::wstring& key) {
    // Remember the top-most key that did not exist before.
    std::wstring top = key;
    // For "A\B\C" the key probed is "A". If it is missing, recording "A" alone covers everything
    // created below it; a key without a backslash is its own top.
    const std::size_t sep = key.find(L'\\');
    if (sep != std::wstring::npos) top = key.substr(0, sep);
    UniqueKey probe;
    if (::RegOpenKeyExW(root_, top.c_str(), 0, KEY_READ, probe.put()) != ERROR_SUCCESS) {
        created_.push_back(top);
        return;
    }
    // The top exists (SystemFileAssociations, say): remember the key itself.
    created_.push_back(key);
}

void ScopedRegistry::CreateKey(const std::wstring& key) {
    // Must come before the creation, or the probe would find the new top key and take it for one
    // that was there before.
    Remember(key);
    UniqueKey k;
    ::RegCreateKeyExW(root_, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.put(), nullptr);
}

void ScopedRegistry::SetDefault(const std::wstring& key, const wchar_t* value, DWORD type) {
    CreateKey(key);
    // A null value creates the key but leaves its default value unset.
    if (value) SetValue(key, nullptr, value, type);
}

// Creates the key if needed but does not record it for removal, so call CreateKey or SetDefault on
// it first. A null `name` means the key's default value.
void ScopedRegistry::SetValue(const std::wstring& key, const wchar_t* name, const wchar_t* value, DWORD type) {
    UniqueKey k;
    if (::RegCreateKeyExW(root_, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.put(), nullptr) !=
        ERROR_SUCCESS)
        return;
    // A null value is stored as an empty string. The byte count below includes the terminator:
    // "ab" is stored as 6 bytes.
    const std::wstring v = value ? value : L"";
    ::RegSetValueExW(k.get(), name, 0, type, reinterpret_cast<const BYTE*>(v.c_str()),
                     static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
}

void ScopedRegistry::SetDword(const std::wstring& key, const wchar_t* name, DWORD value) {
    UniqueKey k;
    if (::RegCreateKeyExW(root_, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.put(), nullptr) !=
        ERROR_SUCCESS)
        return;
    ::RegSetValueExW(k.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

bool UnderWine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports this function and the one in Windows does not.
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::wstring ProgramDirectory() {
    wchar_t buffer[32768] = {};
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer, 32768);
    std::wstring path(buffer, n);
    const std::size_t sep = path.find_last_of(L"\\/");
    return sep == std::wstring::npos ? L"." : path.substr(0, sep);
}

bool StartProcess(const std::wstring& commandLine, UniqueHandle* process, DWORD* pid) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into its command line, so it gets a copy and not the caller's
    // string.
    std::wstring line = commandLine;
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                          &info))
        return false;
    UniqueHandle owned(info.hProcess);
    UniqueHandle thread(info.hThread);
    // Without a `process` pointer the handle is closed at the end of the scope; the program itself
    // keeps running.
    if (process != nullptr) *process = std::move(owned);
    if (pid != nullptr) *pid = info.dwProcessId;
    return true;
}

int RunProcess(const std::wstring& commandLine, DWORD timeoutMs) {
    UniqueHandle process;
    if (!StartProcess(commandLine, &process)) return -1;
    if (::WaitForSingleObject(process.get(), timeoutMs) != WAIT_OBJECT_0) {
        ::TerminateProcess(process.get(), 99);
        ::WaitForSingleObject(process.get(), 5000);
        // The 99 given to TerminateProcess is not passed on: a timeout and a failed start both
        // return -1.
        return -1;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(process.get(), &code);
    return static_cast<int>(code);
}

using WineUnixName = char*(CDECL*)(const wchar_t*);

// Asks Wine for the Unix form of a path; elsewhere the export is missing and the result is empty.
// The returned string lies on the process heap, so it is copied and then freed with HeapFree.
std::string UnixPathOf(const std::wstring& path) {
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    const auto fn =
        kernel ? reinterpret_cast<WineUnixName>(::GetProcAddress(kernel, "wine_get_unix_file_name")) : nullptr;
    if (!fn) return {};
    char* name = fn(path.c_str());
    if (!name) return {};
    std::string result(name);
    ::HeapFree(::GetProcessHeap(), 0, name);
    return result;
}

// Wine starts ELF files itself.
bool StartUnixProgram(const std::string& commandLine) {
    UniqueHandle process;
    if (!StartProcess(FromUtf8(commandLine), &process)) return false;
    ::WaitForSingleObject(process.get(), 5000);
    // True means the program started; it may still be running after the 5 seconds, and its exit
    // code is not looked at.
    return true;
}

// A test that mentions KeepHostSeconds keeps its own value. Otherwise 0 is set, directly below an
// existing [Speed] header so that the section is not repeated, or in a new section at the end. The
// header is matched together with its CRLF.
std::string EndingHostWithItsLister(std::string ini) {
    if (ini.find("KeepHostSeconds") != std::string::npos) return ini;
    const std::string speed = "[Speed]\r\n";
    const std::size_t at = ini.find(speed);
    if (at != std::string::npos) return ini.insert(at + speed.size(), "KeepHostSeconds=0\r\n");
    return ini + "\r\n" + speed + "KeepHostSeconds=0\r\n";
}


HostSettings::HostSettings(const std::wstring& logPath, const std::string& extraIni)
    : env_(L"APPDATA", appdata_.path().c_str()) {
    // The host reads its log path from this ini, found through the APPDATA set above, so these
    // settings must exist before the host starts.
    WriteFileBytes(appdata_ / L"VORNHAL\\Folvane.ini",
                   "[Logging]\r\nLogPath=" + ToUtf8(logPath) + "\r\n" + EndingHostWithItsLister(extraIni));
}

std::vector<std::wstring> SplitCrLfLines(const std::wstring& text, bool* lastEnded) {
    std::vector<std::wstring> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(L"\r\n", start);
        if (end == std::wstring::npos) break;
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    // Text after the last CRLF is left out and reported here: "a", CRLF, "b" gives one line and
    // false, while "a", CRLF gives one line and true. Empty text gives no lines and true.
    if (lastEnded != nullptr) *lastEnded = start == text.size();
    return lines;
}

std::vector<std::wstring> ReadLogMessages(const std::wstring& path) {
    std::vector<std::wstring> messages;
    if (!FileExists(path)) return messages;
    for (const std::wstring& line : SplitCrLfLines(ReadUtf16File(path))) {
        // Cuts after the first "] " only, so later brackets in a message survive: "[x] open [a] b"
        // becomes "open [a] b". A line without a prefix is kept whole.
        const std::size_t close = line.find(L"] ");
        messages.push_back(close == std::wstring::npos ? line : line.substr(close + 2));
    }
    return messages;
}

void MemoryLog::Write(const wchar_t* format, ...) {
    std::va_list args;
    va_start(args, format);
    Lines().push_back(FormatCappedV(1024, format, args));
    va_end(args);
}

std::vector<std::wstring>& MemoryLog::Lines() {
    // Created on first use and shared by the whole process; lines stay until a caller clears them
    // through the returned reference.
    static std::vector<std::wstring> lines;
    return lines;
}

// Waits for `handle` while dispatching this thread's messages, so windows of other processes that
// send to ours are not blocked. The deadline is fixed at the start, and each round waits only for
// the time left, so arriving messages do not restart the limit.
bool PumpWait(HANDLE handle, DWORD ms) {
    const ULONGLONG end = ::GetTickCount64() + ms;
    for (;;) {
        const ULONGLONG now = ::GetTickCount64();
        // One last look at the handle; with `ms` 0 this is a plain test that dispatches nothing.
        if (now >= end) return ::WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
        const DWORD r = ::MsgWaitForMultipleObjects(1, &handle, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
        if (r == WAIT_OBJECT_0) return true;
        // The queue must be emptied here, since the wait above wakes only for input that arrived
        // after the last look at the queue.
        MSG m{};
        while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&m);
    }
}

void PumpMessages(DWORD ms) {
    // Nothing sets this event, so PumpWait runs for its full time.
    UniqueHandle never(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    PumpWait(never.get(), ms);
}

bool ConnectPipePumping(HANDLE pipe, DWORD ms) {
    UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    if (::ConnectNamedPipe(pipe, &ov)) return true;
    const DWORD e = ::GetLastError();
    // The client connected between the pipe's creation and this call. No operation is pending then
    // and the event stays unset, so waiting on it would run into the limit.
    if (e == ERROR_PIPE_CONNECTED) return true;
    if (e != ERROR_IO_PENDING) return false;
    if (PumpWait(event.get(), ms)) return true;
    ::CancelIoEx(pipe, &ov);
    // The cancelled operation may still write to `ov` and its event, so wait until it has ended
    // before these locals go away.
    DWORD ignored = 0;
    ::GetOverlappedResult(pipe, &ov, &ignored, TRUE);
    return false;
}

}  // namespace folvane::test
