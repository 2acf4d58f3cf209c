// A closed lister window's host kept for the next one ([Speed]
// KeepHostSeconds), with the real plug-in and the real host. The test
// extension's handler class is not registered, so the host shows each file in
// its panel.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/plugin/plugin_rig.h"

using namespace folvane;
using namespace folvane::test;

namespace {

constexpr DWORD kShowWaitMs = 15000;

std::string Settings(const PluginRig& rig, const std::string& speed) {
    return "[Logging]\r\nLogPath=" + Narrow(rig.dir()) + "\\host.log\r\n[Speed]\r\n" + speed;
}

std::vector<std::wstring> Log(const PluginRig& rig) { return ReadLogMessages(rig.dir() + L"\\host.log"); }

bool Logged(const PluginRig& rig, const std::wstring& part) {
    const std::vector<std::wstring> lines = Log(rig);
    return std::any_of(lines.begin(), lines.end(),
                       [&part](const std::wstring& line) { return line.find(part) != std::wstring::npos; });
}

DWORD ProcessOf(HWND window) {
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    return process;
}

// Shown by its own style: the test's lister windows themselves are hidden.
bool Visible(HWND window) { return (::GetWindowLongPtrW(window, GWL_STYLE) & WS_VISIBLE) != 0; }

// The host's render window inside the plug-in's `window`, visible, with a
// visible view of its own (the panel), once the host logged the load of
// `file`: the file shows. Null when that does not happen in time.
HWND AwaitShown(const PluginRig& rig, HWND window, const std::wstring& file, DWORD hostPid) {
    const ULONGLONG deadline = ::GetTickCount64() + kShowWaitMs;
    while (::GetTickCount64() < deadline) {
        Pump(50);
        if (!Logged(rig, L"WM_HOST_LOAD") && !Logged(rig, file)) continue;
        for (HWND child : PluginRig::Children(window)) {
            if (ProcessOf(child) != hostPid || !Visible(child)) continue;
            for (HWND view : PluginRig::Children(child))
                if (Visible(view) && Logged(rig, file)) return child;
        }
    }
    return nullptr;
}

struct Lister {
    HWND parent = nullptr;
    HWND window = nullptr;
};

Lister Show(PluginRig& rig, const std::wstring& stem) {
    Lister lister;
    lister.parent = rig.NewParent();
    WriteFileBytes(rig.File(stem), "some text\r\n");
    lister.window = rig.LoadW(lister.parent, rig.File(stem));
    return lister;
}

// The hosts started so far, once there are `count` of them (or a while passed).
std::vector<HostWatcher::Host> AwaitHosts(PluginRig& rig, std::size_t count) {
    std::vector<HostWatcher::Host> hosts;
    for (const ULONGLONG deadline = ::GetTickCount64() + 5000;
         (hosts = rig.Hosts()).size() < count && ::GetTickCount64() < deadline;)
        Pump(20);
    return hosts;
}

// The only host started so far, once it shows File(stem) in `lister`.
HostWatcher::Host FirstHostShowing(PluginRig& rig, const Lister& lister, const std::wstring& stem) {
    HostWatcher::Host none;
    if (lister.window == nullptr) return none;
    const auto hosts = AwaitHosts(rig, 1);
    if (hosts.size() != 1) return none;
    if (AwaitShown(rig, lister.window, rig.File(stem), hosts[0].pid) == nullptr) {
        std::wstring seen;
        for (const std::wstring& line : Log(rig)) seen += line + L"\n";
        for (HWND child : PluginRig::Children(lister.window)) {
            wchar_t name[64] = {};
            ::GetClassNameW(child, name, 64);
            seen += L"child " + std::wstring(name) + L" pid=" + std::to_wstring(ProcessOf(child)) +
                    L" visible=" + std::to_wstring(Visible(child)) +
                    L" views=" + std::to_wstring(PluginRig::Children(child).size()) + L"\n";
        }
        ADD_FAILURE() << "File(" << Narrow(stem) << ") never showed:\n" << Narrow(seen);
        return none;
    }
    return hosts[0];
}

bool Running(const HostWatcher::Host& host) { return HostWatcher::ExitCode(host.process, 0) == -1; }

// With `speed` as [Speed]: a lister shows File(L"a") and closes. Its host,
// still running (a pid of 0 and a failure when it is not).
HostWatcher::Host ParkFirstHost(PluginRig& rig, const std::string& speed) {
    rig.WriteSettings(Settings(rig, speed));
    const Lister lister = Show(rig, L"a");
    const HostWatcher::Host host = FirstHostShowing(rig, lister, L"a");
    if (host.pid == 0) return host;
    rig.Close(lister.window);
    EXPECT_FALSE(::IsWindow(lister.window));
    if (Running(host)) return host;
    ADD_FAILURE() << "the host ended with its lister window";
    return {};
}

}  // namespace

TEST(HostParking, TheNextListerAdoptsTheParkedHostAndShowsItsFile) {
    PluginRig rig(Standin::RealHost);
    ASSERT_TRUE(rig.loaded());
    const HostWatcher::Host host = ParkFirstHost(rig, "KeepHostSeconds=30\r\n");
    ASSERT_NE(0u, host.pid);
    EXPECT_TRUE(Logged(rig, L"WM_HOST_PARK: parking"));

    const Lister second = Show(rig, L"b");
    ASSERT_NE(nullptr, second.window);
    EXPECT_NE(nullptr, AwaitShown(rig, second.window, rig.File(L"b"), host.pid)) << "the adopted host shows nothing";
    EXPECT_EQ(1u, rig.Hosts().size()) << "a second host was started";
    EXPECT_TRUE(Logged(rig, L"WM_HOST_ADOPT: adopted by plug-in window"));

    rig.Close(second.window);
    rig.Unload();
    EXPECT_EQ(1, HostWatcher::ExitCode(host.process, 0));
}

TEST(HostParking, AParkedHostNotAdoptedInTimeIsClosed) {
    PluginRig rig(Standin::RealHost);
    ASSERT_TRUE(rig.loaded());
    const ULONGLONG start = ::GetTickCount64();
    const HostWatcher::Host host = ParkFirstHost(rig, "KeepHostSeconds=1\r\n");
    ASSERT_NE(0u, host.pid);
    const ULONGLONG closed = ::GetTickCount64();
    ASSERT_LT(closed - start, 15000u);
    // The timer runs on this thread's messages, as on the file manager's.
    while (Running(host) && ::GetTickCount64() - closed < 8000) Pump(50);
    EXPECT_EQ(0, HostWatcher::ExitCode(host.process, 0)) << "the parked host did not close by itself";
    EXPECT_GE(::GetTickCount64() - closed, 800u);
    EXPECT_TRUE(Logged(rig, L"the parked host ends, not adopted after "));
}

TEST(HostParking, AChangedSettingsFileStartsAFreshHostAndEndsTheParkedOne) {
    PluginRig rig(Standin::RealHost);
    ASSERT_TRUE(rig.loaded());
    const HostWatcher::Host parked = ParkFirstHost(rig, "KeepHostSeconds=30\r\n");
    ASSERT_NE(0u, parked.pid);

    rig.WriteSettings(Settings(rig, "KeepHostSeconds=30\r\n[Visuals]\r\nTheme=dark\r\n"));
    const Lister second = Show(rig, L"b");
    ASSERT_NE(nullptr, second.window);
    EXPECT_EQ(0, HostWatcher::ExitCode(parked.process, 5000)) << "the parked host was not closed";
    const std::vector<HostWatcher::Host> hosts = AwaitHosts(rig, 2);
    ASSERT_EQ(2u, hosts.size());
    EXPECT_NE(nullptr, AwaitShown(rig, second.window, rig.File(L"b"), hosts[1].pid));
    EXPECT_FALSE(Logged(rig, L"WM_HOST_ADOPT"));
}

TEST(HostParking, UnloadingThePlugInEndsTheParkedHost) {
    PluginRig rig(Standin::RealHost);
    ASSERT_TRUE(rig.loaded());
    const HostWatcher::Host host = ParkFirstHost(rig, "KeepHostSeconds=30\r\n");
    ASSERT_NE(0u, host.pid);

    rig.Unload();
    // Ended under the loader lock as a live host is: at once.
    EXPECT_EQ(1, HostWatcher::ExitCode(host.process, 0));
    for (const auto& each : rig.Hosts()) EXPECT_FALSE(Running(each)) << each.pid;
}

// KeepHostSeconds=0: the host ends with its window and the next lister
// starts its own, as before hosts were kept.
TEST(HostParking, KeepHostSecondsZeroEndsTheHostWithItsWindow) {
    PluginRig rig(Standin::RealHost);
    ASSERT_TRUE(rig.loaded());
    rig.WriteSettings(Settings(rig, "KeepHostSeconds=0\r\n"));
    const Lister first = Show(rig, L"a");
    const HostWatcher::Host host = FirstHostShowing(rig, first, L"a");
    ASSERT_NE(0u, host.pid);
    rig.Close(first.window);
    EXPECT_EQ(0, HostWatcher::ExitCode(host.process, 0)) << "ListCloseWindow returned before its host ended";
    EXPECT_FALSE(Logged(rig, L"WM_HOST_PARK"));

    const Lister second = Show(rig, L"b");
    ASSERT_NE(nullptr, second.window);
    const std::vector<HostWatcher::Host> hosts = AwaitHosts(rig, 2);
    EXPECT_EQ(2u, hosts.size());
}

// A host that does not know PARK refuses it: it is closed at once, as before.
TEST(HostParking, AHostThatRefusesToParkIsClosed) {
    PluginRig rig(Standin::Recorder);
    ASSERT_TRUE(rig.loaded());
    rig.WriteSettings("[Speed]\r\nKeepHostSeconds=30\r\n");
    const HWND parent = rig.NewParent();
    const HWND window = rig.LoadW(parent, rig.File(L"a"));
    ASSERT_NE(nullptr, window);
    AwaitMessages(rig, 2);
    const auto hosts = rig.Hosts();
    ASSERT_EQ(1u, hosts.size());

    const ULONGLONG start = ::GetTickCount64();
    rig.Close(window);
    EXPECT_LT(::GetTickCount64() - start, 1500u) << "the refusal was not taken as one";
    EXPECT_EQ(0, HostWatcher::ExitCode(hosts[0].process, 0));
    std::vector<std::wstring> ends;
    for (const HostEvent& m : rig.Messages())
        if (m.text == L"PARK\n" || m.text == L"CLOSE\n") ends.push_back(m.text);
    EXPECT_EQ((std::vector<std::wstring>{L"PARK\n", L"CLOSE\n"}), ends);
}
