#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "host/base/log.h"
#include "host/base/settings.h"
#include "host/diagnostics/report.h"
#include "host/diagnostics/report_internal.h"
#include "shared/win/config_file.h"
#include "shared/win/handles.h"
#include "tests/host/host_test_support.h"
#include "tests/win/support/test_support.h"

using namespace folvane;
using namespace folvane::test;

namespace {

const std::wstring kShellex = L"\\shellex\\{8895B1C6-B41F-4C1C-A562-0D564250836F}";
const std::wstring kHandlersKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PreviewHandlers";
const std::wstring kA = L"{A0000000-0000-0000-0000-00000000000A}";
const std::wstring kB = L"{B0000000-0000-0000-0000-00000000000B}";
const std::wstring kC = L"{C0000000-0000-0000-0000-00000000000C}";
const std::wstring kE = L"{E0000000-0000-0000-0000-00000000000E}";
const std::wstring kG = L"{60000000-0000-0000-0000-000000000006}";
const std::wstring kH = L"{80000000-0000-0000-0000-000000000008}";
const std::wstring kNotInstalled = L"{90000000-0000-0000-0000-000000000009}";

// Extension keys without a handler that keep a scan busy for over a second
// (under Wine about 0.45 ms a key): a start returns, and a stop request
// lands, in the middle of it.
constexpr unsigned kSlowScanKeys = 3000;

std::wstring Spaces(std::size_t n) { return std::wstring(n, L' '); }

// HKEY_CLASSES_ROOT and HKEY_LOCAL_MACHINE of this process point into a fresh
// key under HKEY_CURRENT_USER while a test runs, so the report sees exactly
// what the test registered: nothing of the machine's own classes, nothing of
// the tests that run beside it. Keys are written through the private handles,
// never through the redirected roots, so cleaning up cannot touch the real
// ones.
class PrivateRoots {
public:
    PrivateRoots() {
        base_ = L"Software\\FolvaneReportTest\\" + std::to_wstring(::GetCurrentProcessId()) + L"_" +
                std::to_wstring(::GetTickCount64());
        ::RegCreateKeyExW(HKEY_CURRENT_USER, (base_ + L"\\Classes").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                          classes_.put(), nullptr);
        ::RegCreateKeyExW(HKEY_CURRENT_USER, (base_ + L"\\Machine").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                          machine_.put(), nullptr);
        overridden_ = classes_ && machine_ &&
                      ::RegOverridePredefKey(HKEY_CLASSES_ROOT, classes_.get()) == ERROR_SUCCESS &&
                      ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, machine_.get()) == ERROR_SUCCESS;
    }
    ~PrivateRoots() {
        ::RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
        ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
        classes_.reset();
        machine_.reset();
        ::RegDeleteTreeW(HKEY_CURRENT_USER, base_.c_str());
        ::RegDeleteKeyW(HKEY_CURRENT_USER, base_.c_str());
        // Only when no other test program still has its roots there.
        ::RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\FolvaneReportTest");
    }
    PrivateRoots(const PrivateRoots&) = delete;
    PrivateRoots& operator=(const PrivateRoots&) = delete;

    bool ready() const { return overridden_; }

    void SetBytes(HKEY root, const std::wstring& key, const wchar_t* name, DWORD type, const void* data, DWORD bytes) {
        UniqueKey k;
        ::RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.put(), nullptr);
        ::RegSetValueExW(k.get(), name, 0, type, static_cast<const BYTE*>(data), bytes);
    }
    void SetText(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& text,
                 DWORD type = REG_SZ) {
        SetBytes(root, key, name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    // HKEY_CLASSES_ROOT as the report sees it.
    void Class(const std::wstring& key, const wchar_t* name, const std::wstring& text) {
        SetText(classes_.get(), key, name, text);
    }
    void ClassKey(const std::wstring& key) {
        UniqueKey k;
        ::RegCreateKeyExW(classes_.get(), key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.put(), nullptr);
    }
    // A value under HKLM\...\PreviewHandlers.
    void Handler(const std::wstring& name, const std::wstring& description, DWORD type = REG_SZ) {
        SetText(machine_.get(), kHandlersKey, name.c_str(), description, type);
    }
    HKEY machine() const { return machine_.get(); }
    // Deletes the key HKEY_CLASSES_ROOT points to, leaving the redirection on
    // a deleted key: every enumeration index then fails.
    void DeleteClassesRoot() {
        const std::wstring key = base_ + L"\\Classes";
        ::RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
        ::RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
    }

private:
    std::wstring base_;
    UniqueKey classes_;
    UniqueKey machine_;
    bool overridden_ = false;
};

// The message part of every log line, without the time and process prefix.
std::vector<std::wstring> LogMessages(const std::wstring& path) { return ReadLogMessages(path); }

bool Contains(const std::vector<std::wstring>& lines, const std::wstring& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class ReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(roots_.ready()) << "cannot redirect the registry roots";
        log_.emplace(dir_ / L"logs\\host.log");
        logPath_ = log_->path();
        reportPath_ = dir_ / L"report.txt";
        Config().reportPath = reportPath_;
    }
    void TearDown() override { log_.reset(); }

    // The report's lines after checking its byte-order mark and line ends.
    std::vector<std::wstring> ReportFileLines(const std::wstring& path) {
        const std::string bytes = ReadFileBytes(path);
        EXPECT_GE(bytes.size(), 3u);
        EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
        bool lastEnded = false;
        auto lines = SplitCrLfLines(FromUtf8(bytes.substr(3)), &lastEnded);
        EXPECT_TRUE(lastEnded) << "the last line ends in CR LF";
        return lines;
    }

    // A mix of everything the scans meet; see the expectations below.
    void RegisterMix() {
        roots_.Handler(L"{a0000000-0000-0000-0000-00000000000a}", L"Alpha Handler");  // name upper-cased
        roots_.Handler(kB, L"Bravo " + std::wstring(55, L'x'));                       // 61 characters
        roots_.Handler(kC, L"%SystemRoot%\\charlie", REG_EXPAND_SZ);                  // not expanded
        roots_.Handler(kE, L"");
        roots_.Handler(kG, L"G" + std::wstring(1021, L'g'));  // 2,046 bytes with its terminator: fits
        roots_.Handler(L"{70000000-0000-0000-0000-000000000007}", L"H" + std::wstring(1022, L'h'));  // 2,048: no
        roots_.Handler(L"{" + std::wstring(300, L'7') + L"}", L"name too long");
        const DWORD number = 7;
        roots_.SetBytes(roots_.machine(), kHandlersKey, L"{D0000000-0000-0000-0000-00000000000D}", REG_DWORD, &number,
                        sizeof number);
        const wchar_t unterminated[] = {L'N', L'o', L'T', L'e', L'r', L'm'};
        roots_.SetBytes(roots_.machine(), kHandlersKey, kH.c_str(), REG_SZ, unterminated, sizeof unterminated);

        roots_.Class(L".fva" + kShellex, nullptr, kA);              // direct
        roots_.Class(L".FVCAPS" + kShellex, nullptr, kB);           // listed in lower case
        roots_.Class(L".fvprog", nullptr, L"Folvane.Report.Prog");  // ProgID
        roots_.Class(L"Folvane.Report.Prog" + kShellex, nullptr, kC);
        roots_.Class(L".fvopen\\OpenWithProgids", L"Folvane.Report.Open", L"");  // open-with
        roots_.Class(L"Folvane.Report.Open" + kShellex, nullptr, kC);
        roots_.ClassKey(L".fvassoc");  // associations
        roots_.Class(L"SystemFileAssociations\\.fvassoc" + kShellex, nullptr, kA);
        roots_.Class(L".fvperc", L"PerceivedType", L"fvkind");  // perceived type
        roots_.Class(L"SystemFileAssociations\\fvkind" + kShellex, nullptr, kA);
        roots_.Class(L".fvgz" + kShellex, nullptr, kE);
        roots_.Class(L".tar.fvgz" + kShellex, nullptr, kA);  // resolved through ".fvgz": E, not A
        roots_.Class(L".fvnotinst" + kShellex, nullptr, kNotInstalled);
        roots_.ClassKey(L".fvnone");                                  // no handler
        roots_.Class(L".fvbad" + kShellex, nullptr, L"not a class");  // not a CLSID
        roots_.ClassKey(L".");                                        // no extension at all
    }

    TempDir dir_;
    PrivateRoots roots_;
    std::optional<CapturedLog> log_;
    std::wstring logPath_;
    std::wstring reportPath_;
};

}  // namespace

TEST_F(ReportTest, EmptyReportPathStartsNothingWritesNothingLogsNothing) {
    RegisterMix();
    Config().reportPath.clear();
    AvailableHandlersReport report(Config().reportPath);
    EXPECT_FALSE(report.Start());
    WriteAvailableHandlersReport();
    EXPECT_EQ(AvailableHandlersThread(nullptr), 0u);
    EXPECT_FALSE(FileExists(logPath_)) << "no line was logged";
    EXPECT_FALSE(FileExists(reportPath_));
    EXPECT_FALSE(FileExists(reportPath_ + L".tmp"));
}

TEST_F(ReportTest, TablesFollowTheSkippingAndCaseRules) {
    RegisterMix();
    const InstalledHandlerTable installed = ListInstalledHandlers();
    const InstalledHandlerTable expectedInstalled = {
        {kA, L"Alpha Handler"},
        {kB, L"Bravo " + std::wstring(55, L'x')},
        {kC, L"%SystemRoot%\\charlie"},
        {kE, L""},
        {kG, L"G" + std::wstring(1021, L'g')},
        {kH, L"NoTerm"},
    };
    EXPECT_EQ(installed, expectedInstalled);

    const ExtensionAssignmentTable assignments = ListExtensionAssignments();
    const ExtensionAssignmentTable expectedAssignments = {
        {L".fva", kA},    {L".fvassoc", kA}, {L".fvcaps", kB}, {L".fvgz", kE},     {L".fvnotinst", kNotInstalled},
        {L".fvopen", kC}, {L".fvperc", kA},  {L".fvprog", kC}, {L".tar.fvgz", kE},
    };
    EXPECT_EQ(assignments, expectedAssignments);

    // A summary per root and a line for the key that matters (a handler
    // that names no class), not one line per extension.
    CLSID unused{};
    const HRESULT notAClass = ::CLSIDFromString(L"not a class", &unused);
    wchar_t code[16] = {};
    std::swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(notAClass));
    const std::vector<std::wstring> expectedLog = {
        L"AvailableHandlers report: HKLM\\" + kHandlersKey + L": 6 handlers, 3 values skipped",
        L"AvailableHandlers report: FindPreviewHandlerClsid: '.fvbad' found via direct shellex, but no class (" +
            std::wstring(code) + L")",
        L"AvailableHandlers report: HKCR: 12 extension keys, 9 with a handler, 1 failed",
    };
    EXPECT_EQ(LogMessages(logPath_), expectedLog);
}

TEST_F(ReportTest, ReportFileHasBothListsInTheirLayout) {
    RegisterMix();
    WriteAvailableHandlersReport();
    ASSERT_TRUE(FileExists(reportPath_));
    EXPECT_FALSE(FileExists(reportPath_ + L".tmp"));
    const auto lines = ReportFileLines(reportPath_);
    ASSERT_EQ(lines.size(), 25u + 5u + 8u);

    EXPECT_EQ(lines[0], L"Folvane \u2014 installed preview handlers and current per-extension assignments");
    EXPECT_EQ(lines[1], L"Regenerated automatically every time the plugin host starts.");
    const std::wstring& stamp = lines[2];
    ASSERT_EQ(stamp.size(), std::wstring(L"Last update: 2026-01-01 00:00:00 local time.").size()) << stamp;
    EXPECT_EQ(stamp.substr(0, 13), L"Last update: ");
    EXPECT_EQ(stamp.substr(32), L" local time.");
    for (std::size_t i : {13, 14, 15, 16, 18, 19, 21, 22, 24, 25, 27, 28, 30, 31})
        EXPECT_TRUE(stamp[i] >= L'0' && stamp[i] <= L'9') << stamp;

    // Installed handlers, by description; the column is capped at 60 + 6.
    const std::vector<std::wstring> handlers(lines.begin() + 11, lines.begin() + 17);
    const std::vector<std::wstring> expectedHandlers = {
        L"   " + Spaces(63) + kE,
        L"   %SystemRoot%\\charlie" + Spaces(43) + kC,
        L"   Alpha Handler" + Spaces(50) + kA,
        L"   Bravo " + std::wstring(55, L'x') + Spaces(2) + kB,
        L"   G" + std::wstring(1021, L'g') + kG,
        L"   NoTerm" + Spaces(57) + kH,
    };
    EXPECT_EQ(handlers, expectedHandlers);
    EXPECT_EQ(lines[17], L"");
    EXPECT_EQ(lines[19], L"2) Current per-extension assignments (system-wide defaults)");

    // Assignments: ".fvnotinst" is the widest (10 + 38 + 2), so the column is 53.
    const std::vector<std::wstring> assignments(lines.begin() + 29, lines.end());
    const std::vector<std::wstring> expectedAssignments = {
        L";.fva=" + kA + Spaces(9) + L" ; Alpha Handler",
        L";.fvassoc=" + kA + Spaces(5) + L" ; Alpha Handler",
        L";.fvcaps=" + kB + Spaces(6) + L" ; Bravo " + std::wstring(55, L'x'),
        L";.fvgz=" + kE + Spaces(8),  // installed with an empty description
        L";.fvnotinst=" + kNotInstalled + Spaces(3),
        L";.fvopen=" + kC + Spaces(6) + L" ; %SystemRoot%\\charlie",
        L";.fvperc=" + kA + Spaces(6) + L" ; Alpha Handler",
        L";.fvprog=" + kC + Spaces(6) + L" ; %SystemRoot%\\charlie",
        L";.tar.fvgz=" + kE + Spaces(4),
    };
    EXPECT_EQ(assignments, expectedAssignments);
    EXPECT_EQ(lines[28], L"");

    const auto messages = LogMessages(logPath_);
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[messages.size() - 2], L"AvailableHandlers report: 6 installed, 9 extension assignments");
    EXPECT_EQ(messages.back(), L"AvailableHandlers report: wrote '" + reportPath_ + L"'");
}

TEST_F(ReportTest, NothingRegisteredGivesBothNoneLines) {
    // No PreviewHandlers key at all (it cannot be opened) and no classes.
    WriteAvailableHandlersReport();
    const auto lines = ReportFileLines(reportPath_);
    ASSERT_EQ(lines.size(), 25u);
    EXPECT_EQ(lines[11], L"   (no preview handlers are registered on this machine)");
    EXPECT_EQ(lines[24], L"   (no extensions have a registered preview handler)");
    const std::vector<std::wstring> expectedLog = {
        L"AvailableHandlers report: HKLM\\" + kHandlersKey + L" cannot be opened (err=2)",
        L"AvailableHandlers report: HKCR: 0 extension keys, 0 with a handler, 0 failed",
        L"AvailableHandlers report: 0 installed, 0 extension assignments",
        L"AvailableHandlers report: wrote '" + reportPath_ + L"'",
    };
    EXPECT_EQ(LogMessages(logPath_), expectedLog);
}

TEST_F(ReportTest, ReportFolderIsCreatedFirst) {
    const std::wstring path = dir_ / L"new\\deeper\\report.txt";
    Config().reportPath = path;
    WriteAvailableHandlersReport();
    EXPECT_EQ(ReportFileLines(path).size(), 25u);
    EXPECT_FALSE(FileExists(path + L".tmp"));
}

TEST_F(ReportTest, ReportHeldOpenWithoutSharingStaysAsItWas) {
    WriteFileBytes(reportPath_, "previous report\r\n");
    {
        UniqueFile holder(::CreateFileW(reportPath_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(holder.valid());
        WriteAvailableHandlersReport();
        EXPECT_FALSE(FileExists(reportPath_ + L".tmp")) << "the temporary file is removed";
    }
    EXPECT_EQ(ReadFileBytes(reportPath_), "previous report\r\n");
    const auto messages = LogMessages(logPath_);
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[2], L"AvailableHandlers report: 0 installed, 0 extension assignments");
    const std::wstring prefix = L"AvailableHandlers report: MoveFileEx failed err=";
    EXPECT_EQ(messages[3].substr(0, prefix.size()), prefix);
    EXPECT_NE(messages[3], prefix + L"0");
}

TEST_F(ReportTest, TemporaryFileThatCannotBeCreatedLeavesTheReportAlone) {
    WriteFileBytes(reportPath_, "previous report\r\n");
    const std::wstring tempPath = reportPath_ + L".tmp";
    ASSERT_TRUE(::CreateDirectoryW(tempPath.c_str(), nullptr));
    WriteAvailableHandlersReport();
    EXPECT_EQ(ReadFileBytes(reportPath_), "previous report\r\n");
    const auto messages = LogMessages(logPath_);
    ASSERT_EQ(messages.size(), 4u);
    const std::wstring prefix = L"AvailableHandlers report: CreateFile('" + tempPath + L"') failed err=";
    EXPECT_EQ(messages[3].substr(0, prefix.size()), prefix);
    EXPECT_NE(messages[3], prefix + L"0");
}

TEST_F(ReportTest, ThreadRunsBelowNormalPriorityAndWritesTheReport) {
    RegisterMix();
    UniqueHandle thread(::CreateThread(nullptr, 0, &AvailableHandlersThread, nullptr, 0, nullptr));
    ASSERT_TRUE(thread.valid());
    ASSERT_EQ(::WaitForSingleObject(thread.get(), 60000), WAIT_OBJECT_0);
    DWORD code = 99;
    ::GetExitCodeThread(thread.get(), &code);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(::GetThreadPriority(thread.get()), THREAD_PRIORITY_BELOW_NORMAL);
    EXPECT_EQ(ReportFileLines(reportPath_).size(), 38u);
}

// The thread works on its own copy of the settings: the host's
// configuration may change or go away while it scans.
TEST_F(ReportTest, StartedScanKeepsItsOwnCopyOfTheSettings) {
    RegisterMix();
    for (unsigned i = 0; i < kSlowScanKeys; ++i) roots_.ClassKey(L".fvslow" + std::to_wstring(i));
    const std::wstring done = L"AvailableHandlers report: wrote '" + reportPath_ + L"'";
    AvailableHandlersReport report(Config().reportPath);
    ASSERT_TRUE(report.Start());
    EXPECT_FALSE(report.Start()) << "one scan per host";
    Config().reportPath = dir_ / L"elsewhere.txt";
    // Back while the thread still scans (a start that waited for its thread
    // would find the report written), so the change above lands mid-scan.
    EXPECT_FALSE(FileExists(reportPath_)) << "Start returned only after the scan";
    EXPECT_FALSE(Contains(LogMessages(logPath_), done));
    ASSERT_TRUE(PollUntil([&] { return Contains(LogMessages(logPath_), done); }, 120000));
    EXPECT_TRUE(report.Stop(10000));
    EXPECT_EQ(ReportFileLines(reportPath_).size(), 38u);
    EXPECT_FALSE(FileExists(dir_ / L"elsewhere.txt"));
}

// A host that ends during the scan stops it between two keys and waits for
// it; the previous report stays as it was.
TEST_F(ReportTest, StopEndsTheScanBetweenKeysAndKeepsThePreviousReport) {
    RegisterMix();
    for (unsigned i = 0; i < kSlowScanKeys; ++i) roots_.ClassKey(L".fvslow" + std::to_wstring(i));
    WriteFileBytes(reportPath_, "previous report\r\n");
    const std::wstring installedLine =
        L"AvailableHandlers report: HKLM\\" + kHandlersKey + L": 6 handlers, 3 values skipped";
    {
        AvailableHandlersReport report(reportPath_);
        ASSERT_TRUE(report.Start());
        // The extension walk begins right after the installed handlers.
        ASSERT_TRUE(PollUntil([&] { return Contains(LogMessages(logPath_), installedLine); }, 60000));
        EXPECT_TRUE(report.Stop(10000));
        EXPECT_TRUE(report.Stop(0)) << "nothing left to stop";
    }
    EXPECT_EQ(ReadFileBytes(reportPath_), "previous report\r\n");
    EXPECT_FALSE(FileExists(reportPath_ + L".tmp"));
    const auto messages = LogMessages(logPath_);
    ASSERT_GE(messages.size(), 2u);
    const std::wstring stopped = L" failed (stopped)";
    EXPECT_TRUE(messages[messages.size() - 2].size() > stopped.size() &&
                messages[messages.size() - 2].substr(messages[messages.size() - 2].size() - stopped.size()) == stopped)
        << messages[messages.size() - 2];
    EXPECT_EQ(messages.back(),
              L"AvailableHandlers report: stopped before it was complete; '" + reportPath_ + L"' left as it was");
}

// A key that fails at every index (here: deleted under the scan) never
// reports its end; the scan must still stop.
TEST_F(ReportTest, ScanOfAFailingKeyEnds) {
    RegisterMix();
    roots_.DeleteClassesRoot();
    wchar_t name[256] = {};
    DWORD chars = 256;
    const LSTATUS status = ::RegEnumKeyExW(HKEY_CLASSES_ROOT, 0, name, &chars, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(status, ERROR_SUCCESS);
    ASSERT_NE(status, ERROR_NO_MORE_ITEMS) << "the failure this test needs";
    EXPECT_TRUE(ListExtensionAssignments().empty());
    WriteAvailableHandlersReport();
    const auto lines = ReportFileLines(reportPath_);
    ASSERT_EQ(lines.size(), 25u + 5u);
    EXPECT_EQ(lines.back(), L"   (no extensions have a registered preview handler)");
}

// Every assignment line, its ";" removed, is an override the host's INI
// reader accepts for that extension with the CLSID alone.
TEST_F(ReportTest, AssignmentLinesReadBackAsOverrides) {
    RegisterMix();
    WriteAvailableHandlersReport();
    const auto lines = ReportFileLines(reportPath_);
    ASSERT_EQ(lines.size(), 38u);
    const ExtensionAssignmentTable assignments = ListExtensionAssignments();
    std::size_t checked = 0;
    for (std::size_t i = 29; i < lines.size(); ++i) {
        const std::wstring& line = lines[i];
        SCOPED_TRACE(line);
        ASSERT_EQ(line[0], L';');
        const std::wstring entry = line.substr(1);
        const std::wstring ini = dir_ / (L"readback" + std::to_wstring(i) + L".ini");
        WriteFileBytes(ini, "[PreviewHandlers]\r\n" + ToUtf8(entry) + "\r\n");
        HostConfig config;
        HandlerOverrides overrides;
        ASSERT_TRUE(ReadConfigFile(ini, config, overrides, nullptr));
        const std::wstring extension = entry.substr(0, entry.find(L'='));
        ASSERT_EQ(overrides.overrides.size(), 1u);
        EXPECT_TRUE(overrides.denials.empty());
        const auto found = overrides.overrides.find(extension);
        ASSERT_NE(found, overrides.overrides.end());
        EXPECT_EQ(found->second, assignments.at(extension));
        ++checked;
    }
    EXPECT_EQ(checked, 9u);
}

// Against the registry as it is, without redirection: a class registered for
// an extension shows up in the report.
TEST(ReportOnRealRegistry, RegisteredExtensionAppears) {
    TempDir dir;
    LogShutdown();
    Config() = HostConfig{};
    Config().reportPath = dir / L"report.txt";
    LogStartup();
    {
        // Sorts before the keys other test programs add and remove meanwhile.
        ScopedRegistry reg(HKEY_CLASSES_ROOT);
        reg.SetDefault(L".0folvanereport" + kShellex, kNotInstalled.c_str());
        WriteAvailableHandlersReport();
    }
    const std::string bytes = ReadFileBytes(Config().reportPath);
    const std::wstring text = FromUtf8(bytes.substr(bytes.size() >= 3 ? 3 : 0));
    EXPECT_NE(text.find(L"\r\n;.0folvanereport=" + kNotInstalled + L"   "), std::wstring::npos);
    LogShutdown();
    Config() = HostConfig{};
}

TEST(ReportEncoding, Utf8WithByteOrderMarkAndCrLfAfterEveryLine) {
    EXPECT_EQ(EncodeReportUtf8({L"a\u2014b", L"", L"\u00E9"}),
              "\xEF\xBB\xBF"
              "a\xE2\x80\x94"
              "b\r\n\r\n\xC3\xA9\r\n");
    EXPECT_EQ(EncodeReportUtf8({}), "\xEF\xBB\xBF");
}
