// Full mode through the real plug-in and host, the way a file manager uses
// them: the plug-in DLL loaded into this process, FolvaneHost.exe started by
// it, the Office stand-ins in the part of Word.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shared/win/handles.h"
#include "tests/full/support/full_rig.h"
#include "tests/full/support/host_setup.h"
#include "tests/win/support/lister_exports.h"

using namespace folvane;
using namespace folvane::test;

namespace {

int CountStarts(const FullRig& rig) { return static_cast<int>(rig.Pids(L"Word").size()); }

// A click on the mode button counts only once the load it switches from has
// ended: the button may already read right while that load still runs (a
// layout timer fires during its waits), and a click then carries the earlier
// load and is dropped. The load has ended when its last line follows the
// last `start` line in the log; the host dispatches nothing after that line
// before the load is done.
bool LoadEnded(const HostSetup& host, const std::wstring& start, const std::wstring& last) {
    const std::wstring log = host.LogText();
    const std::size_t at = log.rfind(start);
    return at != std::wstring::npos && log.find(last, at) != std::wstring::npos;
}

}  // namespace

TEST(FullThroughHost, BurstOfFilesStartsOneWordForTheLastOne) {
    FullRig rig;
    HostSetup host(rig, "Word=full\r\nFullLoadDelayMs=3000\r\n");
    ASSERT_TRUE(host.ok());
    std::vector<std::wstring> files;
    for (int i = 1; i <= 6; ++i) files.push_back(rig.MakeFile(L"browse" + std::to_wstring(i) + L".dotm"));
    ASSERT_TRUE(host.Load(rig.pane(), files[0]));
    for (std::size_t i = 1; i < files.size(); ++i) EXPECT_EQ(host.Next(rig.pane(), files[i]), 0);
    ASSERT_TRUE(WaitUntil([] { return OverlayWindow(L"browse6.dotm") != nullptr; }, 30000)) << ToUtf8(host.LogText());
    EXPECT_EQ(CountStarts(rig), 1);
    int opens = 0;
    for (const std::wstring& call : rig.Calls(L"Word")) {
        if (call.rfind(L"Documents.Open call", 0) == 0) {
            ++opens;
            EXPECT_NE(call.find(L"browse6.dotm"), std::wstring::npos) << ToUtf8(call);
        }
    }
    EXPECT_EQ(opens, 1);

    // Closing the lister quits Word: it ends with the host.
    const std::vector<unsigned long> pids = rig.Pids(L"Word");
    ASSERT_FALSE(pids.empty());
    const unsigned long pid = pids.front();
    host.Close();
    EXPECT_TRUE(ProcessEnds(pid));
    const auto calls = rig.Calls(L"Word");
    EXPECT_NE(std::find(calls.begin(), calls.end(), L"Application.Quit call"), calls.end())
        << ToUtf8(host.LogText());
}

TEST(FullThroughHost, ModeButtonSwitchesToQuickQuittingWordAndBack) {
    // The last lines of a full load of Word and of a quick load that has no
    // handler to show (the .dotm class is registered nowhere).
    static constexpr const wchar_t* kWordShown = L"  LoadWordFullSta SUCCESS";
    static constexpr const wchar_t* kPanelShown = L"  ShowFallbackSta: displayed fallback UI";
    FullRig rig;
    HostSetup host(rig, "Word=full-switchable\r\nFullLoadDelayMs=0\r\n[Speed]\r\nKeepOfficeSeconds=0\r\n");
    ASSERT_TRUE(host.ok());
    const std::wstring file = rig.MakeFile(L"switching.dotm");
    ASSERT_TRUE(host.Load(rig.pane(), file));
    ASSERT_TRUE(WaitUntil([] { return OverlayWindow() != nullptr; }, 30000)) << ToUtf8(host.LogText());
    const HWND render = FindDescendant(host.list(), L"FolvaneHostRender");
    ASSERT_TRUE(render);
    HWND button = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        button = FindDescendant(render, L"Button");
        return button && ::IsWindowVisible(button) && Text(button) == L"\u2192 Quick";
    }));
    ASSERT_TRUE(WaitUntil([&] { return LoadEnded(host, L"LoadFileWithModeSta: app=1 mode=full", kWordShown); }))
        << "the first full load, ended\n" << ToUtf8(host.LogText());
    const HWND word = OverlayWindow();
    const unsigned long wordPid = WindowPid(word);

    ::PostMessageW(button, BM_CLICK, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return Text(button) == L"\u2192 Full" && !::IsWindowVisible(word); }))
        << ToUtf8(host.LogText());
    ASSERT_TRUE(WaitUntil([&] { return LoadEnded(host, L"WM_HOST_SWITCH_MODE: switching to quick", kPanelShown); }))
        << "the quick load, ended\n" << ToUtf8(host.LogText());
    // Taken off the pane, Word has no use left: it must not linger unseen.
    EXPECT_TRUE(ProcessEnds(wordPid)) << ToUtf8(host.LogText());

    ::PostMessageW(button, BM_CLICK, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return Text(button) == L"\u2192 Quick" && OverlayWindow() != nullptr; }))
        << ToUtf8(host.LogText());
    EXPECT_EQ(CountStarts(rig), 2) << "a new instance for the way back";
}

namespace {

// The host with Word in full-switchable mode, the mode button's clicks and
// what they leave of Word.
class SwitchingHost {
public:
    SwitchingHost(FullRig& rig, const std::string& keepSeconds)
        : rig_(rig),
          host_(rig, "Word=full-switchable\r\nFullLoadDelayMs=0\r\n[Speed]\r\nKeepOfficeSeconds=" + keepSeconds + "\r\n") {}

    // The document in full mode, its Word's pid; 0 when it did not show.
    unsigned long ShowInWord(const std::wstring& file) {
        if (!host_.ok() || !host_.Load(rig_.pane(), file)) return 0;
        if (!WaitUntil([] { return OverlayWindow() != nullptr; }, 30000)) return 0;
        const HWND render = FindDescendant(host_.list(), L"FolvaneHostRender");
        if (!render || !WaitUntil([&] {
                button_ = FindDescendant(render, L"Button");
                return button_ && ::IsWindowVisible(button_) && Text(button_) == L"\u2192 Quick";
            }))
            return 0;
        if (!WaitUntil([&] { return LoadEnded(host_, L"LoadFileWithModeSta: app=1 mode=full", L"  LoadWordFullSta SUCCESS"); }))
            return 0;
        return WindowPid(OverlayWindow());
    }
    // A click on the mode button, its view on the pane and its load ended:
    // a click made before that would count as one on the load before.
    bool SwitchToQuick() {
        const HWND word = OverlayWindow();
        // A kept Word waits on show, out of sight.
        return Click(L"WM_HOST_SWITCH_MODE: switching to quick", L"  ShowFallbackSta: displayed fallback UI") &&
               WaitUntil([&] {
                   return Text(button_) == L"\u2192 Full" && (!::IsWindowVisible(word) || OutOfEveryScreen(word));
               });
    }
    bool SwitchToFull() {
        return Click(L"WM_HOST_SWITCH_MODE: switching to full", L"  LoadWordFullSta SUCCESS") &&
               WaitUntil([&] { return Text(button_) == L"\u2192 Quick" && OverlayWindow() != nullptr; });
    }
    // The document in full mode, then quick mode: the pid of the Word left
    // running with no Quit; 0 when it was not kept.
    unsigned long KeepWordBehindQuick(const std::wstring& file) {
        const unsigned long pid = ShowInWord(file);
        if (pid == 0 || !SwitchToQuick() || ProcessEnds(pid, 1000) || Quits() != 0) return 0;
        return pid;
    }
    std::size_t Quits() const {
        const auto calls = rig_.Calls(L"Word");
        return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), L"Application.Quit call"));
    }
    HostSetup& host() { return host_; }

private:
    bool Click(const std::wstring& switching, const std::wstring& shown) {
        const auto switches = [&] {
            const std::wstring log = host_.LogText();
            std::size_t count = 0;
            for (std::size_t at = log.find(switching); at != std::wstring::npos; at = log.find(switching, at + 1)) ++count;
            return count;
        };
        const std::size_t before = switches();
        ::PostMessageW(button_, BM_CLICK, 0, 0);
        return WaitUntil([&] { return switches() > before && LoadEnded(host_, switching, shown); });
    }

    FullRig& rig_;
    HostSetup host_;
    HWND button_ = nullptr;
};

}  // namespace

// Switched to quick mode, Word stays for the way back; once KeepOfficeSeconds
// has run out with no Word document on show, the host's timer quits it.
TEST(FullThroughHost, KeptWordServesTheWayBackAndIsQuitWhenItsTimeRunsOut) {
    FullRig rig;
    SwitchingHost host(rig, "3");
    const unsigned long pid = host.KeepWordBehindQuick(rig.MakeFile(L"kept.dotm"));
    ASSERT_NE(pid, 0u) << "not shown, or quit rather than kept\n" << ToUtf8(host.host().LogText());

    ASSERT_TRUE(host.SwitchToFull()) << ToUtf8(host.host().LogText());
    EXPECT_EQ(CountStarts(rig), 1) << "the kept Word shows the document again";
    EXPECT_EQ(WindowPid(OverlayWindow()), pid);

    ASSERT_TRUE(host.SwitchToQuick()) << ToUtf8(host.host().LogText());
    EXPECT_TRUE(ProcessEnds(pid, 15000)) << "the keep timer never let it go\n" << ToUtf8(host.host().LogText());
    EXPECT_EQ(host.Quits(), 1u);
    EXPECT_NE(host.host().LogText().find(L") let go: KeepOfficeSeconds ran out"), std::wstring::npos);
}

// A kept Word waits on show but out of sight, so that its next document
// only moves it; nobody's doing is mistaken for the person's, and once the
// person brings it onto the screen with a document of theirs, the keep
// timer's next pass hands it back, never quits it.
TEST(FullThroughHost, KeptWordOutOfSightIsHandedBackOnceThePersonBringsItForward) {
    FullRig rig;
    SwitchingHost host(rig, "60");
    const unsigned long pid = host.KeepWordBehindQuick(rig.MakeFile(L"kept.dotm"));
    ASSERT_NE(pid, 0u) << "not shown, or quit rather than kept\n" << ToUtf8(host.host().LogText());
    const HWND window = StandinWindow(pid, L"OpusApp");
    ASSERT_TRUE(window);
    EXPECT_TRUE(::IsWindowVisible(window));
    EXPECT_TRUE(OutOfEveryScreen(window));
    EXPECT_TRUE(::GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
    EXPECT_FALSE(::GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST);
    // Two passes of the keep timer.
    WaitUntil([] { return false; }, 2500);
    EXPECT_EQ(host.host().LogText().find(L") let go: "), std::wstring::npos) << ToUtf8(host.host().LogText());

    ::PostMessageW(window, kStandinPersonOpens, 0, 0);
    ::PostMessageW(window, kStandinComeForward, 0, 0);
    ASSERT_TRUE(WaitUntil(
        [&] { return host.host().LogText().find(L"the person has taken it over") != std::wstring::npos; }, 10000))
        << ToUtf8(host.host().LogText());
    EXPECT_EQ(host.Quits(), 0u);
    EXPECT_TRUE(rig.JournalStartingWith(L"lost work ").empty()) << rig.Story(pid);
    EXPECT_FALSE(OutOfEveryScreen(window));

    ASSERT_TRUE(host.SwitchToFull()) << ToUtf8(host.host().LogText());
    EXPECT_EQ(CountStarts(rig), 2) << "the next document goes to a new instance";
    EXPECT_NE(WindowPid(OverlayWindow()), pid);
    host.host().Close();
    EXPECT_FALSE(ProcessEnds(pid, 2000)) << "the person's Word ended with the host";
    EXPECT_TRUE(rig.JournalStartingWith(L"lost work ").empty()) << rig.Story(pid);
    EndProcessById(pid);
}

// The lister's close quits a kept Word at once.
TEST(FullThroughHost, CloseQuitsAKeptWord) {
    FullRig rig;
    SwitchingHost host(rig, "60");
    const unsigned long pid = host.KeepWordBehindQuick(rig.MakeFile(L"kept.dotm"));
    ASSERT_NE(pid, 0u) << "not shown, or quit rather than kept\n" << ToUtf8(host.host().LogText());

    host.host().Close();
    EXPECT_TRUE(ProcessEnds(pid)) << ToUtf8(host.host().LogText());
    EXPECT_EQ(host.Quits(), 1u) << "ended, not quit";
    EXPECT_NE(host.host().LogText().find(L") let go: the host is closing"), std::wstring::npos);
}

TEST(FullThroughHost, CloseDuringASlowOpenEndsWordWithTheHost) {
    FullRig rig(L"open-slow");
    HostSetup host(rig, "Word=full\r\nFullLoadDelayMs=0\r\n");
    ASSERT_TRUE(host.ok());
    ASSERT_TRUE(host.Load(rig.pane(), rig.MakeFile(L"large.dotm")));
    auto journalHas = [&](const std::wstring& text) {
        const auto lines = rig.Calls(L"Word", false);
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    };
    ASSERT_TRUE(WaitUntil([&] { return journalHas(L"open waits"); }, 30000)) << ToUtf8(host.LogText());
    const std::vector<unsigned long> pids = rig.Pids(L"Word");
    ASSERT_EQ(pids.size(), 1u);
    // CLOSE, two seconds for the host, then it is terminated: Word is still
    // busy opening and was never shown.
    host.Close();
    EXPECT_TRUE(ProcessEnds(pids.front())) << "Word ends with its host\n" << ToUtf8(host.LogText());
}

TEST(FullThroughHost, KilledHostTakesWordWithIt) {
    FullRig rig;
    HostSetup host(rig, "Word=full\r\nFullLoadDelayMs=0\r\n");
    ASSERT_TRUE(host.ok());
    ASSERT_TRUE(host.Load(rig.pane(), rig.MakeFile(L"killed.dotm")));
    // The whole load first, so that the overlay is up when the host is killed.
    ASSERT_TRUE(
        WaitUntil([&] { return host.LogText().find(L"  LoadWordFullSta SUCCESS") != std::wstring::npos; }, 30000))
        << ToUtf8(host.LogText());
    ASSERT_NE(host.LogText().find(L"  AssignProcessToJobObject(pid="), std::wstring::npos);
    ASSERT_TRUE(OverlayWindow() != nullptr);
    const unsigned long wordPid = WindowPid(OverlayWindow());
    const HWND render = FindDescendant(host.list(), L"FolvaneHostRender");
    ASSERT_TRUE(render);
    const unsigned long hostPid = WindowPid(render);
    ASSERT_NE(hostPid, ::GetCurrentProcessId());
    EndProcessById(hostPid);
    EXPECT_TRUE(ProcessEnds(hostPid));
    EXPECT_TRUE(ProcessEnds(wordPid)) << "the job ends Word with the host\n" << ToUtf8(host.LogText());
}

TEST(FullThroughHost, MarkedFilesNeverStartWordAndShowThePanel) {
    FullRig rig;
    HostSetup host(rig, "Word=full\r\nFullLoadDelayMs=0\r\n");
    ASSERT_TRUE(host.ok());
    const std::wstring utf16 = L"\uFEFF[ZoneTransfer]\r\nZoneId=3\r\n";
    struct Case {
        const wchar_t* file;
        std::string stream;
        bool holdOpen;       // another program has the stream open without sharing
        const wchar_t* why;  // the log line's reason, or null for a zone
    };
    const Case cases[] = {
        {L"internet.dotm", "[ZoneTransfer]\r\nZoneId=3\r\n", false, nullptr},
        {L"lowercase.dotm", "[zonetransfer]\r\nzoneid = 4\r\n", false, nullptr},
        {L"utf16.dotm", std::string(reinterpret_cast<const char*>(utf16.data()), utf16.size() * 2), false, nullptr},
        {L"late.dotm", "[ZoneTransfer]\r\n;" + std::string(5000, 'x') + "\r\nZoneId=3\r\n", false, nullptr},
        {L"urlfirst.dotm", "[ZoneTransfer]\r\nHostUrl=https://h/?ZoneId=0\r\nZoneId=3\r\n", false, nullptr},
        {L"words.dotm", "[ZoneTransfer]\r\nZoneId=internet\r\n", false, L"its ZoneId value 'internet' is not a number"},
        {L"huge.dotm", "[ZoneTransfer]\r\nZoneId=0\r\n" + std::string(70000, ' '), false,
         L"the stream is larger than 64 KiB"},
        {L"held.dotm", "[ZoneTransfer]\r\nZoneId=0\r\n", true,
         L"the stream could not be opened (sharing violation, err=32)"},
    };
    const std::wstring shown = L"  ShowFallbackSta: displayed fallback UI (hr=0x80070005)";
    auto count = [&](const std::wstring& line) {
        const std::wstring text = host.LogText();
        std::size_t n = 0;
        for (std::size_t at = text.find(line); at != std::wstring::npos; at = text.find(line, at + 1)) ++n;
        return n;
    };
    std::size_t zoneBlocked = 0;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(ToUtf8(c.file));
        const std::wstring path = rig.MakeFile(c.file);
        WriteFileBytes(path + L":Zone.Identifier", c.stream);
        UniqueFile holder;
        if (c.holdOpen)
            holder.reset(::CreateFileW((path + L":Zone.Identifier").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
        if (i == 0)
            ASSERT_TRUE(host.Load(rig.pane(), path));
        else
            ASSERT_EQ(host.Next(rig.pane(), path), 0);
        ASSERT_TRUE(WaitUntil([&] { return count(shown) == i + 1; }, 30000)) << ToUtf8(host.LogText());
        if (c.why) {
            EXPECT_EQ(count(L"  full mode: download mark unreadable (" + std::wstring(c.why) + L")"), 1u);
        } else {
            EXPECT_EQ(count(L"  full mode: MOTW-blocked"), ++zoneBlocked);
        }
        const HWND render = FindDescendant(host.list(), L"FolvaneHostRender");
        ASSERT_TRUE(render);
        const HWND button = FindDescendant(render, L"Button");
        ASSERT_TRUE(button) << "the Unblock button";
        EXPECT_EQ(Text(button), L"Unblock this file");
    }
    EXPECT_EQ(CountStarts(rig), 0) << "a marked file never starts Word";
    EXPECT_TRUE(rig.Calls(L"Word", false).empty());
}

// Somebody's own Word shows a window whose title holds the file's name, and
// the host's Word does not say which window is its own: the host takes its
// own, and the other Word keeps its window and outlives the killed host.
TEST(FullThroughHost, AnotherWordKeepsItsWindowAndOutlivesTheKilledHost) {
    FullRig rig(L"hwnd-fails,title-without-extension");
    ManualStandin person(L"word", L"/caption \"data.dotm - Word\"");
    const HWND other = person.AwaitWindow(L"OpusApp");
    ASSERT_TRUE(other) << "the person's window never showed";
    const WindowLook before = WindowLook::Of(other);
    HostSetup host(rig, "Word=full\r\nFullLoadDelayMs=0\r\n");
    ASSERT_TRUE(host.ok());
    ASSERT_TRUE(host.Load(rig.pane(), rig.MakeFile(L"a.dotm")));
    ASSERT_TRUE(
        WaitUntil([&] { return host.LogText().find(L"  LoadWordFullSta SUCCESS") != std::wstring::npos; }, 30000))
        << ToUtf8(host.LogText());
    EXPECT_NE(host.LogText().find(L"  FindOfficeTopLevelWindow(OpusApp 'a.dotm') = 0x"), std::wstring::npos);
    const HWND overlay = OverlayWindow();
    ASSERT_TRUE(overlay);
    const unsigned long wordPid = WindowPid(overlay);
    EXPECT_NE(wordPid, person.pid());
    EXPECT_TRUE(WindowLook::Of(other) == before) << "the person's window was changed";

    const HWND render = FindDescendant(host.list(), L"FolvaneHostRender");
    ASSERT_TRUE(render);
    EndProcessById(WindowPid(render));
    EXPECT_TRUE(ProcessEnds(wordPid)) << "the host's Word ends with it";
    EXPECT_TRUE(ProcessAlive(person.pid()));
    EXPECT_TRUE(WindowLook::Of(other) == before) << "the person's window was changed";
}

// Word hangs inside Open: it is in the host's job already, so killing the
// host still ends it.
TEST(FullThroughHost, WordHungInOpenEndsWithTheKilledHost) {
    FullRig rig(L"open-hangs");
    HostSetup host(rig, "Word=full\r\nFullLoadDelayMs=0\r\n");
    ASSERT_TRUE(host.ok());
    ASSERT_TRUE(host.Load(rig.pane(), rig.MakeFile(L"hangs.dotm")));
    const auto opening = [&] {
        const auto calls = rig.Calls(L"Word");
        return std::any_of(calls.begin(), calls.end(),
                           [](const std::wstring& call) { return call.rfind(L"Documents.Open call", 0) == 0; });
    };
    ASSERT_TRUE(WaitUntil(opening, 30000)) << ToUtf8(host.LogText());
    EXPECT_NE(host.LogText().find(L"  AssignProcessToJobObject(pid="), std::wstring::npos) << ToUtf8(host.LogText());
    const std::vector<unsigned long> pids = rig.Pids(L"Word");
    ASSERT_EQ(pids.size(), 1u);
    const HWND render = FindDescendant(host.list(), L"FolvaneHostRender");
    ASSERT_TRUE(render);
    EndProcessById(WindowPid(render));
    EXPECT_TRUE(ProcessEnds(pids.front())) << "Word outlived the host\n" << ToUtf8(host.LogText());
}

// The pane showed a's panel and now shows b's: a click message that names
// a's unblock button (gone with its panel), or a hidden mode button, changes
// nothing, though b has a button with the same id.
TEST(FullThroughHost, AClickForAButtonNoLongerShownChangesNothing) {
    FullRig rig;
    HostSetup host(rig, "Word=full\r\nFullLoadDelayMs=0\r\n");
    ASSERT_TRUE(host.ok());
    const std::string mark = "[ZoneTransfer]\r\nZoneId=3\r\n";
    const std::wstring a = rig.MakeFile(L"first.dotm");
    const std::wstring b = rig.MakeFile(L"second.dotm");
    WriteFileBytes(a + L":Zone.Identifier", mark);
    WriteFileBytes(b + L":Zone.Identifier", mark);
    const auto panels = [&] {
        const std::wstring text = host.LogText();
        const std::wstring shown = L"  ShowFallbackSta: displayed fallback UI (hr=0x80070005)";
        std::size_t n = 0;
        for (std::size_t at = text.find(shown); at != std::wstring::npos; at = text.find(shown, at + 1)) ++n;
        return n;
    };
    ASSERT_TRUE(host.Load(rig.pane(), a));
    ASSERT_TRUE(WaitUntil([&] { return panels() == 1; }, 30000)) << ToUtf8(host.LogText());
    const HWND render = FindDescendant(host.list(), L"FolvaneHostRender");
    ASSERT_TRUE(render);
    const HWND buttonOfA = ::GetDlgItem(render, 1004);
    ASSERT_TRUE(buttonOfA) << "a's unblock button";
    ASSERT_EQ(host.Next(rig.pane(), b), 0);
    ASSERT_TRUE(WaitUntil([&] { return panels() == 2; }, 30000)) << ToUtf8(host.LogText());
    ASSERT_TRUE(::GetDlgItem(render, 1004)) << "b's unblock button";
    ASSERT_NE(::GetDlgItem(render, 1004), buttonOfA);
    const HWND modeButton = ::GetDlgItem(render, 1001);
    ASSERT_TRUE(modeButton);
    ASSERT_FALSE(::IsWindowVisible(modeButton)) << "Word=full has no mode button on show";

    DWORD_PTR ignored = 0;
    for (const auto& [id, button] : {std::pair<int, HWND>{1004, buttonOfA}, std::pair<int, HWND>{1001, modeButton}}) {
        ::SendMessageTimeoutW(render, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button),
                              SMTO_BLOCK, 5000, &ignored);
    }
    ASSERT_TRUE(WaitUntil([&] {
        return host.LogText().find(L"RenderWindowProc: click of control 1001 from 0x") != std::wstring::npos;
    })) << ToUtf8(host.LogText());
    const std::wstring text = host.LogText();
    EXPECT_NE(text.find(L"RenderWindowProc: click of control 1004 from 0x"), std::wstring::npos);
    EXPECT_EQ(text.find(L"WM_HOST_UNBLOCK_AND_RELOAD"), std::wstring::npos) << ToUtf8(text);
    EXPECT_EQ(text.find(L"WM_HOST_SWITCH_MODE"), std::wstring::npos) << ToUtf8(text);
    EXPECT_EQ(ReadFileBytes(b + L":Zone.Identifier"), mark) << "b's mark was removed";
    EXPECT_EQ(ReadFileBytes(a + L":Zone.Identifier"), mark);
    EXPECT_EQ(CountStarts(rig), 0) << "Word was started";
}

// The host's own Word keeps its window on the pane while the next document
// opens; when that Open hangs, the window of a thread that never answers
// cannot be detached, so the host ends its own process to clear the pane.
TEST(FullThroughHost, OwnWordHungOnTheNextDocumentIsEndedAndLeavesThePane) {
    FullRig rig(L"open-hangs-after-first");
    HostSetup host(rig, "Word=full\r\nFullLoadDelayMs=0\r\n[Timeouts]\r\nOfficeCallMs=2000\r\n");
    ASSERT_TRUE(host.ok());
    ASSERT_TRUE(host.Load(rig.pane(), rig.MakeFile(L"first.dotm")));
    ASSERT_TRUE(
        WaitUntil([&] { return host.LogText().find(L"  LoadWordFullSta SUCCESS") != std::wstring::npos; }, 30000))
        << ToUtf8(host.LogText());
    ASSERT_NE(OverlayWindow(L"first.dotm"), nullptr);
    const std::vector<unsigned long> pids = rig.Pids(L"Word");
    ASSERT_EQ(pids.size(), 1u);

    const std::wstring second = rig.MakeFile(L"second.dotm");
    ASSERT_EQ(host.Next(rig.pane(), second), 0);
    ASSERT_TRUE(
        WaitUntil([&] { return host.LogText().find(L"ShowFallbackSta: displayed fallback UI") != std::wstring::npos; },
                  30000))
        << ToUtf8(host.LogText());
    const std::wstring log = host.LogText();
    EXPECT_NE(log.find(L" ms (no answer within OfficeCallMs) for '" + second + L"'"), std::wstring::npos)
        << ToUtf8(log);
    EXPECT_NE(log.find(L"  Word process pid=" + std::to_wstring(pids[0]) +
                       L" started by the host, its window over the pane: TerminateProcess -> OK"),
              std::wstring::npos)
        << ToUtf8(log);
    EXPECT_TRUE(ProcessEnds(pids[0]));
    EXPECT_TRUE(WaitUntil([] { return OverlayWindow() == nullptr; }, 5000)) << "a Word window still covers the pane";
    const HWND panel = FindDescendant(host.list(), L"Edit");
    ASSERT_TRUE(panel);
    EXPECT_NE(Text(panel).find(L"Microsoft Word did not respond within 2 seconds."), std::wstring::npos)
        << ToUtf8(Text(panel));
}

TEST(FullThroughHost, OfficeThatNeverOpensTheFileIsGivenUpEndedAndReplacedForTheNextFile) {
    FullRig rig(L"open-hangs");
    HostSetup host(rig, "Word=full\r\nFullLoadDelayMs=0\r\n[Timeouts]\r\nOfficeCallMs=2000\r\n");
    ASSERT_TRUE(host.ok());
    const std::wstring hangs = rig.MakeFile(L"hangs.dotm");
    ASSERT_TRUE(host.Load(rig.pane(), hangs));
    ASSERT_TRUE(
        WaitUntil([&] { return host.LogText().find(L"ShowFallbackSta: displayed fallback UI") != std::wstring::npos; },
                  30000))
        << ToUtf8(host.LogText());
    const std::wstring log = host.LogText();
    EXPECT_NE(log.find(L"  Documents.Open given up after "), std::wstring::npos) << ToUtf8(log);
    EXPECT_NE(log.find(L" ms (no answer within OfficeCallMs) for '" + hangs + L"'"), std::wstring::npos);
    EXPECT_NE(log.find(L"  Documents.Open -> 0x8001011F"), std::wstring::npos);
    EXPECT_EQ(log.find(L"TryLoadHandlerSta"), std::wstring::npos) << "no preview handler is tried instead";
    const HWND panel = FindDescendant(host.list(), L"Edit");
    ASSERT_TRUE(panel);
    EXPECT_NE(Text(panel).find(L"Microsoft Word did not respond within 2 seconds."), std::wstring::npos)
        << ToUtf8(Text(panel));

    // The Word the host started for this load is ended, and says so.
    EXPECT_NE(log.find(L"  Word process pid="), std::wstring::npos);
    EXPECT_NE(log.find(L" started for this load: TerminateProcess -> OK"), std::wstring::npos) << ToUtf8(log);
    const std::vector<unsigned long> hung = rig.Pids(L"Word");
    ASSERT_EQ(hung.size(), 1u);
    EXPECT_TRUE(ProcessEnds(hung[0]));

    // Nothing of it reaches the next file: a new Word opens that one.
    rig.SetBehaviour(L"");
    ASSERT_EQ(host.Next(rig.pane(), rig.MakeFile(L"fine.dotm")), 0);
    ASSERT_TRUE(
        WaitUntil([&] { return host.LogText().find(L"  LoadWordFullSta SUCCESS") != std::wstring::npos; }, 30000))
        << ToUtf8(host.LogText());
    EXPECT_EQ(CountStarts(rig), 2);
    EXPECT_NE(OverlayWindow(L"fine.dotm"), nullptr);
}

// ---- what the file manager asks of the document on show ----

namespace {

bool Called(const FullRig& rig, const std::wstring& start) {
    for (const std::wstring& call : rig.Calls(L"Word"))
        if (call.rfind(start, 0) == 0) return true;
    return false;
}

// A new file `name` shown by Word over the pane; its path, empty when it was not.
std::wstring ShowInWord(const FullRig& rig, HostSetup& host, const wchar_t* name) {
    const std::wstring file = rig.MakeFile(name);
    if (!host.ok() || !host.Load(rig.pane(), file)) return {};
    if (!WaitUntil([name] { return OverlayWindow(name) != nullptr; }, 30000)) return {};
    return file;
}

}  // namespace

TEST(FullThroughHost, FindCopySelectAllScrollAndPrintGoThroughWordsObjectModel) {
    FullRig rig;
    HostSetup host(rig, "Word=full\r\nFullLoadDelayMs=0\r\n");
    const std::wstring file = ShowInWord(rig, host, L"asked.dotm");
    ASSERT_FALSE(file.empty()) << ToUtf8(host.LogText());

    // From the start, matching case, whole words: Word's own find, which selects the match.
    EXPECT_EQ(0, host.Search(L"present", 1 | 2 | 4));
    EXPECT_TRUE(Called(rig, L"Selection.HomeKey call I4(6)"));
    EXPECT_TRUE(Called(rig, L"Find.Execute call BSTR(present) BOOL(-1) BOOL(-1) BOOL(0) BOOL(0) BOOL(0) BOOL(-1) I4(0)"))
        << ToUtf8(host.LogText());
    // Backwards, onwards from the selection; a text Word does not find.
    EXPECT_EQ(1, host.Search(L"absent", 8));
    EXPECT_TRUE(Called(rig, L"Find.Execute call BSTR(absent) BOOL(0) BOOL(0) BOOL(0) BOOL(0) BOOL(0) BOOL(0) I4(0)"));

    EXPECT_EQ(0, host.Send(3, 0));
    EXPECT_TRUE(Called(rig, L"Selection.WholeStory call"));
    EXPECT_EQ(0, host.Send(1, 0));
    EXPECT_TRUE(Called(rig, L"Selection.Copy call"));
    EXPECT_EQ(0, host.Send(4, 250));
    EXPECT_TRUE(Called(rig, L"Window.VerticalPercentScrolled put I4(100)")) << "the percentage is kept to 0-100";

    EXPECT_EQ(0, host.Print(file));
    EXPECT_TRUE(WaitUntil([&] { return Called(rig, L"Dialog.Show call"); }, 10000));
    EXPECT_TRUE(Called(rig, L"Dialogs.Item call I4(88)")) << "Word's print dialog";
}

// A file marked after Word opened it: its print never goes through Word.
TEST(FullThroughHost, AFileMarkedWhileShownIsNotPrintedThroughWord) {
    FullRig rig;
    HostSetup host(rig, "Word=full\r\nFullLoadDelayMs=0\r\n");
    const std::wstring file = ShowInWord(rig, host, L"printed.dotm");
    ASSERT_FALSE(file.empty()) << ToUtf8(host.LogText());
    WriteFileBytes(file + L":Zone.Identifier", "[ZoneTransfer]\r\nZoneId=3\r\n");

    EXPECT_EQ(1, host.Print(file));
    EXPECT_FALSE(Called(rig, L"Dialogs.Item")) << ToUtf8(host.LogText());
    EXPECT_FALSE(Called(rig, L"Dialog.Show"));
    EXPECT_NE(host.LogText().find(L"carries a download mark, not printed through Office"), std::wstring::npos);
}
