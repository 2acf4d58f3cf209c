#include "host/diagnostics/report.h"

#include <objbase.h>

#include <cstdarg>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "host/base/log.h"
#include "host/base/settings.h"
#include "host/diagnostics/report_internal.h"
#include "shared/text_format.h"
#include "shared/win/handler_resolution.h"
#include "shared/win/handles.h"

namespace folvane {

namespace {

constexpr const wchar_t* kPreviewHandlersKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PreviewHandlers";
constexpr DWORD kNameChars = 256;
constexpr std::size_t kDataBufferBytes = 2048;
// Two bytes short of the zeroed buffer, so a description always ends in a
// terminator even when the stored data has none.
constexpr DWORD kDataBytes = kDataBufferBytes - sizeof(wchar_t);
constexpr std::size_t kInitialReportBytes = 8192;
// One registry call between two stop checks can stall on a busy machine;
// the host does not wait longer than this for the scan to notice.
constexpr DWORD kReportStopWaitMs = 2000;

// An index that fails is skipped and the walk goes on. A failure that has
// nothing to do with the index (the key deleted, the handle gone) would fail
// at every index and never report the end, so a failure at or beyond the
// count the key reported when the walk began ends the walk.
DWORD EnumerationBound(HKEY key, bool subkeys) {
    DWORD subkeyCount = 0;
    DWORD valueCount = 0;
    if (::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeyCount, nullptr, nullptr, &valueCount, nullptr,
                           nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return 0;
    return subkeys ? subkeyCount : valueCount;
}

// The resolution's own line for the key being resolved on this thread: only
// a failure is worth a line in the log, and then it tells where the search
// ended.
thread_local std::wstring t_resolutionLine;

void RememberResolutionLine(const wchar_t* format, ...) {
    wchar_t line[512] = {};
    std::va_list args;
    va_start(args, format);
    std::vswprintf(line, 512, format, args);
    va_end(args);
    t_resolutionLine = line;
}

bool StopRequested(const std::atomic<bool>* stop) { return stop != nullptr && stop->load(); }

}  // namespace

InstalledHandlerTable ListInstalledHandlers() {
    InstalledHandlerTable table;
    UniqueKey key;
    const LSTATUS opened = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPreviewHandlersKey, 0, KEY_READ, key.put());
    if (opened != ERROR_SUCCESS) {
        HostLog(L"AvailableHandlers report: HKLM\\%ls cannot be opened (err=%ld)", kPreviewHandlersKey,
                static_cast<long>(opened));
        return table;
    }
    const DWORD bound = EnumerationBound(key.get(), false);
    unsigned long skipped = 0;
    for (DWORD index = 0;; ++index) {
        wchar_t name[kNameChars] = {};
        DWORD nameChars = kNameChars;
        wchar_t data[kDataBufferBytes / sizeof(wchar_t)] = {};
        DWORD dataBytes = kDataBytes;
        DWORD type = REG_NONE;
        const LSTATUS status = ::RegEnumValueW(key.get(), index, name, &nameChars, nullptr, &type,
                                               reinterpret_cast<BYTE*>(data), &dataBytes);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS) {
            if (index >= bound) break;
            ++skipped;
            continue;
        }
        if (type != REG_SZ && type != REG_EXPAND_SZ) {
            ++skipped;
            continue;
        }
        table[ToUpperText(std::wstring_view(name, nameChars))] = data;
    }
    HostLog(L"AvailableHandlers report: HKLM\\%ls: %zu handlers, %lu values skipped", kPreviewHandlersKey, table.size(),
            skipped);
    return table;
}

ExtensionAssignmentTable ListExtensionAssignments(const std::atomic<bool>* stop) {
    ExtensionAssignmentTable table;
    const DWORD bound = EnumerationBound(HKEY_CLASSES_ROOT, true);
    unsigned long extensions = 0;
    unsigned long failed = 0;
    for (DWORD index = 0;; ++index) {
        if (StopRequested(stop)) break;
        wchar_t name[kNameChars] = {};
        DWORD nameChars = kNameChars;
        const LSTATUS status =
            ::RegEnumKeyExW(HKEY_CLASSES_ROOT, index, name, &nameChars, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS) {
            if (index >= bound) break;
            continue;
        }
        if (nameChars == 0 || name[0] != L'.') continue;
        ++extensions;
        const std::wstring_view key(name, nameChars);
        // The "x" makes the whole key name the extension the search sees,
        // up to its last dot.
        CLSID clsid{};
        t_resolutionLine.clear();
        const HRESULT hr = FindRegisteredPreviewHandler(L"x" + std::wstring(key), &clsid, &RememberResolutionLine);
        if (hr != S_OK) {
            if (hr != REGDB_E_CLASSNOTREG && hr != E_INVALIDARG) {
                ++failed;
                HostLog(L"AvailableHandlers report: %ls, but no class (0x%08lX)", t_resolutionLine.c_str(),
                        static_cast<unsigned long>(hr));
            }
            continue;
        }
        wchar_t text[64] = {};
        if (::StringFromGUID2(clsid, text, 64) == 0) continue;
        table[ToLowerText(key)] = ToUpperText(text);
    }
    HostLog(L"AvailableHandlers report: HKCR: %lu extension keys, %zu with a handler, %lu failed%ls", extensions,
            table.size(), failed, StopRequested(stop) ? L" (stopped)" : L"");
    return table;
}

std::string EncodeReportUtf8(const std::vector<std::wstring>& lines) {
    std::string bytes;
    bytes.reserve(kInitialReportBytes);
    bytes += "\xEF\xBB\xBF";
    for (const std::wstring& line : lines) {
        if (!line.empty()) {
            const int length = static_cast<int>(line.size());
            const int needed = ::WideCharToMultiByte(CP_UTF8, 0, line.data(), length, nullptr, 0, nullptr, nullptr);
            if (needed > 0) {
                const std::size_t at = bytes.size();
                bytes.resize(at + static_cast<std::size_t>(needed));
                ::WideCharToMultiByte(CP_UTF8, 0, line.data(), length, bytes.data() + at, needed, nullptr, nullptr);
            }
        }
        bytes += "\r\n";
    }
    return bytes;
}

void WriteAvailableHandlersReport(const ReportJob& job) {
    const std::wstring& reportPath = job.reportPath;
    if (reportPath.empty()) return;
    const std::wstring tempPath = reportPath + L".tmp";
    EnsureParentDirectory(reportPath);

    const InstalledHandlerTable installed = ListInstalledHandlers();
    const ExtensionAssignmentTable assignments = ListExtensionAssignments(&job.stop);
    if (job.stop.load()) {
        HostLog(L"AvailableHandlers report: stopped before it was complete; '%ls' left as it was", reportPath.c_str());
        return;
    }
    HostLog(L"AvailableHandlers report: %zu installed, %zu extension assignments", installed.size(),
            assignments.size());

    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    const std::wstring header =
        FormatReportHeader(now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
    const std::string bytes = EncodeReportUtf8(ReportLines(header, installed, assignments));

    UniqueFile file(::CreateFileW(tempPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD error = ::GetLastError();
        HostLog(L"AvailableHandlers report: CreateFile('%ls') failed err=%lu", tempPath.c_str(), error);
        return;
    }
    // One write, so the temporary file is either complete or discarded.
    const DWORD toWrite = bytes.size() > MAXDWORD ? MAXDWORD : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    const BOOL wrote = ::WriteFile(file.get(), bytes.data(), toWrite, &written, nullptr);
    const DWORD writeError = wrote ? ERROR_SUCCESS : ::GetLastError();
    file.reset();
    if (!wrote || written != bytes.size()) {
        HostLog(L"AvailableHandlers report: WriteFile failed err=%lu written=%lu/%zu", writeError, written,
                bytes.size());
        ::DeleteFileW(tempPath.c_str());
        return;
    }

    // The old report is replaced only here, so a reader never sees half a report.
    if (!::MoveFileExW(tempPath.c_str(), reportPath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = ::GetLastError();
        HostLog(L"AvailableHandlers report: MoveFileEx failed err=%lu", error);
        ::DeleteFileW(tempPath.c_str());
        return;
    }
    HostLog(L"AvailableHandlers report: wrote '%ls'", reportPath.c_str());
}

void WriteAvailableHandlersReport() {
    ReportJob job;
    job.reportPath = Config().reportPath;
    WriteAvailableHandlersReport(job);
}

DWORD WINAPI AvailableHandlersThread(void* parameter) {
    // The scan resolves every extension; it must never compete with the
    // preview for the processor.
    ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
    if (parameter != nullptr)
        WriteAvailableHandlersReport(*static_cast<const ReportJob*>(parameter));
    else
        WriteAvailableHandlersReport();
    return 0;
}

AvailableHandlersReport::AvailableHandlersReport(std::wstring reportPath) : job_(std::make_unique<ReportJob>()) {
    job_->reportPath = std::move(reportPath);
}

AvailableHandlersReport::~AvailableHandlersReport() { Stop(kReportStopWaitMs); }

bool AvailableHandlersReport::Start() {
    if (startTried_ || !job_ || job_->reportPath.empty()) return false;
    startTried_ = true;
    thread_.reset(::CreateThread(nullptr, 0, &AvailableHandlersThread, job_.get(), 0, nullptr));
    if (!thread_) HostLog(L"AvailableHandlers report: CreateThread failed err=%lu", ::GetLastError());
    return thread_.valid();
}

bool AvailableHandlersReport::Stop(DWORD waitMs) {
    if (!thread_) return true;
    job_->stop.store(true);
    if (::WaitForSingleObject(thread_.get(), waitMs) != WAIT_OBJECT_0) {
        HostLog(L"AvailableHandlers report: thread still running after %lu ms; left to end with the process", waitMs);
        // The thread may still read its job.
        static_cast<void>(job_.release());
        thread_.reset();
        return false;
    }
    thread_.reset();
    return true;
}

}  // namespace folvane
