// LOADs of awkward paths through the bench, the real plug-in and the real
// host: each one is either declined by the plug-in (no handler for what the
// name ends in) or answered by the host with its panel, and nothing crashes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/win/handles.h"
#include "tests/win/support/bench_driver.h"
#include "tests/win/support/test_support.h"

using namespace folvane;
using namespace folvane::test;

TEST(HostWithBench, AwkwardPathsAreAnsweredOrDeclinedNeverCrash) {
    TempDir dir;
    ScopedRegistry registry;
    // A handler key whose class exists nowhere: every file taken ends in the
    // panel, which explains why it cannot be shown.
    registry.SetDefault(L".fvawkward\\shellex\\{8895b1c6-b41f-4c1c-a562-0d564250836f}",
                        L"{00000000-0000-0000-0000-0000000000E3}");
    const std::wstring log = dir / L"host.log";
    const HostSettings settings(log);
    const std::wstring plain = dir / L"plain.fvawkward";
    WriteFileBytes(plain, "plain\r\n");
    WriteFileBytes(dir / L"x", "x\r\n");
    WriteFileBytes(dir / L"\U0001F600 beyond the BMP.fvawkward", "astral\r\n");
    ::CreateDirectoryW((dir / L"folder.fvawkward").c_str(), nullptr);
    std::wstring huge = dir.path() + L"\\";
    while (huge.size() < 32000 - 10) huge += L"deep-folder\\";
    huge.resize(32000 - 10);
    huge += L".fvawkward";

    struct Case {
        const char* name;
        std::wstring path;
        bool taken;  // the plug-in hands it to the host
    } cases[] = {
        {"\\\\?\\ prefix", L"\\\\?\\" + plain, true},
        {"\\\\.\\ prefix", L"\\\\.\\" + plain, true},
        {"UNC path", L"\\\\127.0.0.1\\no-such-share\\doc.fvawkward", true},
        {"a directory", dir / L"folder.fvawkward", true},
        {"a missing file", dir / L"missing.fvawkward", true},
        {"a trailing dot", plain + L".", false},
        {"a trailing blank", plain + L" ", false},
        {"an alternate stream name", plain + L":x", false},
        {"a path of 32,000 characters", huge, true},
        {"characters outside the BMP", dir / L"\U0001F600 beyond the BMP.fvawkward", true},
    };

    Bench bench(dir / L"report.txt");
    ASSERT_TRUE(bench.started());
    const std::string first = bench.Ask(L"load " + plain, "load ");
    ASSERT_EQ(ReportField(first, "ok"), "1") << first;
    const HostLogFile hostLog(log);
    const std::wstring panelShown = L"ShowFallbackSta: displayed fallback UI";
    ASSERT_TRUE(hostLog.WaitFor(panelShown));
    std::size_t panels = hostLog.CountOf(panelShown);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string next = bench.Ask(L"next " + c.path, "next ", 30000);
        ASSERT_FALSE(next.empty()) << "the bench did not come back";
        EXPECT_EQ(ReportField(next, "result"), c.taken ? "0" : "1") << next;
        if (!c.taken) continue;
        ++panels;
        EXPECT_TRUE(PollUntil([&] { return hostLog.CountOf(panelShown) >= panels; }, 30000))
            << "no panel for this LOAD";
        EXPECT_NE(FindChild(bench.Children(), "FolvaneHostRender"), nullptr) << "the host is gone";
    }

    // The host that took all of them still closes cleanly.
    const BenchChild* render = FindChild(bench.Children(), "FolvaneHostRender");
    ASSERT_NE(render, nullptr);
    UniqueHandle host(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, render->pid));
    ASSERT_TRUE(host.valid());
    ASSERT_FALSE(bench.Ask(L"close", "close ").empty());
    ASSERT_EQ(::WaitForSingleObject(host.get(), 10000), WAIT_OBJECT_0);
    DWORD code = 99;
    ::GetExitCodeProcess(host.get(), &code);
    EXPECT_EQ(code, 0u);
}
