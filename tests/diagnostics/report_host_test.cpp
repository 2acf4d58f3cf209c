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
    // Connected and idle: the scan waits for the first preview's answer.
    PumpMessages(1000);
    EXPECT_FALSE(AnyStartsWith(host.Log(), L"AvailableHandlers"));

    const std::wstring file = host / L"sample.fvnobodypreviews";
    WriteFileBytes(file, "sample\r\n");
    EXPECT_FALSE(host.Load(file).empty()) << "the LOAD was answered";
    ASSERT_TRUE(host.WaitForLogLine(L"AvailableHandlers report: wrote '" + reportPath + L"'", 60000));
    EXPECT_EQ(host.Stop(), 0u);

    const auto messages = host.Log();
    EXPECT_TRUE(AnyStartsWith(messages, L"AvailableHandlers report: HKCR: "));
    const std::string bytes = ReadFileBytes(reportPath);
    ASSERT_GT(bytes.size(), 3u);
    EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
    const std::wstring text = FromUtf8(bytes.substr(3));
    EXPECT_EQ(text.rfind(L"Folvane \u2014 installed preview handlers", 0), 0u);
    EXPECT_NE(text.find(L"\r\n;.0folvanehostreport=" + kClass + L"   "), std::wstring::npos);
    EXPECT_FALSE(FileExists(reportPath + L".tmp"));
}

// CLOSE right after the first answer, while the scan may still run: the
// host stops the scan, waits for it and exits normally.
TEST(ReportFromHost, CloseDuringTheScanEndsTheHostCleanly) {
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
    EXPECT_TRUE(AnyStartsWith(messages, L"AvailableHandlers report: wrote '") ||
                AnyStartsWith(messages, L"AvailableHandlers report: stopped before it was complete"));
    EXPECT_TRUE(AnyStartsWith(messages, L"WM_HOST_CLOSE")) << "the close path ran";
    EXPECT_FALSE(FileExists(reportPath + L".tmp"));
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
