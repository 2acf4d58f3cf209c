// The host's own Office instance kept running, hidden, between documents of
// its application ([Speed] KeepOfficeSeconds): the load orchestration with
// the real full-mode views and the Office stand-ins, in one process.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/base/call_watch.h"
#include "host/base/office_app.h"
#include "host/base/session.h"
#include "host/base/settings.h"
#include "host/files/fallback_panel.h"
#include "host/full/full_state.h"
#include "host/full/office.h"
#include "host/full/office_keep.h"
#include "host/orchestration/host_parking.h"
#include "host/orchestration/load_orchestration.h"
#include "host/orchestration/load_queue.h"
#include "host/orchestration/render_window.h"
#include "tests/full/support/full_rig.h"

using namespace folvane;
using namespace folvane::test;

namespace {

std::size_t CountOf(const std::vector<std::wstring>& lines, const std::wstring& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

bool AnyStartsWith(const std::vector<std::wstring>& lines, const std::wstring& prefix) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::wstring& line) { return line.compare(0, prefix.size(), prefix) == 0; });
}

// Word documents in full mode, the given keep, and the orchestration's own
// state put back afterwards.
class KeptOffice {
public:
    KeptOffice(FullRig& rig, int seconds) : rig_(rig) {
        Config().mode[0] = LoadMode::Full;
        Config().keepOfficeSeconds = seconds;
    }
    ~KeptOffice() {
        Config().mode[0] = LoadMode::QuickSwitchable;
        FallbackPanelState() = {};
        LoadingState() = {};
    }
    KeptOffice(const KeptOffice&) = delete;
    KeptOffice& operator=(const KeptOffice&) = delete;

    // A Word document shown in full mode.
    ::testing::AssertionResult ShowWord(const wchar_t* name) {
        if (LoadFileSta(rig_.MakeFile(name)) != S_OK) return ::testing::AssertionFailure() << "load failed";
        if (!FullModeState().word.overlayInstalled) return ::testing::AssertionFailure() << "no overlay";
        return ::testing::AssertionSuccess();
    }
    // A file of no Office application: quick mode takes the pane.
    void ShowOtherFile() { ASSERT_EQ(LoadFileSta(rig_.MakeFile(L"notes.txt")), S_OK); }

    // A Word document, then another file: the pid of the Word left running,
    // kept, with no Quit; 0 when it was not kept.
    unsigned long LeaveWordKept() {
        if (!ShowWord(L"first.docx")) return 0;
        const std::vector<unsigned long> pids = rig_.Pids(L"Word");
        if (pids.size() != 1) return 0;
        ShowOtherFile();
        const bool kept = OfficeKeptSta(OfficeApp::Word) && ProcessAlive(pids.front()) && Quits() == 0;
        return kept ? pids.front() : 0;
    }

    std::size_t Quits() const { return CountOf(rig_.Calls(L"Word"), L"Application.Quit call"); }
    // Word hidden as a whole.
    std::size_t Hides() const { return CountOf(rig_.Calls(L"Word"), L"Application.Visible put BOOL(0)"); }
    // Log lines that say Word `pid` is kept for `seconds`, looking `how`.
    std::size_t KeptLines(unsigned long pid, int seconds, const std::wstring& how) const {
        return rig_
            .LogLinesStartingWith(L"  Word kept running for " + std::to_wstring(seconds) +
                                  L" s for its next document (pid=" + std::to_wstring(pid) + L", " + how + L")")
            .size();
    }
    std::size_t Starts() const { return CountOf(rig_.Calls(L"Word"), L"CreateInstance"); }

private:
    FullRig& rig_;
};

}  // namespace

// Word, another file, Word again within the time: the one instance shows
// both documents and is quit only once its time has run out.
TEST(KeepOffice, WordAfterAnotherFileReusesTheKeptInstanceUntilItsTimeRunsOut) {
    FullRig rig;
    KeptOffice keep(rig, 2);
    const unsigned long pid = keep.LeaveWordKept();
    ASSERT_NE(pid, 0u) << "Word quit, not kept";
    EXPECT_TRUE(FullModeState().word.application);
    EXPECT_FALSE(FullModeState().word.document);
    EXPECT_FALSE(FullModeState().word.overlayInstalled) << "off the pane";
    // On show but out of sight, below every screen and no longer topmost;
    // still borderless and without a taskbar button, so that the next
    // document only moves it. Word stays visible as a whole.
    const HWND window = StandinWindow(pid, L"OpusApp");
    ASSERT_TRUE(window);
    EXPECT_TRUE(::IsWindowVisible(window));
    EXPECT_TRUE(OutOfEveryScreen(window));
    const LONG_PTR exStyle = ::GetWindowLongPtrW(window, GWL_EXSTYLE);
    EXPECT_FALSE(exStyle & WS_EX_TOPMOST);
    EXPECT_TRUE(exStyle & WS_EX_TOOLWINDOW);
    EXPECT_FALSE(::GetWindowLongPtrW(window, GWL_STYLE) & WS_CAPTION);
    EXPECT_EQ(::GetWindow(window, GW_OWNER), nullptr);
    EXPECT_EQ(FullModeState().word.overlayWindow, window) << "no longer the overlay's window";
    EXPECT_EQ(keep.Hides(), 1u) << "hidden for keeping";
    EXPECT_EQ(keep.KeptLines(pid, 2, L"its window out of sight, still the overlay"), 1u);
    // The host's own window out of sight is no sign of the person's.
    CheckKeptOfficeSta();
    EXPECT_TRUE(OfficeKeptSta(OfficeApp::Word)) << "let go while nobody touched it";
    EXPECT_EQ(keep.Quits(), 0u) << "quit before its time ran out";

    ASSERT_TRUE(keep.ShowWord(L"second.docx"));
    EXPECT_EQ(rig.Pids(L"Word"), std::vector<unsigned long>{pid});
    EXPECT_EQ(keep.Starts(), 1u);
    EXPECT_EQ(FullModeState().word.overlayWindow, window) << "the kept window is the overlay again";
    EXPECT_TRUE(::IsWindowVisible(window));
    EXPECT_TRUE(::GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_EQ(rig.LogLinesStartingWith(L"  ShowOfficeOverlaySta: overlay moved back from off screen").size(), 1u);
    EXPECT_EQ(rig.LogLinesStartingWith(L"  kept Word (pid=" + std::to_wstring(pid) + L") reused").size(), 1u);
    // Kept and reused with the collection the first document was opened
    // through: no call asks Word for it again.
    EXPECT_EQ(CountOf(rig.Calls(L"Word"), L"Application.Documents get"), 1u) << rig.Story(pid);

    keep.ShowOtherFile();
    EXPECT_EQ(keep.Quits(), 0u);
    // The time runs from the last document.
    ASSERT_TRUE(WaitUntil(
        [] {
            CheckKeptOfficeSta();
            return !FullModeState().word.application;
        },
        6000));
    EXPECT_EQ(keep.Quits(), 1u);
    EXPECT_TRUE(ProcessEnds(pid)) << rig.Story(pid);
    EXPECT_EQ(rig.LogLinesStartingWith(L"  kept Word (pid=" + std::to_wstring(pid) +
                                       L") let go: KeepOfficeSeconds ran out")
                  .size(),
              1u);
}

// Word with a window per document, as real Word has it: the window goes
// with the document, so nothing waits out of sight; the application is
// hidden as a whole while kept, and the next document shows in a window of
// its own on the pane.
TEST(KeepOffice, WordWithAWindowPerDocumentIsHiddenWhileKeptAndReused) {
    FullRig rig(L"window-per-document");
    KeptOffice keep(rig, 60);
    const unsigned long pid = keep.LeaveWordKept();
    ASSERT_NE(pid, 0u) << "Word quit, not kept";
    EXPECT_EQ(StandinWindow(pid, L"OpusApp"), nullptr) << "the window did not go with its document";
    EXPECT_EQ(FullModeState().word.overlayWindow, nullptr);
    EXPECT_EQ(keep.Hides(), 2u) << "not hidden for keeping";
    EXPECT_EQ(keep.KeptLines(pid, 60, L"hidden, off the pane"), 1u);
    CheckKeptOfficeSta();
    EXPECT_TRUE(OfficeKeptSta(OfficeApp::Word)) << rig.Story(pid);

    ASSERT_TRUE(keep.ShowWord(L"second.docx"));
    EXPECT_EQ(rig.Pids(L"Word"), std::vector<unsigned long>{pid});
    const HWND window = FullModeState().word.overlayWindow;
    ASSERT_TRUE(window);
    EXPECT_EQ(WindowPid(window), pid);
    EXPECT_TRUE(::IsWindowVisible(window));
    EXPECT_FALSE(OutOfEveryScreen(window));
    wchar_t caption[256] = {};
    ::GetWindowTextW(window, caption, 256);
    EXPECT_STREQ(caption, L"second.docx - Word");
    EXPECT_EQ(keep.Quits(), 0u);
}

struct KeepSettingCase {
    const char* name;
    int seconds;
    std::size_t startsAfterBoth;
    std::size_t quitsAfterOtherFile;
};

class KeepOfficeSetting : public ::testing::TestWithParam<KeepSettingCase> {};

// KeepOfficeSeconds=0 is full mode as before: Word quits as soon as its
// document is left, and the next one starts it again.
TEST_P(KeepOfficeSetting, DecidesWhetherTheNextDocumentStartsWordAgain) {
    const KeepSettingCase& c = GetParam();
    FullRig rig;
    KeptOffice keep(rig, c.seconds);
    ASSERT_TRUE(keep.ShowWord(L"first.docx"));
    keep.ShowOtherFile();
    EXPECT_EQ(keep.Quits(), c.quitsAfterOtherFile);
    ASSERT_TRUE(keep.ShowWord(L"second.docx"));
    EXPECT_EQ(keep.Starts(), c.startsAfterBoth);
    EXPECT_EQ(rig.Pids(L"Word").size(), c.startsAfterBoth);
}

INSTANTIATE_TEST_SUITE_P(Cases, KeepOfficeSetting,
                         ::testing::Values(KeepSettingCase{"Off", 0, 2, 1}, KeepSettingCase{"OneMinute", 60, 1, 0},
                                           KeepSettingCase{"Longest", 3600, 1, 0}),
                         [](const ::testing::TestParamInfo<KeepSettingCase>& info) {
                             return std::string(info.param.name);
                         });

struct HostEndCase {
    const char* name;
    bool park;       // the lister window closed and the host parked; else CLOSE
    bool wordShown;  // Word's document on the pane at that moment; else kept
    const wchar_t* why;
};

class KeptOfficeAtHostEnd : public ::testing::TestWithParam<HostEndCase> {};

// Nothing waits for a next document once the lister window has gone: the
// host's close and its parking both quit Word, whether it was kept or still
// showing its document.
TEST_P(KeptOfficeAtHostEnd, QuitsWord) {
    const HostEndCase& c = GetParam();
    FullRig rig;
    KeptOffice keep(rig, 60);
    unsigned long pid = 0;
    if (c.wordShown) {
        ASSERT_TRUE(keep.ShowWord(L"first.docx"));
        const std::vector<unsigned long> pids = rig.Pids(L"Word");
        ASSERT_EQ(pids.size(), 1u);
        pid = pids.front();
    } else {
        pid = keep.LeaveWordKept();
        ASSERT_NE(pid, 0u) << "Word quit, not kept";
    }

    if (c.park) {
        OnParkRequestSta();
        EXPECT_TRUE(Session().parked);
    } else {
        // As the close path does: a shown document gets its close within
        // the close's budget.
        Session().closing = true;
        Session().closed = true;
        BeginHostClosing(1000);
        EXPECT_FALSE(OfficeKeptSta(OfficeApp::Word)) << "nothing is kept past the close";
        for (OfficeApp app : kOfficeApps) ShutdownOfficeAppSta(app, true);
        ResetCallWatch();
    }
    Session().closing = false;
    Session().closed = false;
    Session().parked = false;
    MoveRenderWindowIntoSta(rig.pane());

    EXPECT_EQ(keep.Quits(), 1u) << rig.Story(pid);
    EXPECT_FALSE(FullModeState().word.application);
    EXPECT_TRUE(ProcessEnds(pid)) << rig.Story(pid);
    const std::wstring letGo = L"  kept Word (pid=" + std::to_wstring(pid) + L") let go: " + c.why;
    EXPECT_EQ(rig.LogLinesStartingWith(letGo).size(), c.wordShown ? 0u : 1u);
    EXPECT_EQ(rig.LogLinesStartingWith(L"  Word kept running for").size(), c.wordShown ? 0u : 1u)
        << "kept at the host's end";
}

INSTANTIATE_TEST_SUITE_P(Cases, KeptOfficeAtHostEnd,
                         ::testing::Values(HostEndCase{"CloseWhileKept", false, false, L"the host is closing"},
                                           HostEndCase{"CloseWhileShown", false, true, L"the host is closing"},
                                           HostEndCase{"ParkWhileKept", true, false, L"the host is parked"},
                                           HostEndCase{"ParkWhileShown", true, true, L"the host is parked"}),
                         [](const ::testing::TestParamInfo<HostEndCase>& info) {
                             return std::string(info.param.name);
                         });

// What a person does to the kept instance that is theirs from then on.
enum class TakeOver {
    Nothing,           // their document alone: nothing shows
    ComesForward,      // Office brings its window onto the screen with its frame
    MovedOntoScreen,   // the window, otherwise untouched, is on a screen
    Resized,           // the window has another size
    MadeTopmost,       // the window is above every other
    Restyled,          // the window has a caption again
};

struct PersonsDocumentCase {
    const char* name;
    const wchar_t* behaviour;
    TakeOver takeOver;
    // Seen by the keep timer's pass; else only by the next Word document.
    bool noticedAtOnce;
};

void DoTakeOver(TakeOver what, HWND window) {
    constexpr UINT kAlone = SWP_NOACTIVATE | SWP_NOZORDER;
    switch (what) {
        case TakeOver::Nothing: break;
        case TakeOver::ComesForward: ::PostMessageW(window, kStandinComeForward, 0, 0); break;
        case TakeOver::MovedOntoScreen: ::SetWindowPos(window, nullptr, 40, 40, 0, 0, kAlone | SWP_NOSIZE); break;
        case TakeOver::Resized: ::SetWindowPos(window, nullptr, 0, 0, 300, 200, kAlone | SWP_NOMOVE); break;
        case TakeOver::MadeTopmost:
            ::SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
            break;
        case TakeOver::Restyled:
            ::SetWindowLongPtrW(window, GWL_STYLE, ::GetWindowLongPtrW(window, GWL_STYLE) | WS_CAPTION);
            ::SetWindowPos(window, nullptr, 0, 0, 0, 0, kAlone | SWP_NOMOVE | SWP_NOSIZE | SWP_FRAMECHANGED);
            break;
    }
}

class KeptOfficeTakenOver : public ::testing::TestWithParam<PersonsDocumentCase> {};

// A document of the person's in the kept instance: it is never quit, gets
// the settings back the host changed, and the next document of the host's
// goes to a new instance. A window of it on show other than the host's one
// out of sight, or that one no longer as the host left it, is the person's
// doing and noticed by the next pass.
TEST_P(KeptOfficeTakenOver, IsHandedBackNeverQuit) {
    const PersonsDocumentCase& c = GetParam();
    FullRig rig(c.behaviour);
    KeptOffice keep(rig, 60);
    const unsigned long pid = keep.LeaveWordKept();
    ASSERT_NE(pid, 0u) << "Word quit, not kept";

    // With a window per document, the kept Word has none; the person's
    // document brings one.
    const HWND kept = StandinWindow(pid, L"OpusApp");
    if (kept) {
        ::PostMessageW(kept, kStandinPersonOpens, 0, 0);
    } else {
        ASSERT_TRUE(PostToThreadsOf(pid, kStandinPersonOpens));
    }
    ASSERT_TRUE(WaitUntil([&] { return !rig.JournalStartingWith(L"person opens ").empty(); }, 5000));
    DoTakeOver(c.takeOver, kept);
    if (c.takeOver == TakeOver::ComesForward) {
        ASSERT_TRUE(WaitUntil([&] { return !rig.JournalStartingWith(L"window comes onto the screen").empty(); }, 5000));
    }
    CheckKeptOfficeSta();
    EXPECT_EQ(!FullModeState().word.application, c.noticedAtOnce) << rig.Story(pid);
    ASSERT_TRUE(keep.ShowWord(L"second.docx"));

    EXPECT_EQ(keep.Quits(), 0u) << rig.Story(pid);
    EXPECT_TRUE(rig.JournalStartingWith(L"lost work ").empty()) << rig.Story(pid);
    EXPECT_TRUE(ProcessAlive(pid));
    EXPECT_EQ(keep.Starts(), 2u) << "the next document goes to a new instance";
    EXPECT_NE(FullModeState().word.serverProcessId, pid);
    EXPECT_EQ(rig.Settings(pid, L"OpusApp").rfind(L"settings DisplayAlerts=I4(-1) AutomationSecurity=I4(1) ", 0), 0u)
        << rig.Story(pid);
    EXPECT_TRUE(AnyStartsWith(rig.LogLines(), L"  Word left running: ")) << rig.Story(pid);
    // The person's Word has its frame and taskbar button back, and is in
    // sight.
    const HWND window = StandinWindow(pid, L"OpusApp");
    ASSERT_TRUE(window);
    EXPECT_TRUE(::GetWindowLongPtrW(window, GWL_STYLE) & WS_CAPTION);
    EXPECT_FALSE(::GetWindowLongPtrW(window, GWL_EXSTYLE) & (WS_EX_TOOLWINDOW | WS_EX_TOPMOST));
    EXPECT_FALSE(OutOfEveryScreen(window));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeptOfficeTakenOver,
    ::testing::Values(PersonsDocumentCase{"NothingOnShow", L"", TakeOver::Nothing, false},
                      PersonsDocumentCase{"ComesForward", L"", TakeOver::ComesForward, true},
                      PersonsDocumentCase{"MovedOntoAScreen", L"", TakeOver::MovedOntoScreen, true},
                      PersonsDocumentCase{"Resized", L"", TakeOver::Resized, true},
                      PersonsDocumentCase{"MadeTopmost", L"", TakeOver::MadeTopmost, true},
                      PersonsDocumentCase{"Restyled", L"", TakeOver::Restyled, true},
                      PersonsDocumentCase{"OwnWindowPerDocument", L"window-per-document", TakeOver::Nothing, true}),
    [](const ::testing::TestParamInfo<PersonsDocumentCase>& info) { return std::string(info.param.name); });

struct LostInstanceCase {
    const char* name;
    UINT message;  // what is done to the kept instance
    WPARAM wParam;
    const wchar_t* logged;
};

class KeptOfficeLost : public ::testing::TestWithParam<LostInstanceCase> {};

// A kept instance killed from outside or no longer answering is not reused:
// the next Word document still shows, in a new instance.
TEST_P(KeptOfficeLost, TheNextDocumentShowsInANewInstance) {
    const LostInstanceCase& c = GetParam();
    FullRig rig;
    KeptOffice keep(rig, 60);
    const unsigned long pid = keep.LeaveWordKept();
    ASSERT_NE(pid, 0u) << "Word quit, not kept";
    if (c.message == 0) {
        EndProcessById(pid);
        ASSERT_TRUE(ProcessEnds(pid));
    } else {
        ::PostMessageW(StandinWindow(pid, L"OpusApp"), c.message, c.wParam, 0);
        ASSERT_TRUE(WaitUntil([&] { return !rig.JournalStartingWith(L"hangs for ").empty(); }, 5000));
    }

    ASSERT_TRUE(keep.ShowWord(L"second.docx")) << rig.Story(pid);
    EXPECT_EQ(keep.Starts(), 2u);
    EXPECT_NE(FullModeState().word.serverProcessId, pid);
    EXPECT_EQ(rig.LogLinesStartingWith(L"  kept Word (pid=" + std::to_wstring(pid) + L") let go: " + c.logged).size(),
              1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, KeptOfficeLost,
                         ::testing::Values(LostInstanceCase{"Killed", 0, 0, L"its process ended"},
                                           LostInstanceCase{"Hung", kStandinHang, 8000, L"its window does not answer"}),
                         [](const ::testing::TestParamInfo<LostInstanceCase>& info) {
                             return std::string(info.param.name);
                         });
