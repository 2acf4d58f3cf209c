// The host program writes the report at start when ReportPath is set, and
// starts nothing for it otherwise; this test plays the plug-in's part.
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

TEST(ReportFromHost, ReportPathSetWritesTheReportAtStart) {
    ScopedRegistry reg(HKEY_CLASSES_ROOT);
    // Sorts before the keys other test programs add and remove meanwhile.
    reg.SetDefault(L".0folvanehostreport" + kShellex, kClass.c_str());

    TempDir reports;
    const std::wstring reportPath = reports / L"sub\\handlers.txt";
    HostProcess host(ReportIni(reportPath));
    ASSERT_TRUE(host.StartAndConnect());
    ASSERT_TRUE(host.WaitForLogLine(L"AvailableHandlers report: wrote '" + reportPath + L"'", 60000));
    host.Stop();

    const auto messages = host.Log();
    EXPECT_TRUE(AnyStartsWith(messages, L"FindPreviewHandlerClsid: '.0folvanehostreport' found via direct shellex"));
    EXPECT_TRUE(AnyStartsWith(messages, L"AvailableHandlers report: "));
    const std::string bytes = ReadFileBytes(reportPath);
    ASSERT_GT(bytes.size(), 3u);
    EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
    const std::wstring text = FromUtf8(bytes.substr(3));
    EXPECT_EQ(text.rfind(L"Folvane \u2014 installed preview handlers", 0), 0u);
    EXPECT_NE(text.find(L"\r\n;.0folvanehostreport=" + kClass + L"   "), std::wstring::npos);
    EXPECT_FALSE(FileExists(reportPath + L".tmp"));
}

TEST(ReportFromHost, EmptyReportPathGivesNoReportAndNoLine) {
    HostProcess host(ReportIni(L""));
    ASSERT_TRUE(host.StartAndConnect());
    // The host is up to its pipe; a report would be under way by now and take
    // a fraction of this.
    PumpMessages(1000);
    host.Stop();
    const auto messages = host.Log();
    ASSERT_TRUE(AnyStartsWith(messages, L"wmain: plugin-child=")) << "the host logged";
    EXPECT_FALSE(AnyStartsWith(messages, L"AvailableHandlers"));
    EXPECT_FALSE(AnyStartsWith(messages, L"FindPreviewHandlerClsid:")) << "no extension was resolved";
}
