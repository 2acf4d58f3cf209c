// The host program writes the report once it has answered its first LOAD
// when ReportPath is set, and starts nothing for it otherwise; this test
// plays the plug-in's part.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "tests/win/support/host_process.h"
#include "tests/win/support/test_support.h"

using namespace folvane;
using namespace folvane::test;

namespace {

const std::wstring kShellex = L"\\shellex\\{8895B1C6-B41F-4C1C-A562-0D564250836F}";
const std::wstring kClass = L"{90000000-0000-0000-0000-0000000000F7}";

bool AnyStartsWith(const std::vector<std::wstring>& lines, const std::wstring& prefix) {
    for (const auto& line : lines)
        if (line.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

// Any temporary file of a report left beside it ("<report>*.tmp").
bool TemporaryLeft(const std::wstring& reportPath) { return AnyFileMatches(reportPath + L"*.tmp"); }

// The host's settings with ReportPath set to `reportPath` (empty: no report).
std::string ReportIni(const std::wstring& reportPath) {
    std::string ini = "[PreviewHandlers]\r\n";
    if (!reportPath.empty()) ini += "ReportPath=" + ToUtf8(reportPath) + "\r\n";
    return ini;
}

}  // namespace

TEST(ReportFromHost, ReportPathSetWritesTheReportAfterTheFirstAnswer) {
    ScopedRegistry reg(HKEY_CLASSES_ROOT);
    // Sorts before the keys other test programs add and remove meanwhile.
    reg.SetDefault(L".0folvanehostreport" + kShellex, kClass.c_str());

    TempDir reports;
    const std::wstring reportPath = reports / L"sub\\handlers.txt";
    HostProcess host(ReportIni(reportPath));
    ASSERT_TRUE(host.StartAndConnect());

    const std::wstring file = host / L"sample.fvnobodypreviews";
    WriteFileBytes(file, "sample\r\n");
    EXPECT_FALSE(host.Load(file).empty()) << "the LOAD was answered";
    ASSERT_TRUE(host.WaitForLogLine(L"AvailableHandlers report: wrote '" + reportPath + L"'", 60000));
    EXPECT_EQ(host.Stop(), 0u);

    const auto messages = host.Log();
    EXPECT_TRUE(AnyStartsWith(messages, L"AvailableHandlers report: HKCR: "));
    // The scan waited for the first preview: its first line comes after every
    // line of that load.
    std::size_t lastOfLoad = 0;
    std::size_t firstOfScan = messages.size();
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (messages[i].find(file) != std::wstring::npos) lastOfLoad = i;
        if (firstOfScan == messages.size() && messages[i].rfind(L"AvailableHandlers", 0) == 0) firstOfScan = i;
    }
    EXPECT_GT(lastOfLoad, 0u) << "the load logged its file";
    EXPECT_LT(lastOfLoad, firstOfScan);
    const std::string bytes = ReadFileBytes(reportPath);
    ASSERT_GT(bytes.size(), 3u);
    EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
    const std::wstring text = FromUtf8(bytes.substr(3));
    EXPECT_EQ(text.rfind(L"Folvane \u2014 installed preview handlers", 0), 0u);
    EXPECT_NE(text.find(L"\r\n;.0folvanehostreport=" + kClass + L"   "), std::wstring::npos);
    EXPECT_FALSE(TemporaryLeft(reportPath));
}

// CLOSE right after the first answer, while the scan still runs (extension
// keys enough to keep it busy for over a second): the host stops the scan,
// waits for it and exits normally, leaving no report.
TEST(ReportFromHost, CloseDuringTheScanEndsTheHostCleanly) {
    ScopedRegistry reg(HKEY_CLASSES_ROOT);
    for (unsigned i = 0; i < 3000; ++i) reg.SetDefault(L".fvhostslow" + std::to_wstring(i), L"");
    TempDir reports;
    const std::wstring reportPath = reports / L"handlers.txt";
    HostProcess host(ReportIni(reportPath));
    ASSERT_TRUE(host.StartAndConnect());
    const std::wstring file = host / L"sample.fvnobodypreviews";
    WriteFileBytes(file, "sample\r\n");
    EXPECT_FALSE(host.Load(file).empty());
    EXPECT_EQ(host.Stop(), 0u);
    const auto messages = host.Log();
    ASSERT_FALSE(messages.empty());
    EXPECT_TRUE(AnyStartsWith(messages, L"AvailableHandlers report: stopped before it was complete"));
    EXPECT_FALSE(AnyStartsWith(messages, L"AvailableHandlers report: wrote '"));
    EXPECT_TRUE(AnyStartsWith(messages, L"WM_HOST_CLOSE")) << "the close path ran";
    EXPECT_FALSE(FileExists(reportPath));
    EXPECT_FALSE(TemporaryLeft(reportPath));
}

TEST(ReportFromHost, EmptyReportPathGivesNoReportAndNoLine) {
    HostProcess host(ReportIni(L""));
    ASSERT_TRUE(host.StartAndConnect());
    // Past the first answer, where a report would start; a started scan has
    // logged a line by the time the host has ended (see the test above).
    const std::wstring file = host / L"sample.fvnobodypreviews";
    WriteFileBytes(file, "sample\r\n");
    EXPECT_FALSE(host.Load(file).empty()) << "the LOAD was answered";
    EXPECT_EQ(host.Stop(), 0u);
    const auto messages = host.Log();
    ASSERT_TRUE(AnyStartsWith(messages, L"wmain: plugin-child=")) << "the host logged";
    EXPECT_TRUE(AnyStartsWith(messages, L"WM_HOST_CLOSE")) << "the close path ran";
    EXPECT_FALSE(AnyStartsWith(messages, L"AvailableHandlers"));
    for (const std::wstring& line : messages) {
        const bool resolution = line.rfind(L"FindPreviewHandlerClsid:", 0) == 0;
        EXPECT_FALSE(resolution && line.find(L"'.fvnobodypreviews'") == std::wstring::npos)
            << "only the loaded file's extension is resolved: " << ToUtf8(line);
    }
}
