// The real plug-in DLL, loaded the way a file manager loads it, against the
// stand-in hosts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "plugin/detect_string.h"
#include "plugin/host_launcher.h"
#include "shared/channel.h"
#include "tests/plugin/plugin_rig.h"

using namespace folvane;
using namespace folvane::test;

namespace {

std::uint64_t Now() { return ::GetTickCount64(); }

std::vector<std::wstring> Texts(const std::vector<HostEvent>& messages) {
    std::vector<std::wstring> texts;
    for (const HostEvent& m : messages) texts.push_back(m.text);
    return texts;
}

// The texts of the messages that start with `command` ("LOAD ", "RESIZE ").
std::vector<std::wstring> Commands(const std::vector<HostEvent>& messages, const wchar_t* command) {
    std::vector<std::wstring> texts;
    for (const HostEvent& message : messages)
        if (message.text.rfind(command, 0) == 0) texts.push_back(message.text);
    return texts;
}

// A lister window of `width` x `height` with the plug-in's window in it,
// showing File(L"a"), once the stand-in has recorded `settle` messages (the
// LOAD, then the first RESIZE). A null window when the plug-in did not load
// or declined.
struct ShownFile {
    HWND parent = nullptr;
    HWND window = nullptr;
    std::size_t settled = 0;  // the messages recorded by then
};

ShownFile ShowFile(PluginRig& rig, std::size_t settle, int width = 640, int height = 480) {
    ShownFile shown;
    if (!rig.loaded()) {
        ADD_FAILURE() << "the plug-in did not load";
        return shown;
    }
    shown.parent = rig.NewParent(width, height);
    shown.window = rig.LoadW(shown.parent, rig.File(L"a"));
    if (shown.window) shown.settled = AwaitMessages(rig, settle).size();
    return shown;
}

}  // namespace

// The cutting rules are tested on CopyDetectString itself; through the
// export, each size gives the very same bytes.
TEST(PluginExports, DetectStringExportGivesWhatCopyDetectStringGives) {
    PluginRig rig(Standin::None);
    ASSERT_TRUE(rig.loaded());
    for (const int size : {-1, 0, 1, 4, 8, 100}) {
        SCOPED_TRACE(size);
        char viaExport[128];
        char direct[128];
        std::fill(std::begin(viaExport), std::end(viaExport), '#');
        std::fill(std::begin(direct), std::end(direct), '#');
        rig.detect(viaExport, size);
        CopyDetectString(direct, size);
        EXPECT_EQ(0, std::memcmp(viaExport, direct, sizeof direct));
    }
}

TEST(PluginExports, SendCommandIgnoresCommandsItHasNoUseFor) {
    PluginRig rig(Standin::None);
    ASSERT_TRUE(rig.loaded());
    EXPECT_EQ(0, rig.send(nullptr, 0, 0));
    EXPECT_EQ(0, rig.send(reinterpret_cast<HWND>(0x1234), 99, 2));
    EXPECT_EQ(0, rig.send(nullptr, -1, 99));
    // Copy, select all and scroll need a view; a window without a host has none.
    for (const int command : {1, 3, 4}) EXPECT_EQ(1, rig.send(reinterpret_cast<HWND>(0x1234), command, 2)) << command;
}

TEST(PluginDecline, NoHandlerOrNoPathCreatesNothing) {
    PluginRig rig(Standin::Recorder);
    ASSERT_TRUE(rig.loaded());
    HWND parent = rig.NewParent();
    const std::wstring dir = rig.dir();
    const std::wstring cases[] = {
        dir + L"\\report.folvnohandler",  // no handler registered
        dir + L"\\no-extension",
        dir + L"\\ends-in-dot.",
        dir + L".folvplugtest\\inside-a-folder",  // the last "." lies in a folder name
        L"",
    };
    for (const std::wstring& path : cases) {
        SCOPED_TRACE(Narrow(path));
        EXPECT_EQ(nullptr, rig.LoadW(parent, path));
        EXPECT_EQ(1, rig.NextW(parent, parent, path));
    }
    EXPECT_EQ(nullptr, rig.LoadNullW(parent));
    EXPECT_EQ(nullptr, rig.Load(parent, nullptr));
    EXPECT_EQ(nullptr, rig.Load(parent, ""));
    EXPECT_EQ(1, rig.nextW(parent, parent, nullptr, 0));
    EXPECT_EQ(1, rig.Next(parent, parent, nullptr));

    Pump(200);
    EXPECT_TRUE(PluginRig::Children(parent).empty());
    EXPECT_TRUE(rig.Hosts().empty());
    EXPECT_TRUE(rig.Events().empty()) << "a host was started";
}

// Each way a launch fails: LoadW declines within its bound, no window is left
// in the lister, and what the stand-in recorded shows how the host ended.
TEST(PluginLaunch, AFailedLaunchDeclinesInTimeAndLeavesNothingBehind) {
    struct Case {
        const char* name;
        Standin host;
        std::uint64_t atLeastMs;
        std::uint64_t belowMs;
        void (*check)(PluginRig& rig);
    } cases[] = {
        // The pipe's name holds a secret part, so it cannot be looked for
        // here; the stand-ins that record the name show it is gone.
        {"host missing: declined at once, nothing started", Standin::None, 0, 3000,
         [](PluginRig& rig) {
             EXPECT_TRUE(rig.Hosts().empty());
             EXPECT_TRUE(rig.Events().empty());
         }},
        {"host exiting at once: noticed well before the connect wait", Standin::ExitAtOnce, 0, 4000,
         [](PluginRig& rig) {
             const std::vector<HostEvent> events = rig.Events();
             ASSERT_EQ(2u, events.size());
             EXPECT_FALSE(PipeExists(events[0].pipe));
             EXPECT_EQ("start", events[0].event);
             EXPECT_EQ("exit", events[1].event);
             EXPECT_EQ(7, events[1].exitCode) << "the host ended by itself, not by the plug-in";
         }},
        {"host never connecting: terminated after the connect wait", Standin::NeverConnects, 4000, 15000,
         [](PluginRig& rig) {
             const std::vector<HostEvent> events = rig.Events();
             ASSERT_FALSE(events.empty());
             EXPECT_FALSE(PipeExists(events[0].pipe));
             const auto hosts = rig.Hosts();
             ASSERT_EQ(1u, hosts.size());
             EXPECT_EQ(1, HostWatcher::ExitCode(hosts[0].process, 5000));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PluginRig rig(c.host);
        ASSERT_TRUE(rig.loaded());
        HWND parent = rig.NewParent();
        const std::uint64_t before = Now();
        EXPECT_EQ(nullptr, rig.LoadW(parent, rig.File(L"a")));
        const std::uint64_t took = Now() - before;
        EXPECT_GE(took, c.atLeastMs);
        EXPECT_LT(took, c.belowMs);
        EXPECT_TRUE(PluginRig::Children(parent).empty());
        c.check(rig);
    }
}

TEST(PluginLaunch, HostIgnoringCloseIsTerminatedAndTheWindowDestroyed) {
    PluginRig rig(Standin::IgnoresClose);
    const HWND window = ShowFile(rig, 1).window;
    ASSERT_NE(nullptr, window);

    const std::uint64_t before = Now();
    rig.Close(window);
    const std::uint64_t took = Now() - before;
    // The CLOSE is read and the drain stops at once; then the whole exit
    // wait, and no second one.
    EXPECT_GE(took + 20, kHostExitWaitMs);
    EXPECT_LT(took, kHostExitWaitMs + kDrainStopWaitMs + 500);
    EXPECT_FALSE(::IsWindow(window));

    const auto hosts = rig.Hosts();
    ASSERT_EQ(1u, hosts.size());
    EXPECT_EQ(1, HostWatcher::ExitCode(hosts[0].process, 5000));
    const std::vector<std::wstring> texts = Texts(rig.Messages());
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(L"LOAD " + rig.File(L"a") + L"\n", texts.front());
    EXPECT_EQ(L"CLOSE\n", texts.back());
}

TEST(PluginChannel, LoadNextAndCloseReachTheHostInOrder) {
    PluginRig rig(Standin::Recorder);
    ASSERT_TRUE(rig.loaded());
    HWND parent = rig.NewParent(500, 300);
    const std::uint64_t before = Now();
    HWND window = rig.LoadW(parent, rig.File(L"first"));
    ASSERT_NE(nullptr, window);

    // The child window fills the lister window.
    wchar_t className[64] = {};
    ::GetClassNameW(window, className, 64);
    EXPECT_STREQ(L"FolvanePreview", className);
    EXPECT_EQ(parent, ::GetParent(window));
    const LONG_PTR style = ::GetWindowLongPtrW(window, GWL_STYLE);
    EXPECT_EQ(WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN,
              style & (WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_POPUP | WS_BORDER | WS_CAPTION));
    RECT r{};
    ::GetClientRect(window, &r);
    EXPECT_EQ(500, r.right);
    EXPECT_EQ(300, r.bottom);

    EXPECT_EQ(0, rig.NextW(parent, window, rig.File(L"second")));
    const std::vector<HostEvent> messages = AwaitMessages(rig, 3);

    // Launch arguments: our child window and a pipe named after this process.
    const std::vector<HostEvent> events = rig.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ("start", events[0].event);
    EXPECT_EQ(static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(window) & 0xFFFFFFFFu), events[0].hwnd);
    const std::wstring prefix = L"\\\\.\\pipe\\Folvane_" + std::to_wstring(::GetCurrentProcessId()) + L"_";
    ASSERT_EQ(0u, events[0].pipe.rfind(prefix, 0)) << Narrow(events[0].pipe);
    const std::uint64_t tick = std::stoull(events[0].pipe.substr(prefix.size()));
    EXPECT_GE(tick, before);
    // Then "_" and 32 hexadecimal digits nobody else can guess.
    const std::wstring secret = events[0].pipe.substr(events[0].pipe.rfind(L'_') + 1);
    EXPECT_EQ(32u, secret.size()) << Narrow(events[0].pipe);
    EXPECT_EQ(std::wstring::npos, secret.find_first_not_of(L"0123456789abcdef")) << Narrow(events[0].pipe);
    EXPECT_EQ(events[0].pipe.size(), prefix.size() + std::to_wstring(tick).size() + 1 + 32);
    EXPECT_TRUE(PipeExists(events[0].pipe));
    // The host runs in its own folder, not in whatever folder the file
    // manager is in (the test's own here).
    EXPECT_EQ(rig.dir(), events[0].cwd);
    wchar_t ours[MAX_PATH] = {};
    ::GetCurrentDirectoryW(MAX_PATH, ours);
    EXPECT_NE(rig.dir(), std::wstring(ours));

    const std::vector<std::wstring> loads = Commands(messages, L"LOAD ");
    ASSERT_EQ(2u, loads.size());
    EXPECT_EQ(L"LOAD " + rig.File(L"first") + L"\n", loads[0]);
    EXPECT_EQ(L"LOAD " + rig.File(L"second") + L"\n", loads[1]);
    EXPECT_EQ(std::vector<std::wstring>{L"RESIZE 500 300\n"}, Commands(messages, L"RESIZE "));

    const auto hosts = rig.Hosts();
    ASSERT_EQ(1u, hosts.size());
    rig.Close(window);
    EXPECT_FALSE(::IsWindow(window));
    EXPECT_EQ(0, HostWatcher::ExitCode(hosts[0].process, 5000)) << "the host closed by itself";
    EXPECT_EQ(L"CLOSE\n", rig.Messages().back().text);
    EXPECT_FALSE(PipeExists(events[0].pipe));
}

TEST(PluginChannel, AWindowDestroyedWithoutCloseWindowEndsItsHost) {
    PluginRig rig(Standin::Recorder);
    const ShownFile shown = ShowFile(rig, 1);
    const HWND window = shown.window;
    ASSERT_NE(nullptr, window);
    const auto hosts = rig.Hosts();
    ASSERT_EQ(1u, hosts.size());
    // The file manager tears its lister window down without asking us.
    ::DestroyWindow(shown.parent);
    EXPECT_FALSE(::IsWindow(window));
    EXPECT_EQ(0, HostWatcher::ExitCode(hosts[0].process, 5000)) << "the host was told to close";
    EXPECT_EQ(L"CLOSE\n", rig.Messages().back().text);
    // Closing it afterwards finds nothing left to do.
    rig.Close(window);
}

TEST(PluginChannel, FiveSizeChangesTenMillisecondsApartGiveOneResize) {
    PluginRig rig(Standin::Recorder);
    const ShownFile shown = ShowFile(rig, 2, 400, 300);
    const HWND window = shown.window;
    ASSERT_NE(nullptr, window);
    const std::size_t settled = shown.settled;
    Pump(300);
    ASSERT_EQ(settled, rig.Messages().size());

    std::uint64_t last = 0;
    for (int i = 0; i < 5; ++i) {
        ::MoveWindow(window, 0, 0, 200 + 10 * i, 100 + 5 * i, TRUE);
        last = Now();
        if (i < 4) ::Sleep(10);
    }
    ASSERT_TRUE(PollUntil([&] { return rig.Messages().size() > settled; }));
    const std::vector<HostEvent> messages = rig.Messages();
    ASSERT_EQ(settled + 1, messages.size());
    EXPECT_EQ(L"RESIZE 240 120\n", messages.back().text);
    // Sent after the sizes had been still for a while, not at the first one.
    EXPECT_GE(messages.back().tick + 5, last + 40);
    // Nothing more went out before the CLOSE.
    rig.Close(window);
    const std::vector<HostEvent> all = rig.Messages();
    ASSERT_EQ(settled + 2, all.size());
    EXPECT_EQ(L"CLOSE\n", all.back().text);
}

TEST(PluginChannel, FocusOfThePluginWindowIsSentAndAnOlderHostsRefusalBreaksNothing) {
    PluginRig rig(Standin::Recorder);  // answers FOCUS as a host that predates it: "ERR unknown command"
    const ShownFile shown = ShowFile(rig, 2, 400, 300);
    const HWND window = shown.window;
    ASSERT_NE(nullptr, window);
    const std::size_t settled = shown.settled;

    ::SetFocus(window);
    std::vector<HostEvent> messages = AwaitMessages(rig, settled + 1);
    ASSERT_EQ(settled + 1, messages.size());
    EXPECT_EQ(L"FOCUS\n", messages.back().text);

    // The refusal is drained like any reply; the channel carries on.
    ::MoveWindow(window, 0, 0, 123, 45, TRUE);
    messages = AwaitMessages(rig, settled + 2);
    ASSERT_EQ(settled + 2, messages.size());
    EXPECT_EQ(L"RESIZE 123 45\n", messages.back().text);
    EXPECT_EQ(0, rig.send(window, 1, 0)) << "the host answered the copy";
    rig.Close(window);
    EXPECT_EQ(L"CLOSE\n", rig.Messages().back().text);
}

TEST(PluginChannel, ZeroSizedWindowStillSendsResize) {
    PluginRig rig(Standin::Recorder);
    const ShownFile shown = ShowFile(rig, 2);
    const HWND window = shown.window;
    ASSERT_NE(nullptr, window);
    const std::size_t settled = shown.settled;
    ::MoveWindow(window, 0, 0, 0, 0, TRUE);
    const std::vector<HostEvent> messages = AwaitMessages(rig, settled + 1);
    ASSERT_EQ(settled + 1, messages.size());
    EXPECT_EQ(L"RESIZE 0 0\n", messages.back().text);
    rig.Close(window);
}

TEST(PluginChannel, LoadNextFailsForUnknownWindowAndAfterTheHostDied) {
    PluginRig rig(Standin::Recorder);
    ASSERT_TRUE(rig.loaded());
    HWND parent = rig.NewParent();
    EXPECT_EQ(1, rig.NextW(parent, parent, rig.File(L"a")));
    EXPECT_EQ(1, rig.NextW(parent, nullptr, rig.File(L"a")));

    HWND window = rig.LoadW(parent, rig.File(L"a"));
    ASSERT_NE(nullptr, window);
    AwaitMessages(rig, 1);
    const auto hosts = rig.Hosts();
    ASSERT_EQ(1u, hosts.size());
    ::TerminateProcess(hosts[0].process, 5);
    ASSERT_EQ(5, HostWatcher::ExitCode(hosts[0].process, 5000));

    EXPECT_EQ(1, rig.NextW(parent, window, rig.File(L"b")));
    // The dead channel stays until the window closes; resizes are dropped.
    ::MoveWindow(window, 0, 0, 100, 100, TRUE);
    Pump(200);
    EXPECT_TRUE(::IsWindow(window));
    EXPECT_EQ(1, rig.NextW(parent, window, rig.File(L"c")));
    const std::uint64_t before = Now();
    rig.Close(window);
    // A dead host is not waited for.
    EXPECT_LT(Now() - before, kHostExitWaitMs);
    EXPECT_FALSE(::IsWindow(window));
    EXPECT_EQ(1u, rig.Hosts().size()) << "a dead host is never restarted";
}

TEST(PluginChannel, CloseOfAnUnknownWindowStillDestroysIt) {
    PluginRig rig(Standin::Recorder);
    ASSERT_TRUE(rig.loaded());
    HWND parent = rig.NewParent();
    HWND stranger = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 10, 10, parent, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, stranger);
    rig.close(stranger);
    EXPECT_FALSE(::IsWindow(stranger));
    EXPECT_TRUE(rig.Events().empty());
}

TEST(PluginChannel, PathsArriveUnchanged) {
    PluginRig rig(Standin::Recorder);
    ASSERT_TRUE(rig.loaded());
    HWND parent = rig.NewParent();
    const std::wstring dir = rig.dir();
    const std::vector<std::wstring> paths = {
        dir + L"\\with spaces\\a  b .folvplugtest",
        dir + L"\\na\u00EFve \u0444\u0430\u0439\u043B \u6587\u4EF6\\\u00E9t\u00E9.folvplugtest",
        dir + L"\\emoji \U0001F600 and \"quotes\" and 100%.FOLVPLUGTEST",
        dir + L"\\" + std::wstring(600, L'x') + L"\\deep.folvplugtest",
        L"\\\\server\\share\\unc path.folvplugtest",
    };
    HWND window = rig.LoadW(parent, paths[0]);
    ASSERT_NE(nullptr, window);
    for (std::size_t i = 1; i < paths.size(); ++i) EXPECT_EQ(0, rig.NextW(parent, window, paths[i]));
    const std::vector<std::wstring> loads = Commands(AwaitMessages(rig, paths.size() + 1), L"LOAD ");
    ASSERT_EQ(paths.size(), loads.size());
    for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(L"LOAD " + paths[i] + L"\n", loads[i]) << i;
    rig.Close(window);
}

TEST(PluginChannel, NarrowPathsAreReadAsUtf8WithReplacementCharacters) {
    PluginRig rig(Standin::Recorder);
    ASSERT_TRUE(rig.loaded());
    HWND parent = rig.NewParent();
    const std::string dir = Narrow(rig.dir());
    HWND window = rig.Load(parent, (dir + "\\bad\xFFname.folvplugtest").c_str());
    ASSERT_NE(nullptr, window);
    EXPECT_EQ(0, rig.Next(parent, window, (dir + "\\caf\xC3\xA9.folvplugtest").c_str()));
    EXPECT_EQ(0, rig.Next(parent, window, (dir + "\\cut\xE2\x82.folvplugtest").c_str()));
    const std::vector<std::wstring> loads = Commands(AwaitMessages(rig, 4), L"LOAD ");
    ASSERT_EQ(3u, loads.size());
    EXPECT_EQ(L"LOAD " + rig.dir() + L"\\bad\uFFFDname.folvplugtest\n", loads[0]);
    EXPECT_EQ(L"LOAD " + rig.dir() + L"\\caf\u00E9.folvplugtest\n", loads[1]);
    EXPECT_NE(std::wstring::npos, loads[2].find(L"\\cut\uFFFD")) << Narrow(loads[2]);
    EXPECT_NE(std::wstring::npos, loads[2].find(L".folvplugtest\n"));
    rig.Close(window);
}

TEST(PluginUnload, UnloadingEndsEveryHostAtOnce) {
    PluginRig rig(Standin::Recorder);
    ASSERT_TRUE(rig.loaded());
    const TwoListers listers = ShowTwoFiles(rig);
    const HWND a = listers.a;
    const HWND b = listers.b;
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    AwaitMessages(rig, 4);
    const auto hosts = rig.Hosts();
    ASSERT_EQ(2u, hosts.size());

    const std::wstring plugin = rig.PluginPath();
    const auto* image = reinterpret_cast<const std::uint8_t*>(::GetModuleHandleW(plugin.c_str()));
    ASSERT_NE(nullptr, image);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
    const std::uintptr_t imageStart = reinterpret_cast<std::uintptr_t>(image);
    const std::uintptr_t imageEnd = imageStart + nt->OptionalHeader.SizeOfImage;
    const auto insideUnloadedCode = [&](HWND window) {
        const auto proc = static_cast<std::uintptr_t>(::GetWindowLongPtrW(window, GWLP_WNDPROC));
        return proc >= imageStart && proc < imageEnd;
    };
    ASSERT_TRUE(insideUnloadedCode(a));

    rig.Unload();
    EXPECT_EQ(nullptr, ::GetModuleHandleW(plugin.c_str())) << "the DLL is still loaded";
    // Under the loader lock neither host is asked to close and waited for:
    // both are ended by the time FreeLibrary returns.
    for (const auto& host : hosts) EXPECT_EQ(1, HostWatcher::ExitCode(host.process, 0)) << host.pid;
    for (const HostEvent& e : rig.Events()) EXPECT_NE(L"CLOSE\n", e.text) << e.pid;

    // The windows stay (the file manager owns their end) and survive their
    // messages without the unloaded code.
    EXPECT_TRUE(::IsWindow(a));
    EXPECT_TRUE(::IsWindow(b));
    EXPECT_FALSE(insideUnloadedCode(a));
    EXPECT_FALSE(insideUnloadedCode(b));
    PokeAndDestroy(listers, 200);
    EXPECT_FALSE(::IsWindow(a));
}

TEST(PluginLaunch, AnotherClientConnectingFirstGetsNothingAndTheHostGetsTheLoad) {
    PluginRig rig(Standin::IntruderFirst);
    ASSERT_TRUE(rig.loaded());
    HWND parent = rig.NewParent(400, 300);
    const std::uint64_t before = Now();
    HWND window = rig.LoadW(parent, rig.File(L"private"));
    ASSERT_NE(nullptr, window) << "the host still connects within the connect wait";
    EXPECT_LT(Now() - before, 6000u);

    const std::vector<HostEvent> messages = AwaitMessages(rig, 1);
    ASSERT_FALSE(messages.empty());
    const auto hosts = rig.Hosts();
    ASSERT_EQ(1u, hosts.size());
    EXPECT_EQ(hosts[0].pid, messages[0].pid) << "the LOAD reached the host";
    EXPECT_EQ(L"LOAD " + rig.File(L"private") + L"\n", messages[0].text);

    // The intruder was connected first and was sent nothing.
    std::vector<HostEvent> events;
    auto intruderRead = [&]() -> const HostEvent* {
        for (const HostEvent& e : events)
            if (e.event == "intruder" && e.fields.rfind("read ", 0) == 0) return &e;
        return nullptr;
    };
    const std::uint64_t deadline = Now() + 5000;
    do {
        Pump(20);
        events = rig.Events();
    } while (!intruderRead() && Now() < deadline);
    ASSERT_NE(nullptr, intruderRead()) << "the intruder never came";
    EXPECT_NE(hosts[0].pid, intruderRead()->pid);
    EXPECT_EQ(0u, intruderRead()->fields.find("read bytes=0 ")) << intruderRead()->fields;
    bool connected = false;
    for (const HostEvent& e : events) connected |= e.event == "intruder" && e.fields == "connected";
    EXPECT_TRUE(connected);
    for (const HostEvent& m : rig.Messages()) EXPECT_EQ(hosts[0].pid, m.pid);
    rig.Close(window);
}

TEST(PluginChannel, OnlyTheUserAndSystemMayOpenThePipe) {
    PluginRig rig(Standin::Recorder);
    const HWND window = ShowFile(rig, 1).window;
    ASSERT_NE(nullptr, window);
    std::string dacl;
    for (const HostEvent& e : rig.Events())
        if (e.event == "dacl") dacl = e.fields;
    rig.Close(window);
    ASSERT_EQ(0u, dacl.find("sddl=\"D:P(")) << dacl;
    // Everyone, Anonymous, Authenticated Users, Users, Interactive: none of them.
    for (const char* sid : {";WD)", ";AN)", ";AU)", ";BU)", ";IU)", "S-1-1-0", "S-1-5-7"})
        EXPECT_EQ(std::string::npos, dacl.find(sid)) << sid << " in " << dacl;
    EXPECT_NE(std::string::npos, dacl.find(";;;SY)")) << dacl;
    EXPECT_NE(std::string::npos, dacl.find(";;;S-1-5-")) << "the user's own entry: " << dacl;
}

// ---- what the file manager asks of the shown view ----

namespace {

int SearchW(PluginRig& rig, HWND window, std::wstring text, int flags) {
    return rig.searchW(window, text.data(), flags);
}

// The THEME and LOAD messages, in order (RESIZE and FOCUS left out).
std::vector<std::wstring> ThemesAndLoads(const std::vector<HostEvent>& messages) {
    std::vector<std::wstring> texts;
    for (const HostEvent& message : messages)
        if (message.text.rfind(L"THEME ", 0) == 0 || message.text.rfind(L"LOAD ", 0) == 0 ||
            message.text.rfind(L"LISTER ", 0) == 0)
            texts.push_back(message.text);
    return texts;
}

// What the lister window was told by WM_COMMAND: (wParam, lParam) pairs.
std::vector<std::pair<WPARAM, LPARAM>>& ListerCommands() {
    static std::vector<std::pair<WPARAM, LPARAM>> commands;
    return commands;
}

LRESULT CALLBACK RecordingListerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND) ListerCommands().emplace_back(wParam, lParam);
    return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

TEST(PluginViewRequests, CopySelectAllAndScrollGoToTheHostAndReturnItsAnswer) {
    PluginRig rig(Standin::Recorder);
    const ShownFile shown = ShowFile(rig, 2);
    ASSERT_NE(nullptr, shown.window);
    EXPECT_EQ(0, rig.send(shown.window, 1, 0));
    EXPECT_EQ(0, rig.send(shown.window, 3, 0));
    EXPECT_EQ(0, rig.send(shown.window, 4, 75));
    const std::vector<std::wstring> sent = Texts(AwaitMessages(rig, shown.settled + 3));
    ASSERT_EQ(shown.settled + 3, sent.size());
    EXPECT_EQ(L"COPY 1\n", sent[shown.settled]);
    EXPECT_EQ(L"SELECTALL 2\n", sent[shown.settled + 1]);
    EXPECT_EQ(L"SCROLL 3 75\n", sent[shown.settled + 2]);
    rig.Close(shown.window);
}

TEST(PluginViewRequests, SearchReturnsTheHostsAnswerToThatRequestOnly) {
    PluginRig rig(Standin::Recorder);
    const ShownFile shown = ShowFile(rig, 2);
    ASSERT_NE(nullptr, shown.window);
    struct Case {
        const wchar_t* text;
        int expected;
    };
    // "absent": the host cannot; "wrong-number": an answer to another
    // request only; "silent": no answer at all.
    const Case cases[] = {{L"present", 0}, {L"absent", 1}, {L"wrong-number", 1}, {L"silent", 1}, {L"again", 0}};
    for (const Case& c : cases) {
        const std::uint64_t start = Now();
        EXPECT_EQ(c.expected, SearchW(rig, shown.window, c.text, kFindFirst | kFindMatchCase)) << Narrow(c.text);
        // The file manager's thread waits for no host longer than the answer's time.
        EXPECT_LT(Now() - start, kWriteTimeoutMs + kAnswerWaitMs) << Narrow(c.text);
    }
    EXPECT_EQ(1, SearchW(rig, shown.window, L"", 0)) << "nothing to look for";
    EXPECT_EQ(1, rig.searchW(shown.window, nullptr, 0));
    EXPECT_EQ(1, rig.searchDialog(shown.window, 0)) << "the file manager shows its own dialog";
    const std::vector<std::wstring> finds = Commands(rig.Messages(), L"FIND ");
    ASSERT_EQ(5u, finds.size());
    EXPECT_EQ(L"FIND 1 3 7:present\n", finds[0]);
    EXPECT_EQ(L"FIND 4 3 6:silent\n", finds[3]);
    rig.Close(shown.window);
}

TEST(PluginViewRequests, SearchTextWithLineEndsAndNarrowTextArriveWhole) {
    PluginRig rig(Standin::Recorder);
    const ShownFile shown = ShowFile(rig, 2);
    ASSERT_NE(nullptr, shown.window);
    EXPECT_EQ(0, SearchW(rig, shown.window, L"two\nlines\n", kFindBackwards));
    char narrow[] = "caf\xC3\xA9";
    EXPECT_EQ(0, rig.search(shown.window, narrow, 0));
    const std::vector<std::wstring> finds = Commands(AwaitMessages(rig, shown.settled + 2), L"FIND ");
    ASSERT_EQ(2u, finds.size());
    EXPECT_EQ(L"FIND 1 8 10:two\nlines\n\n", finds[0]);
    EXPECT_EQ(L"FIND 2 0 4:caf\u00E9\n", finds[1]);
    // The host reads back what was sent.
    const Command read = ParseCommand(finds[0]);
    ASSERT_EQ(Command::Kind::View, read.kind);
    EXPECT_EQ(L"two\nlines\n", read.view.text);
    rig.Close(shown.window);
}

TEST(PluginViewRequests, PrintSendsTheFileAndNeedsAHost) {
    PluginRig rig(Standin::Recorder);
    const ShownFile shown = ShowFile(rig, 2);
    ASSERT_NE(nullptr, shown.window);
    std::wstring file = rig.File(L"a");
    EXPECT_EQ(0, rig.printW(shown.window, file.data(), nullptr, 0, nullptr));
    char narrow[] = "C:\\x\\b.txt";
    EXPECT_EQ(0, rig.print(shown.window, narrow, nullptr, 0, nullptr));
    const std::vector<std::wstring> prints = Commands(AwaitMessages(rig, shown.settled + 2), L"PRINT ");
    ASSERT_EQ(2u, prints.size());
    EXPECT_EQ(L"PRINT 1 0 " + std::to_wstring(file.size()) + L":" + file + L"\n", prints[0]);
    EXPECT_EQ(L"PRINT 2 0 10:C:\\x\\b.txt\n", prints[1]);
    EXPECT_EQ(1, rig.printW(reinterpret_cast<HWND>(0x1234), file.data(), nullptr, 0, nullptr));
    rig.Close(shown.window);
}

// The dark flag of a load and a new parameter set reach the host as THEME
// before what they concern; a LOAD's missing flag says "light" only once the
// file manager has spoken of its look, and the same state is not sent twice.
TEST(PluginLook, ShowFlagsAndNewParamsPassTheLightDarkState) {
    PluginRig rig(Standin::Recorder);
    ASSERT_TRUE(rig.loaded());
    const HWND parent = rig.NewParent(400, 300);
    std::wstring first = rig.File(L"first");
    const HWND window = rig.loadW(parent, first.data(), 128);
    ASSERT_NE(nullptr, window);
    std::wstring path = rig.File(L"second");
    EXPECT_EQ(0, rig.nextW(parent, window, path.data(), 128 | 256));
    path = rig.File(L"third");
    EXPECT_EQ(0, rig.nextW(parent, window, path.data(), 0));
    path = rig.File(L"fourth");
    EXPECT_EQ(0, rig.nextW(parent, window, path.data(), 256));
    EXPECT_EQ(0, rig.send(window, 2, 128));
    EXPECT_EQ(0, rig.send(window, 2, 128 | 256));
    EXPECT_EQ(0, rig.send(window, 2, 0));
    EXPECT_EQ(1, rig.send(reinterpret_cast<HWND>(0x1234), 2, 128)) << "no such lister: nothing to tell";
    const std::vector<std::wstring> expected = {
        L"THEME dark\n",  L"LOAD " + rig.File(L"first") + L"\n", L"LOAD " + rig.File(L"second") + L"\n",
        L"THEME light\n", L"LOAD " + rig.File(L"third") + L"\n", L"LOAD " + rig.File(L"fourth") + L"\n",
        L"THEME dark\n",  L"THEME dark\n",                       L"THEME light\n",
    };
    EXPECT_TRUE(PollUntil([&] { return ThemesAndLoads(rig.Messages()).size() >= expected.size(); }, 5000));
    EXPECT_EQ(expected, ThemesAndLoads(rig.Messages()));
    rig.Close(window);
}

TEST(PluginLook, AFileManagerThatNeverSpeaksOfItsLookLeavesTheHostToTheSystem) {
    PluginRig rig(Standin::Recorder);
    const ShownFile shown = ShowFile(rig, 2);
    ASSERT_NE(nullptr, shown.window);
    EXPECT_EQ(0, rig.NextW(shown.parent, shown.window, rig.File(L"b")));
    AwaitMessages(rig, shown.settled + 1);
    const std::vector<std::wstring> expected = {L"LOAD " + rig.File(L"a") + L"\n", L"LOAD " + rig.File(L"b") + L"\n"};
    EXPECT_EQ(expected, ThemesAndLoads(rig.Messages()));
    rig.Close(shown.window);
}

// Called once after loading with a structure whose size says which fields
// it has: nothing is read beyond it, and the version goes to each new host
// before its first LOAD.
TEST(PluginExports, SetDefaultParamsReadsOnlyWhatTheSizeCoversAndTellsTheHost) {
    struct VersionOnly {
        int size;
        DWORD versionLow;
        DWORD versionHigh;
    };
    struct Case {
        const char* name;
        int size;  // 0: a null pointer
        bool told;
    } cases[] = {
        {"null", 0, false},
        {"size 1", 1, false},
        {"negative size", -1, false},
        {"size without the high part", static_cast<int>(offsetof(VersionOnly, versionHigh)), false},
        {"the version alone", static_cast<int>(sizeof(VersionOnly)), true},
        {"the whole structure", static_cast<int>(sizeof(ListDefaultParams)), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PluginRig rig(Standin::Recorder);
        ASSERT_TRUE(rig.loaded());
        ASSERT_NE(nullptr, rig.setDefaultParams);
        // Only as many bytes as the size claims exist: a read past them would be a read past the object.
        if (c.size == 0) {
            rig.setDefaultParams(nullptr);
        } else if (c.size == static_cast<int>(sizeof(ListDefaultParams))) {
            ListDefaultParams params{};
            params.size = c.size;
            params.versionLow = 12;
            params.versionHigh = 2;
            rig.setDefaultParams(&params);
        } else {
            auto* shortParams =
                static_cast<VersionOnly*>(::HeapAlloc(::GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(VersionOnly)));
            ASSERT_NE(nullptr, shortParams);
            *shortParams = VersionOnly{c.size, 12, 2};
            rig.setDefaultParams(reinterpret_cast<ListDefaultParams*>(shortParams));
            ::HeapFree(::GetProcessHeap(), 0, shortParams);
        }
        const ShownFile shown = ShowFile(rig, 2);
        ASSERT_NE(nullptr, shown.window);
        std::vector<std::wstring> expected;
        if (c.told) expected.push_back(L"LISTER 2.12\n");
        expected.push_back(L"LOAD " + rig.File(L"a") + L"\n");
        EXPECT_EQ(expected, ThemesAndLoads(rig.Messages()));
        rig.Close(shown.window);
    }
}

// The plug-in tells the lister when the preview took the keyboard focus: its
// own window got it, or a button went down in a window inside it (the host's
// or a handler's, in other processes: the system notifies the parents).
TEST(PluginFocus, TheListerIsToldWhenThePreviewTakesTheFocus) {
    PluginRig rig(Standin::Recorder);
    const ShownFile shown = ShowFile(rig, 2);
    ASSERT_NE(nullptr, shown.window);
    const LONG_PTR listerProc =
        ::SetWindowLongPtrW(shown.parent, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RecordingListerProc));
    ListerCommands().clear();
    const std::pair<WPARAM, LPARAM> told{MAKEWPARAM(0, 0xFFF8), reinterpret_cast<LPARAM>(shown.window)};

    ::SetFocus(shown.window);
    Pump(100);
    EXPECT_EQ((std::vector<std::pair<WPARAM, LPARAM>>{told}), ListerCommands());

    ListerCommands().clear();
    ::SendMessageW(shown.window, WM_PARENTNOTIFY, WM_MOUSEMOVE, 0);
    ::SendMessageW(shown.window, WM_PARENTNOTIFY, WM_CREATE, 0);
    Pump(100);
    EXPECT_TRUE(ListerCommands().empty()) << "only a button going down is a click";
    for (const UINT button : {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN, WM_XBUTTONDOWN}) {
        SCOPED_TRACE(button);
        ListerCommands().clear();
        ::SendMessageW(shown.window, WM_PARENTNOTIFY, button, MAKELPARAM(10, 10));
        Pump(100);
        EXPECT_EQ((std::vector<std::pair<WPARAM, LPARAM>>{told}), ListerCommands());
    }
    ::SetWindowLongPtrW(shown.parent, GWLP_WNDPROC, listerProc);
    rig.Close(shown.window);
}
