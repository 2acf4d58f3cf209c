// Full mode sharing Office with the person, through the real plug-in and
// host: the person's document survives the host's end however it ends, a
// hung Office does not hold the next file up, and a document the person
// asks for while the host lets go of the previous one is not quit with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "tests/full/support/full_rig.h"
#include "tests/full/support/host_setup.h"

using namespace folvane;
using namespace folvane::test;

namespace {

std::size_t Occurrences(const std::wstring& text, const std::wstring& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

bool Has(const std::vector<std::wstring>& texts, const std::wstring& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Waits for the host's Word to show `file` over the pane; its process id, 0
// when it never does.
unsigned long AwaitShown(const HostSetup& host, const std::wstring& file) {
    HWND overlay = nullptr;
    WaitUntil(
        [&] {
            overlay = OverlayWindow(file.c_str());
            return overlay && host.LogText().find(L"  LoadWordFullSta SUCCESS") != std::wstring::npos;
        },
        30000);
    return overlay ? WindowPid(overlay) : 0;
}

// The lister's first file, a Word document in full mode; Word's process id
// once it shows it, 0 when it never does.
unsigned long ShowFirst(const FullRig& rig, HostSetup& host, const std::wstring& file) {
    if (!host.ok() || !host.Load(rig.pane(), rig.MakeFile(file))) return 0;
    return AwaitShown(host, file);
}

unsigned long HostPid(const HostSetup& host) {
    const HWND render = FindDescendant(host.list(), L"FolvaneHostRender");
    return render ? WindowPid(render) : 0;
}

struct HostEndCase {
    const char* name;
    bool killed;  // the plug-in ends the host by force; else CLOSE
};

class FullPersonsDocumentThroughHost : public ::testing::TestWithParam<HostEndCase> {};

// The person opens a document of their own in the Word the host started:
// neither CLOSE nor a killed host may take it down.
TEST_P(FullPersonsDocumentThroughHost, SurvivesTheHostsEnd) {
    const HostEndCase& c = GetParam();
    FullRig rig;
    HostSetup host(rig, "Word=full\r\nFullLoadDelayMs=0\r\n");
    const unsigned long word = ShowFirst(rig, host, L"report.dotm");
    ASSERT_NE(word, 0u) << ToUtf8(host.LogText());
    ::PostMessageW(OverlayWindow(L"report.dotm"), kStandinPersonOpens, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return !rig.JournalStartingWith(L"person opens ").empty(); }));

    const unsigned long hostPid = HostPid(host);
    ASSERT_NE(hostPid, 0u);
    if (c.killed) {
        // The plug-in may end the host at any moment once the host has had
        // a moment to see the person's document.
        const auto noticed = [&] {
            return host.LogText().find(L"processes outlive the host -> OK") != std::wstring::npos;
        };
        EXPECT_TRUE(WaitUntil(noticed, 5000)) << "the host never noticed the person's document\n"
                                              << ToUtf8(host.LogText());
        EndProcessById(hostPid);
    } else {
        host.Close();
    }
    EXPECT_TRUE(ProcessEnds(hostPid));
    EXPECT_FALSE(ProcessEnds(word, 3000)) << "Word ended with the host\n" << rig.Story(word) << ToUtf8(host.LogText());
    EXPECT_FALSE(Has(rig.TextsOf(word), L"Application.Quit call")) << rig.Story(word);
    EXPECT_TRUE(rig.JournalStartingWith(L"lost work ").empty()) << rig.Story(word);
}

INSTANTIATE_TEST_SUITE_P(Cases, FullPersonsDocumentThroughHost,
                         ::testing::Values(HostEndCase{"Close", false}, HostEndCase{"KilledHost", true}),
                         [](const ::testing::TestParamInfo<HostEndCase>& info) { return std::string(info.param.name); });

struct HungCase {
    const char* name;
    bool paneMoves;        // the file manager's window moves while Word hangs
    bool personsDocument;  // the person opened a document in that Word before it hung
};

class FullHungOffice : public ::testing::TestWithParam<HungCase> {};

// Word stops answering while its document is on the pane. The next file
// must be answered within OfficeCallMs (2 s here), long before Word answers
// again (30 s): neither an automation call nor a call on Word's window may
// wait on it unbounded. When the pane moves, the overlay's tracking has a
// window call to make too. A Word holding the person's unsaved work is left
// running however long it hangs.
TEST_P(FullHungOffice, DoesNotHoldTheNextFileUp) {
    const HungCase& c = GetParam();
    FullRig rig;
    HostSetup host(rig, "Word=full\r\nFullLoadDelayMs=0\r\n[Timeouts]\r\nOfficeCallMs=2000\r\n");
    const unsigned long word = ShowFirst(rig, host, L"first.dotm");
    ASSERT_NE(word, 0u) << ToUtf8(host.LogText());
    if (c.personsDocument) {
        ::PostMessageW(OverlayWindow(L"first.dotm"), kStandinPersonOpens, 0, 0);
        ASSERT_TRUE(WaitUntil(
            [&] { return host.LogText().find(L"processes outlive the host -> OK") != std::wstring::npos; }, 5000))
            << ToUtf8(host.LogText());
    }

    ::PostMessageW(OverlayWindow(L"first.dotm"), kStandinHang, 30000, 0);
    ASSERT_TRUE(WaitUntil([&] { return rig.JournalHas(L"hangs for 30000 ms"); }));
    if (c.paneMoves) {
        rig.MoveFileManager(160, 130);
        PumpMessages(300);  // a few of the overlay's 40 ms ticks
    }
    const auto answered = [&] {
        const std::wstring log = host.LogText();
        return Occurrences(log, L"ShowFallbackSta: displayed fallback UI") +
               Occurrences(log, L"  LoadWordFullSta SUCCESS");
    };
    const std::size_t before = answered();
    ASSERT_EQ(host.Next(rig.pane(), rig.MakeFile(L"second.dotm")), 0);
    EXPECT_TRUE(WaitUntil([&] { return answered() > before; }, 12000))
        << "the next file waited for the hung Word\n"
        << ToUtf8(host.LogText());
    if (c.personsDocument) {
        EXPECT_FALSE(ProcessEnds(word, 2000)) << "the hung Word holding the person's work was ended\n"
                                              << ToUtf8(host.LogText());
        EXPECT_TRUE(rig.JournalStartingWith(L"lost work ").empty()) << rig.Story(word);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FullHungOffice,
                         ::testing::Values(HungCase{"Hung", false, false}, HungCase{"HungWhileThePaneMoves", true, false},
                                           HungCase{"HungHoldingThePersonsWork", false, true}),
                         [](const ::testing::TestParamInfo<HungCase>& info) { return std::string(info.param.name); });

// The person hides Word's window: the host lets go of Word, and letting go
// of its collection takes a while, messages flowing. A file asked for
// meanwhile must not land in the Word that is then quit.
TEST(FullClosedByUserThroughHost, AFileAskedForWhileWordIsLetGoIsShown) {
    FullRig rig(L"release-waits=3000");
    HostSetup host(rig, "Word=full\r\nFullLoadDelayMs=0\r\n");
    ASSERT_NE(ShowFirst(rig, host, L"first.dotm"), 0u) << ToUtf8(host.LogText());

    ::PostMessageW(OverlayWindow(L"first.dotm"), kStandinHideSelf, 0, 0);
    const std::wstring collectionWaits = L"Documents release waits";
    ASSERT_TRUE(WaitUntil([&] { return rig.JournalHas(collectionWaits); }, 20000))
        << "the host never let go of Word's collection\n"
        << ToUtf8(host.LogText());
    ASSERT_EQ(host.Next(rig.pane(), rig.MakeFile(L"second.dotm")), 0);

    // Whatever Word the second file is shown in stays up to show it.
    ASSERT_TRUE(WaitUntil([&] { return Occurrences(host.LogText(), L"  LoadWordFullSta SUCCESS") == 2; }, 30000))
        << ToUtf8(host.LogText());
    PumpMessages(4000);  // the first Word's release has come back by now
    const HWND shown = OverlayWindow(L"second.dotm");
    EXPECT_TRUE(shown && ::IsWindowVisible(shown)) << "second.dotm is not on the pane\n" << ToUtf8(host.LogText());
    unsigned long showing = 0;
    for (const JournalLine& line : rig.Journal())
        if (line.text.rfind(L"Documents.Open call", 0) == 0 && line.text.find(L"second.dotm") != std::wstring::npos)
            showing = line.pid;
    ASSERT_NE(showing, 0u);
    const std::vector<std::wstring> texts = rig.TextsOf(showing);
    const auto open = std::find_if(texts.begin(), texts.end(), [](const std::wstring& text) {
        return text.rfind(L"Documents.Open call", 0) == 0 && text.find(L"second.dotm") != std::wstring::npos;
    });
    EXPECT_EQ(std::find(open, texts.end(), L"Application.Quit call"), texts.end())
        << "the Word that shows second.dotm was quit";
}

}  // namespace

namespace {

// The file manager's copy command (lc_copy).
constexpr int kCopyCommand = 1;

// Where Word stops answering, and when.
struct HangPoint {
    const char* name;
    const wchar_t* behaviour;  // of the stand-in
    const wchar_t* hangs;      // the journal's line once it hangs
    bool whileLoading;         // in the first file's load; else while Word is let go for the next file
    // A command of the file manager's sent while Word shows the first file,
    // where Word hangs; none: Word hangs as the host lets it go.
    enum class Command { None, Copy, Find } command = Command::None;
};

void PrintTo(const HangPoint& c, std::ostream* out) { *out << c.name; }

class FullOfficeHungAtACall : public ::testing::TestWithParam<HangPoint> {};

// Word answers Open but then stops answering (40 s) at one of the other
// calls the host makes. The pane must be answered within OfficeCallMs (2 s
// here) plus a margin, the next file (another type, shown as a panel) too,
// and CLOSE must end the host by itself, not through the plug-in's forced end.
TEST_P(FullOfficeHungAtACall, NeitherTheNextFileNorCloseWaitsForIt) {
    const HangPoint& c = GetParam();
    FullRig rig(c.behaviour);
    ScopedRegistry otherType(HKEY_CLASSES_ROOT);
    otherType.SetDefault(L".fvother\\shellex\\{8895b1c6-b41f-4c1c-a562-0d564250836f}",
                         L"{6B1D3A51-52C4-4C57-9E11-3F0C2A7D51FF}");
    HostSetup host(rig,
                   "Word=full\r\nFullLoadDelayMs=0\r\n[Timeouts]\r\nOfficeCallMs=2000\r\n"
                   "[Speed]\r\nKeepOfficeSeconds=0\r\n");
    ASSERT_TRUE(host.ok());
    const auto panels = [&] { return Occurrences(host.LogText(), L"ShowFallbackSta: displayed fallback UI"); };
    const auto hung = [&] { return rig.JournalHas(c.hangs); };
    ASSERT_TRUE(host.Load(rig.pane(), rig.MakeFile(L"first.dotm")));
    if (c.whileLoading) {
        ASSERT_TRUE(WaitUntil(hung, 30000)) << ToUtf8(host.LogText());
        // The same panel as after a hung Open.
        EXPECT_TRUE(WaitUntil(
            [&] { return host.LogText().find(L"displayed fallback UI (hr=0x8001011F)") != std::wstring::npos; },
            12000))
            << "the load waited for the hung Word\n"
            << ToUtf8(host.LogText());
    } else {
        ASSERT_NE(AwaitShown(host, L"first.dotm"), 0u) << ToUtf8(host.LogText());
    }
    if (c.command == HangPoint::Command::Copy) host.Send(kCopyCommand, 0);
    if (c.command == HangPoint::Command::Find) host.Search(L"needle", 0);
    if (c.command != HangPoint::Command::None) {
        ASSERT_TRUE(WaitUntil(hung, 30000)) << ToUtf8(host.LogText());
    }
    const std::size_t before = panels();
    ASSERT_EQ(host.Next(rig.pane(), rig.MakeFile(L"other.fvother")), 0);
    if (!c.whileLoading && c.command == HangPoint::Command::None) {
        ASSERT_TRUE(WaitUntil(hung, 30000)) << ToUtf8(host.LogText());
    }
    EXPECT_TRUE(WaitUntil([&] { return panels() > before; }, 12000)) << "the next file waited for the hung Word\n"
                                                                      << ToUtf8(host.LogText());

    const unsigned long hostPid = HostPid(host);
    ASSERT_NE(hostPid, 0u);
    const UniqueHandle process(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, hostPid));
    ASSERT_TRUE(process);
    host.Close();
    ASSERT_EQ(::WaitForSingleObject(process.get(), 15000), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(::GetExitCodeProcess(process.get(), &code));
    EXPECT_NE(code, 1u) << "the plug-in had to end the host\n" << ToUtf8(host.LogText());
    EXPECT_NE(host.LogText().find(L"WM_HOST_CLOSE"), std::wstring::npos) << ToUtf8(host.LogText());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FullOfficeHungAtACall,
    ::testing::Values(HangPoint{"Visible", L"hang-at-Visible=40000", L"hangs at Visible for 40000 ms", true},
                      HangPoint{"Protect", L"hang-at-Protect=40000", L"hangs at Protect for 40000 ms", true},
                      HangPoint{"Quit", L"hang-at-Quit=40000", L"hangs at Quit for 40000 ms", false},
                      HangPoint{"DocumentsCount", L"hang-after-close=40000",
                                L"hangs at the call after Close for 40000 ms", false},
                      HangPoint{"CopyCommand", L"hang-at-Copy=40000", L"hangs at Copy for 40000 ms", false,
                                HangPoint::Command::Copy},
                      HangPoint{"FindCommand", L"hang-at-Find=40000", L"hangs at Find for 40000 ms", false,
                                HangPoint::Command::Find}),
    [](const ::testing::TestParamInfo<HangPoint>& info) { return std::string(info.param.name); });

}  // namespace
