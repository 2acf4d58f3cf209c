// The real plug-in and the real host, driven by the file-manager bench: the
// render window lives in the plug-in's pane, follows it, and leaves it on
// close; the host ends by itself with exit code 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/win/handles.h"
#include "tests/win/support/bench_driver.h"
#include "tests/win/support/test_support.h"

using namespace folvane;
using namespace folvane::test;

TEST(HostWithBench, RenderWindowLivesInThePaneFollowsItAndLeavesOnClose) {
    TempDir dir;
    ScopedRegistry registry;
    registry.SetDefault(L".fvhostbench\\shellex\\{8895b1c6-b41f-4c1c-a562-0d564250836f}",
                        L"{00000000-0000-0000-0000-0000000000E2}");
    const std::wstring log = dir / L"host.log";
    const HostSettings settings(log);
    const std::wstring file = dir / L"a sample \u00e4.fvhostbench";
    WriteFileBytes(file, "sample\r\n");

    Bench bench(dir / L"report.txt");
    ASSERT_TRUE(bench.started());
    const std::string load = bench.Ask(L"load " + file, "load ");
    ASSERT_EQ(ReportField(load, "ok"), "1") << load;
    const HWND pluginWindow =
        reinterpret_cast<HWND>(static_cast<INT_PTR>(std::stoll(ReportField(load, "hwnd"), nullptr, 16)));

    // The render window appears in the plug-in's window, owned by the host.
    std::vector<BenchChild> children;
    const BenchChild* render = nullptr;
    ASSERT_TRUE(PollUntil(
        [&] {
            children = bench.Children();
            render = FindChild(children, "FolvaneHostRender");
            return render != nullptr;
        },
        10000));
    const std::string client = ReportField(bench.Ask(L"pane", "pane "), "client");  // "W,H"
    ASSERT_FALSE(client.empty());
    EXPECT_EQ(render->parent, pluginWindow);
    EXPECT_NE(render->pid, ::GetProcessId(bench.process()));
    EXPECT_TRUE(render->visible);
    EXPECT_EQ(std::to_string(render->rect.left) + "," + std::to_string(render->rect.top) + "," +
                  std::to_string(render->rect.right) + "," + std::to_string(render->rect.bottom),
              "0,0," + client);
    UniqueHandle host(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, render->pid));
    ASSERT_TRUE(host.valid());

    // A pane resize reaches the host as RESIZE and the render window follows.
    bench.Send(L"resize 500 300");
    EXPECT_TRUE(PollUntil(
        [&] {
            children = bench.Children();
            render = FindChild(children, "FolvaneHostRender");
            return render && render->rect.right == 500 && render->rect.bottom == 300;
        },
        10000));

    // Close: the host tears down, replies and exits by itself.
    ASSERT_FALSE(bench.Ask(L"close", "close ").empty());
    ASSERT_EQ(::WaitForSingleObject(host.get(), 5000), WAIT_OBJECT_0);
    DWORD code = 99;
    ::GetExitCodeProcess(host.get(), &code);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(FindChild(bench.Children(), "FolvaneHostRender"), nullptr);

    const std::wstring text = ReadUtf16File(log);
    EXPECT_NE(text.find(L"] WM_HOST_CLOSE\r\n"), std::wstring::npos);
    std::wstring size = FromUtf8(client);
    size.replace(size.find(L','), 1, L"x");
    EXPECT_NE(text.find(L"CreateRenderWindowSta: plugin child rect = " + size), std::wstring::npos);
}
