// Full mode end to end in one process: the host's automation and overlay code
// against the Office stand-ins, with a file manager window played by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/base/messages.h"
#include "host/base/office_app.h"
#include "host/base/session.h"
#include "host/base/status_label.h"
#include "host/full/full_state.h"
#include "host/full/office.h"
#include "host/full/office_window.h"
#include "host/full/overlay.h"
#include "host/full/overlay_internal.h"
#include "host/orchestration/load_orchestration.h"
#include "host/orchestration/load_views.h"
#include "tests/full/support/full_rig.h"
#include "tests/win/support/bench_driver.h"
#include "tests/win/support/test_support.h"

using namespace folvane;
using namespace folvane::test;

namespace {

// Gives "0x" and eight upper-case digits, padded with zeros: 5 becomes 0x00000005. An unsigned
// long has 32 bits on Windows, so the text is at most ten characters and the terminator fits in
// the buffer. The padding matters because the result is compared with whole log lines.
std::wstring Hex(unsigned long value) {
    wchar_t buffer[16];
    swprintf(buffer, 16, L"0x%08lX", value);
    return buffer;
}

// The digits after "0x" are laid out by the C runtime's %p, whose case and padding differ between
// runtimes. The tests put this text into log lines that are compared as a whole, so it has to stay
// formatted the way the host's log formats a pointer.
std::wstring Ptr(const void* p) {
    wchar_t buffer[32];
    swprintf(buffer, 32, L"0x%p", p);
    return buffer;
}

// Left, top, right, bottom with commas and no spaces: a 600 x 400 pane at (10, 20) gives
// "(10,20,610,420)". The tracking tests look for this exact text in the host's log, so changing
// the layout here breaks them as well as the failure messages.
std::wstring RectText(const RECT& r) {
    return L"(" + std::to_wstring(r.left) + L"," + std::to_wstring(r.top) + L"," + std::to_wstring(r.right) + L"," +
           std::to_wstring(r.bottom) + L")";
}

// Compares whole lines, leading spaces included. A log line that carries more text after the
// expected part is not found; where the tail varies, the tests ask the rig for lines starting with
// a prefix instead.
bool Contains(const std::vector<std::wstring>& lines, const std::wstring& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool EqualRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A process that cannot be opened counts as not in the job, so a false result alone does not prove
// that it is alive outside it. IsProcessInJob given a null job asks about any job at all, so this
// has to be called while officeJob is still held, before a test resets it.
bool InJob(unsigned long pid) {
    UniqueHandle process(::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid));
    BOOL inJob = FALSE;
    return process && ::IsProcessInJob(process.get(), FullModeState().officeJob.get(), &inJob) && inJob;
}

HWND OverlayOf(OfficeApp app) { return FullModeState().Office(app)->overlayWindow; }

// The y coordinate a parked overlay is expected at. The virtual screen spans all monitors and may
// start above zero: with top -200 and height 1280 it ends at 1080, and the parked window starts
// kOverlayParkGap below that.
int ParkedTop() {
    return ::GetSystemMetrics(SM_YVIRTUALSCREEN) + ::GetSystemMetrics(SM_CYVIRTUALSCREEN) + kOverlayParkGap;
}

// The system dpi this run was started at (see run_at_dpi.sh).
int ExpectedDpi() {
    wchar_t value[16] = {};
    const DWORD n = ::GetEnvironmentVariableW(L"FOLVANE_EXPECT_DPI", value, 16);
    // GetEnvironmentVariableW returns 0 for an unset variable and the needed size for a value that
    // does not fit, so both ends of the range are checked before the buffer is read. Text that is
    // no number becomes 0, which the Excel test then rejects because its table has no such dpi.
    return n > 0 && n < 16 ? _wtoi(value) : 96;
}

}  // namespace

TEST(FullWord, OpensReadOnlyAndInstallsTheOverlayOverThePane) {
    FullRig rig;
    const std::wstring path = rig.MakeFile(L"Quarterly report.docx");
    ASSERT_EQ(LoadOfficeFullSta(OfficeApp::Word, path), S_OK);
    HostSession& s = Session();

    // The order is part of the contract. The two settings are read before they are overwritten,
    // macros are disabled before Documents.Open could run any, and the application is hidden until
    // the document is there. The view is set up after that, and Protect comes last, when there is
    // a document to protect.
    const std::vector<std::wstring> expectedCalls = {
        L"CreateInstance",
        L"Application.Hwnd get",  // the window belongs to the process taken for it
        L"Application.DisplayAlerts get",  // as found, to be put back
        L"Application.AutomationSecurity get",
        L"Application.DisplayAlerts put I4(0)",
        L"Application.AutomationSecurity put I4(3)",
        L"Application.Visible put BOOL(0)",
        L"Application.Documents get",
        L"Documents.Open call BSTR(" + path +
            L") BOOL(0) BOOL(-1) BOOL(0) BSTR(FolvaneNoPassword) VT(10) VT(10) "
            L"BSTR(FolvaneNoPassword)",
        L"Application.Visible put BOOL(-1)",
        L"Application.Hwnd get",
        L"Application.ActiveWindow get",
        L"Window.View get",
        L"View.Type put I4(3)",
        L"View.Zoom get",
        L"Zoom.PageFit put I4(2)",
        L"Window.DisplayRulers put BOOL(0)",
        L"Document.Protect call I4(3) BOOL(0) BSTR()",
    };
    // The lists are compared as a whole, so one additional, missing or moved call fails the test.
    // A new call in the Word load has to be added above at its exact place.
    EXPECT_EQ(rig.Calls(L"Word"), expectedCalls);

    const HWND ov = OverlayOf(OfficeApp::Word);
    ASSERT_TRUE(::IsWindow(ov));
    EXPECT_TRUE(FullModeState().word.overlayInstalled);
    EXPECT_TRUE(FullModeState().word.document);
    wchar_t cls[64] = {};
    ::GetClassNameW(ov, cls, 64);
    EXPECT_STREQ(cls, L"OpusApp");
    const LONG_PTR style = ::GetWindowLongPtrW(ov, GWL_STYLE);
    const LONG_PTR exStyle = ::GetWindowLongPtrW(ov, GWL_EXSTYLE);
    EXPECT_TRUE(style & WS_POPUP);
    EXPECT_TRUE(style & WS_VISIBLE);
    // The mask is tested in one go: a single remaining bit fails the check. WS_CAPTION is itself
    // WS_BORDER and WS_DLGFRAME together, so a leftover thin border is caught too.
    EXPECT_FALSE(style & (WS_CAPTION | WS_THICKFRAME | WS_SYSMENU));
    EXPECT_TRUE(exStyle & WS_EX_TOOLWINDOW);
    EXPECT_TRUE(exStyle & WS_EX_TOPMOST);
    EXPECT_FALSE(exStyle & WS_EX_APPWINDOW);
    RECT ovr{};
    ::GetWindowRect(ov, &ovr);
    const RECT pane = rig.PaneRect();
    EXPECT_TRUE(EqualRect(ovr, pane)) << RectText(ovr) << " vs " << RectText(pane);

    // The region: the pane cut to the file manager's client area, with a hole
    // where the mode button lies.
    UniqueRegion region(::CreateRectRgn(0, 0, 0, 0));
    // GetWindowRgn copies into a region that has to exist already, hence the empty one made above.
    // ERROR would mean that the window has no region at all. The copy is in coordinates relative
    // to the window's top left corner, so the checks below subtract the pane's left and top.
    ASSERT_NE(::GetWindowRgn(ov, region.get()), ERROR);
    RECT visible{};
    const RECT client = rig.ClientRectOnScreen();
    ASSERT_TRUE(::IntersectRect(&visible, &client, &pane));
    // Were the pane wholly inside the client area, the clipped rectangle would equal the pane and
    // the region checks would pass without any clipping having taken place.
    ASSERT_LT(visible.right, pane.right) << "the rig's pane should run past the client area";
    RECT box{};
    ::GetRgnBox(region.get(), &box);
    // With a pane of (100,100,700,500) and a client area ending at x = 650 and below y = 500, the
    // visible part is 550 x 400, and the region's box has to be (0,0,550,400). The hole for the
    // button does not change the box, since it does not reach the outline's extremes.
    EXPECT_TRUE(EqualRect(box, RECT{0, 0, visible.right - pane.left, visible.bottom - pane.top})) << RectText(box);
    RECT button{};
    ::GetWindowRect(rig.modeButton(), &button);
    // Three probes: just inside the button's top left corner lies in the hole, just past its
    // bottom right corner is overlay again, and a point right of the client area's edge is cut
    // away. The second probe keeps an oversized hole from passing.
    EXPECT_FALSE(::PtInRegion(region.get(), button.left - pane.left + 5, button.top - pane.top + 5));
    EXPECT_TRUE(::PtInRegion(region.get(), button.right - pane.left + 5, button.bottom - pane.top + 5));
    EXPECT_FALSE(::PtInRegion(region.get(), visible.right - pane.left + 5, 50));

    const unsigned long pid = WindowPid(ov);
    EXPECT_TRUE(InJob(pid));
    EXPECT_FALSE(s.statusLabel) << "the loading label is gone after success";

    // The process the activation started is known, and in the job, before
    // anything is sent to it.
    const std::vector<std::wstring> expectedLog = {
        L"LoadWordFullSta: path='" + path + L"'",
        L"  CLSIDFromProgID(Word.Application) -> 0x00000000",
        L"  CoCreateInstance(Word.Application) -> 0x00000000",
        L"  Word process started by the host: pid=" + std::to_wstring(pid),
        L"  AssignProcessToJobObject(pid=" + std::to_wstring(pid) + L") -> OK (err=0)",
        L"  Word.AutomationSecurity=ForceDisable -> 0x00000000",
        L"  Documents.Open -> 0x00000000 vt=9",
    };
    const auto log = rig.LogLines();
    // Stops the test before the iterator arithmetic below, which would run past the end of a log
    // shorter than the expected opening lines.
    ASSERT_GE(log.size(), expectedLog.size());
    EXPECT_EQ(std::vector<std::wstring>(log.begin(), log.begin() + expectedLog.size()), expectedLog);
    EXPECT_TRUE(Contains(log, L"  ShowOfficeOverlaySta: overlay installed hwnd=" + Ptr(ov) + L" app=1"));
    // The view is set up before the window is on the pane, so that nothing
    // is left to wait on once the document shows.
    const std::vector<std::wstring> view = {
        L"  View.Type = wdPrintView -> 0x00000000",
        L"  Zoom.PageFit = wdPageFitBestFit -> 0x00000000",
        L"  DisplayRulers = false -> 0x00000000",
        L"  Document.Protect(wdAllowOnlyReading) -> 0x00000000",
    };
    // std::search wants the four lines as one unbroken block, so a log line added between two view
    // settings fails this even when their order is right.
    const auto viewAt = std::search(log.begin(), log.end(), view.begin(), view.end());
    ASSERT_NE(viewAt, log.end());
    const auto installedAt =
        std::find(log.begin(), log.end(), L"  ShowOfficeOverlaySta: overlay installed hwnd=" + Ptr(ov) + L" app=1");
    // Both iterators point into the same vector, so this compares positions in the log. If the
    // installed line were missing, installedAt would be the end and the comparison would pass; the
    // earlier check that the log contains that line rules this out.
    EXPECT_LT(viewAt, installedAt);
    EXPECT_EQ(log.back(), L"  LoadWordFullSta SUCCESS");
    EXPECT_TRUE(rig.LogLinesStartingWith(L"  overlay REVEAL").empty()) << "installing is not a reveal";
    EXPECT_EQ(rig.LogLinesStartingWith(L"  TrackOfficeOverlay: show=1 ").size(), 1u);
}

// Runs two loads in one rig and looks at the second alone by cutting off the calls made before it.
// Reuse shows in three places: one process, the same window handle, and no second installation in
// the log.
TEST(FullWord, SecondFileReusesTheInstance) {
    FullRig rig;
    const std::wstring first = rig.MakeFile(L"first.docx");
    const std::wstring second = rig.MakeFile(L"second.docx");
    ASSERT_EQ(LoadOfficeFullSta(OfficeApp::Word, first), S_OK);
    const HWND ov = OverlayOf(OfficeApp::Word);
    // The journal keeps growing over both loads. Its size at this point marks where the second
    // load's calls begin.
    const std::size_t before = rig.Calls(L"Word").size();
    ASSERT_EQ(LoadOfficeFullSta(OfficeApp::Word, second), S_OK);

    EXPECT_EQ(rig.Pids(L"Word").size(), 1u) << "no second process";
    const auto calls = rig.Calls(L"Word");
    const std::vector<std::wstring> again(calls.begin() + static_cast<long>(before), calls.end());
    // No CreateInstance, no reading or writing of the application-wide settings and no hiding:
    // those were done for the first document and still hold. The old document is closed without
    // saving before the next is opened, and the view and protection are set again since they
    // belong to the document's window.
    const std::vector<std::wstring> expected = {
        L"Document.Close call I4(0)",
        // The collection of the first document's Open serves the second.
        L"Documents.Open call BSTR(" + second +
            L") BOOL(0) BOOL(-1) BOOL(0) BSTR(FolvaneNoPassword) VT(10) VT(10) "
            L"BSTR(FolvaneNoPassword)",
        L"Application.Visible put BOOL(-1)",
        L"Application.Hwnd get",
        L"Application.ActiveWindow get",
        L"Window.View get",
        L"View.Type put I4(3)",
        L"View.Zoom get",
        L"Zoom.PageFit put I4(2)",
        L"Window.DisplayRulers put BOOL(0)",
        L"Document.Protect call I4(3) BOOL(0) BSTR()",
    };
    EXPECT_EQ(again, expected);
    EXPECT_EQ(OverlayOf(OfficeApp::Word), ov);
    EXPECT_TRUE(FullModeState().word.overlayInstalled);
    RECT ovr{};
    ::GetWindowRect(ov, &ovr);
    EXPECT_TRUE(EqualRect(ovr, rig.PaneRect()));
    EXPECT_EQ(rig.LogLinesStartingWith(L"  CoCreateInstance").size(), 1u);
    // The same window shows the next document: it stays on the pane, never
    // hidden nor installed a second time.
    EXPECT_EQ(rig.LogLinesStartingWith(L"  ShowOfficeOverlaySta: overlay installed").size(), 1u);
    EXPECT_EQ(rig.LogLinesStartingWith(L"  ShowOfficeOverlaySta: overlay kept hwnd=").size(), 1u);
}

// What the Open thread keeps of an application goes with it: the next
// instance is asked for its own collection, never handed the old one's.
TEST(FullWord, ANewInstanceIsAskedForItsOwnCollection) {
    // Both loads run in one host process, with a full shutdown between them. The second load
    // therefore starts a new Word while whatever the first left behind in the host would still be
    // there to be misused.
    FullRig rig;
    ASSERT_EQ(LoadOfficeFullSta(OfficeApp::Word, rig.MakeFile(L"first.docx")), S_OK);
    ShutdownOfficeAppSta(OfficeApp::Word, true);
    ASSERT_EQ(LoadOfficeFullSta(OfficeApp::Word, rig.MakeFile(L"second.docx")), S_OK);
    const std::vector<unsigned long> pids = rig.Pids(L"Word");
    ASSERT_EQ(pids.size(), 2u);
    std::vector<std::wstring> secondCalls;
    // The rig's call list for Word mixes the lines of both processes, and the first one's
    // "Documents get" would satisfy the check. Filtering by the second pid makes sure that the new
    // instance was the one asked.
    for (const JournalLine& line : rig.Journal())
        if (line.pid == pids[1]) secondCalls.push_back(line.text);
    EXPECT_TRUE(Contains(secondCalls, L"Application.Documents get"));
}

// Here closing the first document destroys the overlay's window in the middle of a load. The host
// has to find the new window in the same process and install it afresh, hence two installations
// and no "kept" line, where the plain reuse test has one of each.
TEST(FullWord, ReuseWhenTheWindowGoesWithItsDocument) {
    FullRig rig(L"window-with-document");
    const std::wstring first = rig.MakeFile(L"first.docx");
    const std::wstring second = rig.MakeFile(L"second.docx");
    ASSERT_EQ(LoadOfficeFullSta(OfficeApp::Word, first), S_OK);
    const HWND old = OverlayOf(OfficeApp::Word);
    ASSERT_EQ(LoadOfficeFullSta(OfficeApp::Word, second), S_OK);
    const HWND now = OverlayOf(OfficeApp::Word);
    EXPECT_EQ(rig.Pids(L"Word").size(), 1u) << "no second process";
    EXPECT_FALSE(::IsWindow(old)) << "the first document took its window along";
    ASSERT_TRUE(::IsWindow(now));
    EXPECT_TRUE(FullModeState().word.overlayInstalled);
    EXPECT_TRUE(FullModeState().word.application);
    // A pass right after the load would still find the old window gone if the host had held on to
    // its handle, and would report the application as closed by the user. The new handle has to be
    // in place by now.
    TrackOfficeOverlaySta();
    EXPECT_TRUE(rig.LogLinesStartingWith(L"  TrackOfficeOverlay: Word closed by user").empty());
    EXPECT_FALSE(Session().statusLabel);
    EXPECT_EQ(rig.LogLinesStartingWith(L"  ShowOfficeOverlaySta: overlay installed").size(), 2u);
    EXPECT_TRUE(rig.LogLinesStartingWith(L"  ShowOfficeOverlaySta: overlay kept").empty());
}

struct WordRunsCase {
    const char* name;
    const wchar_t* behaviour;
};

// Holds no state. The rig needs the case's behaviour in its constructor, so the test body makes it
// rather than the fixture, and it is gone again when the body ends.
class FullWordRuns : public ::testing::TestWithParam<WordRunsCase> {};

// Word started as the COM launcher starts it on Windows (not the host's
// child), or with a window per document as real Word has: two documents in
// a row show in the host's one instance, which ends when the host is done.
TEST_P(FullWordRuns, ShowsDocumentsInItsOwnInstanceAndEndsIt) {
    FullRig rig(GetParam().behaviour);
    ASSERT_EQ(LoadOfficeFullSta(OfficeApp::Word, rig.MakeFile(L"first.docx")), S_OK);
    ASSERT_EQ(LoadOfficeFullSta(OfficeApp::Word, rig.MakeFile(L"second.docx")), S_OK);
    const std::vector<unsigned long> pids = rig.Pids(L"Word");
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_EQ(FullModeState().word.serverProcessId, pids.front());
    const HWND ov = OverlayOf(OfficeApp::Word);
    EXPECT_EQ(WindowPid(ov), pids.front());
    wchar_t caption[256] = {};
    ::GetWindowTextW(ov, caption, 256);
    // The caption names the second document, so the overlay is not a leftover window of the first
    // one. This matters most with a window per document, where the process is the same but the
    // window is not.
    EXPECT_STREQ(caption, L"second.docx - Word");
    ShutdownOfficeAppSta(OfficeApp::Word, true);
    EXPECT_TRUE(ProcessEnds(pids.front())) << rig.Story(pids.front());
}

INSTANTIATE_TEST_SUITE_P(Cases, FullWordRuns,
                         ::testing::Values(WordRunsCase{"Detached", L"detached"},
                                           WordRunsCase{"WindowPerDocument", L"window-per-document"},
                                           WordRunsCase{"DetachedWindowPerDocument",
                                                        L"detached,window-per-document"}),
                         [](const ::testing::TestParamInfo<WordRunsCase>& info) { return std::string(info.param.name); });

TEST(FullWord, NoTrackingPassWhileADocumentCloses) {
    FullRig rig;
    ASSERT_EQ(LoadOfficeFullSta(OfficeApp::Word, rig.MakeFile(L"closing.docx")), S_OK);
    const HWND overlay = OverlayOf(OfficeApp::Word);
    {
        // What a close that takes the window along looks like to a tick
        // dispatched during the call.
        const OverlayTrackingPaused paused;
        ::PostMessageW(overlay, kStandinDestroySelf, 0, 0);
        // The message is posted to another process and handled there later. Without the wait the
        // pass could run while the window still exists and would have nothing to misread, so the
        // test would pass for the wrong reason.
        ASSERT_TRUE(WaitUntil([&] { return !::IsWindow(overlay); }));
        // The window is gone, yet the pass must change nothing as long as the pausing object
        // lives. Its scope is the braces: when they end, tracking is allowed again and the same
        // call below is expected to act.
        TrackOfficeOverlaySta();
        EXPECT_TRUE(rig.LogLinesStartingWith(L"  TrackOfficeOverlay: Word closed by user").empty());
        EXPECT_TRUE(FullModeState().word.application);
    }
    // Outside a close the same sight is the user's doing.
    TrackOfficeOverlaySta();
    // The log covers the whole test, so exactly one line shows that the second pass reported the
    // closing and the paused one did not.
    EXPECT_EQ(rig.LogLinesStartingWith(L"  TrackOfficeOverlay: Word closed by user").size(), 1u);
}

struct SwitchCase {
    const char* name;
    bool wordWindowGone;  // the user closed Word's window before the Excel file came
};

class FullExcelAfterWord : public ::testing::TestWithParam<SwitchCase> {};

// Opening a workbook while Word holds the pane has to end Word first. Each case leaves Word in
// another state, with its window alive or already destroyed, and the Excel half of the test is the
// same for both.
TEST_P(FullExcelAfterWord, ShutsWordDownFirstAndSizesExcelInPoints) {
    FullRig rig;
    ASSERT_EQ(LoadOfficeFullSta(OfficeApp::Word, rig.MakeFile(L"letter.docx")), S_OK);
    const HWND wordWindow = OverlayOf(OfficeApp::Word);
    const unsigned long wordPid = WindowPid(wordWindow);
    if (GetParam().wordWindowGone) {
        ::PostMessageW(wordWindow, kStandinDestroySelf, 0, 0);
        ASSERT_TRUE(WaitUntil([&] { return !::IsWindow(wordWindow); }));
    }
    const std::wstring book = rig.MakeFile(L"budget.xlsx");
    ASSERT_EQ(LoadOfficeFullSta(OfficeApp::Excel, book), S_OK);

    const auto word = rig.Calls(L"Word");
    EXPECT_TRUE(Contains(word, L"Document.Close call I4(0)"));
    // One comparison covers both cases: with the window alive Quit has to be there, with the
    // window gone it has to be absent. Closing the document is expected in both, and so is the end
    // of the process.
    EXPECT_EQ(Contains(word, L"Application.Quit call"), !GetParam().wordWindowGone);
    EXPECT_FALSE(FullModeState().word.application);
    EXPECT_TRUE(ProcessEnds(wordPid));

    // The 600 x 400 pane in points at the window's dpi: the default test
    // prefix runs at 96; run_at_dpi.sh runs this test again at 144 and says
    // so in the environment.
    struct Points {
        int dpi;
        const wchar_t* width;
        const wchar_t* height;
    };
    // Excel's Width and Height are in points, 72 to the inch, so pixels are multiplied by 72 and
    // divided by the dpi. At 96 dpi 600 x 400 pixels give 450 x 300 points; at 144 dpi they give
    // 300 x 200.
    const Points table[] = {{96, L"Application.Width put R8(450)", L"Application.Height put R8(300)"},
                            {144, L"Application.Width put R8(300)", L"Application.Height put R8(200)"}};
    const int dpi = ExpectedDpi();
    const Points* points = nullptr;
    for (const Points& row : table)
        if (row.dpi == dpi) points = &row;
    // A dpi without a row in the table ends the test here, before the null pointer is used. To run
    // at another dpi, add a row with its own worked-out points.
    ASSERT_NE(points, nullptr) << dpi;
    // The table holds for one window size and one dpi. These checks confirm that the window really
    // has the dpi the environment promised and a client area of 600 x 400, so that a wrong setup
    // is not mistaken for a wrong conversion.
    ASSERT_EQ(::GetDpiForWindow(rig.render()), static_cast<UINT>(dpi));
    RECT client{};
    ::GetClientRect(rig.render(), &client);
    ASSERT_EQ(client.right, 600);
    ASSERT_EQ(client.bottom, 400);
    const std::wstring width = points->width;
    const std::wstring height = points->height;
    // Compared with Word, the size is set here, after hiding and before the workbook is opened,
    // and DisplayAlerts takes a boolean instead of a number. As in the Word test, the whole list
    // has to match in order.
    const std::vector<std::wstring> expected = {
        L"CreateInstance",
        L"Application.Hwnd get",  // the window belongs to the process taken for it
        L"Application.DisplayAlerts get",  // as found, to be put back
        L"Application.AutomationSecurity get",
        L"Application.DisplayAlerts put BOOL(0)",
        L"Application.AutomationSecurity put I4(3)",
        L"Application.Visible put BOOL(0)",
        width,
        height,
        L"Application.Workbooks get",
        L"Workbooks.Open call BSTR(" + book +
            L") I4(0) BOOL(-1) VT(10) BSTR(FolvaneNoPassword) "
            L"BSTR(FolvaneNoPassword)",
        L"Application.Visible put BOOL(-1)",
        L"Application.Hwnd get",
        L"Application.ActiveWindow get",
        L"Window.Zoom put I4(100)",
    };
    EXPECT_EQ(rig.Calls(L"Excel"), expected);
    const auto log = rig.LogLines();
    EXPECT_TRUE(Contains(log, L"  Excel.AutomationSecurity=ForceDisable -> 0x00000000"));
    EXPECT_TRUE(Contains(log, L"  Workbooks.Open -> 0x00000000 vt=9"));
    EXPECT_TRUE(Contains(log, L"  Excel ActiveWindow.Zoom = 100 -> 0x00000000"));
    EXPECT_TRUE(Contains(log, L"  LoadExcelFullSta SUCCESS"));
    EXPECT_TRUE(InJob(WindowPid(OverlayOf(OfficeApp::Excel))));
}

INSTANTIATE_TEST_SUITE_P(Cases, FullExcelAfterWord,
                         ::testing::Values(SwitchCase{"WordWindowAlive", false}, SwitchCase{"WordWindowGone", true}),
                         [](const ::testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.name); });

// A PowerPoint started outside the host is already running when the load comes. The host may open
// and close its own presentation in it, but must leave its settings, its life and its job
// membership alone. The test follows the instance through two loads and a shutdown.
TEST(FullPowerPoint, SharedInstanceIsNeverQuitNorPutInTheJob) {
    FullRig rig;
    ManualStandin running(L"powerpoint");
    ASSERT_TRUE(WaitUntil([] { return FindOfficeTopLevelWindow(L"PPTFrameClass", nullptr) != nullptr; }));
    const unsigned long sharedPid = WindowPid(FindOfficeTopLevelWindow(L"PPTFrameClass", nullptr));
    const std::wstring deck = rig.MakeFile(L"deck.pptx");
    ASSERT_EQ(LoadOfficeFullSta(OfficeApp::PowerPoint, deck), S_OK);
    EXPECT_TRUE(FullModeState().powerPoint.shared);
    EXPECT_TRUE(Contains(rig.LogLines(),
                         L"  PowerPoint pre-existing instance: yes (shared \u2014 will not Quit or assign to job)"));
    // Comparing the whole list of pids proves two things at once: the load started no second
    // process, and the one that answered is the instance that was there before.
    EXPECT_EQ(rig.Pids(L"PowerPoint"), std::vector<unsigned long>{sharedPid}) << "connected to the running one";
    EXPECT_FALSE(InJob(sharedPid));
    EXPECT_TRUE(rig.LogLinesStartingWith(L"  AssignProcessToJobObject").empty());
    // Its application-wide settings are the person's: none is changed.
    const std::vector<std::wstring> expected = {
        L"CreateInstance",
        L"Application.Presentations get",
        L"Presentations.Open call BSTR(" + deck + L") I4(-1) I4(0) I4(-1)",
        L"Application.HWND get",
        L"Application.ActiveWindow get",
        L"Window.View get",
        L"View.ZoomToFit put I4(-1)",
    };
    EXPECT_EQ(rig.Calls(L"PowerPoint"), expected);

    // Somebody else's window is given back before the next Open, never kept
    // on the pane through it.
    ASSERT_EQ(LoadOfficeFullSta(OfficeApp::PowerPoint, rig.MakeFile(L"next.pptx")), S_OK);
    EXPECT_TRUE(rig.LogLinesStartingWith(L"  ShowOfficeOverlaySta: overlay kept").empty());
    EXPECT_EQ(rig.LogLinesStartingWith(L"  ShowOfficeOverlaySta: overlay installed").size(), 2u);

    ShutdownOfficeAppSta(OfficeApp::PowerPoint, true);
    const auto calls = rig.Calls(L"PowerPoint");
    // PowerPoint's Close has no argument for discarding changes, so the presentation is marked as
    // saved to keep the close from asking. These checks show that both calls were made, not their
    // order.
    EXPECT_TRUE(Contains(calls, L"Presentation.Saved put BOOL(-1)"));
    EXPECT_TRUE(Contains(calls, L"Presentation.Close call"));
    EXPECT_FALSE(Contains(calls, L"Application.Quit call"));
    EXPECT_FALSE(FullModeState().powerPoint.application);
    // The flag goes back together with the application reference. If it stayed set, a later
    // instance started by the host itself would be treated as somebody else's and not be quit.
    EXPECT_FALSE(FullModeState().powerPoint.shared);
    EXPECT_TRUE(ProcessAlive(sharedPid));
}

// The counterpart of the shared case: with no PowerPoint running beforehand, the host owns the one
// it starts, puts it in its job and quits it.
TEST(FullPowerPoint, OwnInstanceIsInTheJobAndQuitOnShutdown) {
    FullRig rig;
    // A PowerPoint window left over from elsewhere would turn this into the shared case, so the
    // test stops at once if there is one.
    ASSERT_EQ(FindOfficeTopLevelWindow(L"PPTFrameClass", nullptr), nullptr);
    ASSERT_EQ(LoadOfficeFullSta(OfficeApp::PowerPoint, rig.MakeFile(L"talk.pptx")), S_OK);
    EXPECT_FALSE(FullModeState().powerPoint.shared);
    EXPECT_TRUE(Contains(rig.LogLines(), L"  PowerPoint pre-existing instance: no (new process)"));
    const unsigned long pid = WindowPid(OverlayOf(OfficeApp::PowerPoint));
    EXPECT_TRUE(InJob(pid));
    EXPECT_TRUE(Contains(rig.LogLines(), L"  LoadPowerPointFullSta SUCCESS"));
    ShutdownOfficeAppSta(OfficeApp::PowerPoint, true);
    EXPECT_TRUE(Contains(rig.Calls(L"PowerPoint"), L"Application.Quit call"));
    EXPECT_TRUE(ProcessEnds(pid));
}

// Journal lines of one process that are calls into it (not its own life).
std::vector<std::wstring> CallsOf(const FullRig& rig, unsigned long pid) {
    std::vector<std::wstring> calls;
    for (const JournalLine& line : rig.Journal()) {
        if (line.pid != pid) continue;
        // rfind with position 0 can match at the very start and nowhere else, which makes it a
        // test for a prefix. The comparison is case-sensitive: "window " drops the process's own
        // notes but keeps calls such as "Window.View get".
        if (line.text.rfind(L"start ", 0) == 0 || line.text.rfind(L"window ", 0) == 0) continue;
        calls.push_back(line.text);
    }
    return calls;
}

// Describes two processes of the same application: the person's, through its argument, class and
// caption, and the host's, through the behaviour and the file it opens. The log line is a prefix,
// since it is followed by a handle or pid that changes from run to run.
struct OtherWindowCase {
    const char* name;
    OfficeApp app;
    const wchar_t* arg;  // the stand-in's name for the application
    const wchar_t* windowClass;
    const wchar_t* behaviour;
    const wchar_t* file;
    // "data.docx - Word" holds "a.docx" from its fourth character on, and "budget.xlsx - Excel"
    // holds "t.xlsx" from its sixth. A caption search that did not also look at the process would
    // therefore pick this window.
    const wchar_t* otherCaption;  // holds the file's name, as a substring
    const wchar_t* logLine;       // how the host's own window was found
    // The application reports another process's window as its own: the
    // process the host took for it cannot be shown to be its server, and
    // full mode is refused.
    bool refused = false;
};

class FullOtherProcess : public ::testing::TestWithParam<OtherWindowCase> {};

// Somebody's own instance shows a window of the same class whose title holds
// the file's name: the host takes the window of the process it started and
// never touches the other one, which outlives the host's job.
TEST_P(FullOtherProcess, OnlyTheStartedProcessesWindowIsTaken) {
    const OtherWindowCase& c = GetParam();
    FullRig rig(c.behaviour);
    ManualStandin person(c.arg, std::wstring(L"/caption \"") + c.otherCaption + L"\"");
    const HWND other = person.AwaitWindow(c.windowClass);
    ASSERT_TRUE(other) << "the person's window never showed";
    // Every later comparison of the person's window is made against this copy, so it has to be
    // taken before the host does anything.
    const WindowLook before = WindowLook::Of(other);
    if (c.refused) {
        EXPECT_EQ(LoadOfficeFullSta(c.app, rig.MakeFile(c.file)), E_FAIL);
        EXPECT_EQ(rig.LogLinesStartingWith(c.logLine).size(), 1u) << ToUtf8(c.logLine);
        EXPECT_FALSE(InJob(person.pid()));
        EXPECT_TRUE(WindowLook::Of(other) == before) << "the person's window was changed";
        EXPECT_TRUE(CallsOf(rig, person.pid()).empty()) << "the person's instance was called";
        // A refused load leaves no server process or overlay to examine, so the checks below do
        // not apply to it.
        return;
    }

    ASSERT_EQ(LoadOfficeFullSta(c.app, rig.MakeFile(c.file)), S_OK);
    const HWND ov = OverlayOf(c.app);
    // Read before the shutdown further down, because the pid is still needed to see that this
    // process ends after the host has let go of it.
    const unsigned long started = FullModeState().Office(c.app)->serverProcessId;
    EXPECT_NE(started, 0u);
    EXPECT_NE(started, person.pid());
    EXPECT_EQ(WindowPid(ov), started);
    EXPECT_FALSE(SameWindow(ov, other));
    EXPECT_TRUE(Contains(rig.LogLines(), L"  " + std::wstring(OfficeAppName(c.app)) +
                                             L" process started by the host: pid=" + std::to_wstring(started)));
    EXPECT_EQ(rig.LogLinesStartingWith(c.logLine).size(), 1u) << ToUtf8(c.logLine);
    EXPECT_TRUE(InJob(started));
    EXPECT_FALSE(InJob(person.pid()));
    EXPECT_TRUE(WindowLook::Of(other) == before) << "the person's window was changed";

    // The host ends: its job takes its own instance, never the person's.
    for (OfficeApp app : kOfficeApps) ShutdownOfficeAppSta(app, true);
    FullModeState().officeJob.reset();
    // By now the process has been through both its shutdown and the closing of the job, and this
    // check does not tell which of them ended it. What counts is that the same two steps left the
    // person's process running, as the next line checks.
    EXPECT_TRUE(ProcessEnds(started));
    EXPECT_TRUE(ProcessAlive(person.pid()));
    EXPECT_TRUE(WindowLook::Of(other) == before) << "the person's window was changed";
    EXPECT_TRUE(CallsOf(rig, person.pid()).empty()) << "the person's instance was called";
}

INSTANTIATE_TEST_SUITE_P(Cases, FullOtherProcess,
                         ::testing::Values(
                             // Office titles a window without the extension when the system hides
                             // known extensions: only the other window's title holds "a.docx".
                             OtherWindowCase{"WordCaptionSearch", OfficeApp::Word, L"word", L"OpusApp",
                                             L"hwnd-fails,title-without-extension", L"a.docx", L"data.docx - Word",
                                             L"  FindOfficeTopLevelWindow(OpusApp 'a.docx') = 0x"},
                             OtherWindowCase{"ExcelCaptionSearch", OfficeApp::Excel, L"excel", L"XLMAIN",
                                             L"hwnd-fails,title-without-extension", L"t.xlsx", L"budget.xlsx - Excel",
                                             L"  FindOfficeTopLevelWindow(XLMAIN 't.xlsx') = 0x"},
                             OtherWindowCase{"WordReportsAnotherProcesssWindow", OfficeApp::Word, L"word", L"OpusApp",
                                             L"hwnd-other-process", L"b.docx", L"b.docx - Word",
                                             L"  Word: its window belongs to pid=", true}),
                         [](const ::testing::TestParamInfo<OtherWindowCase>& info) {
                             return std::string(info.param.name);
                         });

// The activation is answered by an instance that was running already (one
// that serves every client): the host sends it nothing and takes nothing.
TEST(FullOtherProcess, AnInstanceRunningAlreadyIsNeverDriven) {
    FullRig rig(L"hwnd-fails");
    ManualStandin person(L"word", L"/serve /caption \"x.docx - Word\"");
    const HWND other = person.AwaitWindow(L"OpusApp");
    ASSERT_TRUE(other);
    const WindowLook before = WindowLook::Of(other);

    EXPECT_EQ(LoadOfficeFullSta(OfficeApp::Word, rig.MakeFile(L"x.docx")), E_FAIL);
    EXPECT_TRUE(Contains(rig.LogLines(),
                         L"  Word: the activation started no new 'folvane_office_standin.exe' process "
                         L"(an instance that was running already answered) \u2014 full mode refused"));
    EXPECT_FALSE(FullModeState().word.application);
    EXPECT_TRUE(rig.LogLinesStartingWith(L"  AssignProcessToJobObject").empty());
    // Made and let go, nothing else: no setting, no document.
    const std::vector<std::wstring> calls = CallsOf(rig, person.pid());
    // This has to be there, or the loop below could pass on an empty list when the activation had
    // gone somewhere else. Together they say that the instance was created and released and that
    // nothing was called between the two.
    EXPECT_TRUE(Contains(calls, L"CreateInstance"));
    for (const std::wstring& call : calls)
        EXPECT_TRUE(call == L"CreateInstance" || call == L"Application released") << ToUtf8(call);
    for (OfficeApp app : kOfficeApps) ShutdownOfficeAppSta(app, true);
    FullModeState().officeJob.reset();
    EXPECT_TRUE(ProcessAlive(person.pid()));
    EXPECT_TRUE(WindowLook::Of(other) == before) << "the person's window was changed";
}

struct OpenFailureCase {
    const char* name;
    OfficeApp app;
    const wchar_t* behaviour;
    const wchar_t* file;
    // This is what the loader returns, which can differ from the code in the log line. In the case
    // without an object, Open itself reports 0x00000000 with an empty result, vt=0, and the load
    // still has to fail, with E_FAIL.
    HRESULT expected;
    const wchar_t* logLine;
};

class FullOpenFailure : public ::testing::TestWithParam<OpenFailureCase> {};

// Each case breaks the load after the application has started. The failure has to reach the caller
// unchanged, and the shutdown that follows has to clean up a half-finished load: no references, no
// overlay, and no process left behind.
TEST_P(FullOpenFailure, ReturnsTheFailureAndShutdownLeavesNothing) {
    const OpenFailureCase& c = GetParam();
    FullRig rig(c.behaviour);
    const std::wstring path = rig.MakeFile(c.file);
    // A value that no case expects, so that a result never assigned could not pass for the right
    // one.
    HRESULT hr = E_UNEXPECTED;
    switch (c.app) {
        case OfficeApp::Word: hr = LoadOfficeFullSta(OfficeApp::Word, path); break;
        case OfficeApp::Excel: hr = LoadOfficeFullSta(OfficeApp::Excel, path); break;
        default: hr = LoadOfficeFullSta(OfficeApp::PowerPoint, path); break;
    }
    EXPECT_EQ(hr, c.expected);
    EXPECT_TRUE(Contains(rig.LogLines(), c.logLine));
    EXPECT_TRUE(Session().statusLabel) << "the label stays until the caller shows something else";
    // All applications are shut down although each case started one. Shutting down one that holds
    // nothing has to be harmless, because callers do not keep track of which application got how
    // far.
    for (OfficeApp app : kOfficeApps) ShutdownOfficeAppSta(app, true);
    for (OfficeApp app : kOfficeApps) {
        const OfficeSession& o = *FullModeState().Office(app);
        EXPECT_FALSE(o.application);
        EXPECT_FALSE(o.document);
        EXPECT_EQ(o.overlayWindow, nullptr);
        EXPECT_FALSE(o.overlayInstalled);
    }
    const std::wstring name = c.app == OfficeApp::Word ? L"Word" : c.app == OfficeApp::Excel ? L"Excel" : L"PowerPoint";
    EXPECT_TRUE(Contains(rig.Calls(name), L"Application.Quit call"))
        << "the host's instance is quit although its window was never shown";
    // Every reference the host had goes before Quit: a release that comes in
    // while the application ends may keep it from ending.
    const std::vector<std::wstring> all = rig.Calls(name, false);
    // Asks for the fuller list, in which the releases of references are looked for. The search
    // below starts at Quit and runs to the end, so a release before Quit is not seen and one after
    // it fails the test. If Quit were missing it would find nothing, which the check above already
    // covers.
    const auto quit = std::find(all.begin(), all.end(), L"Application.Quit call");
    const std::wstring collection = c.app == OfficeApp::Word    ? L"Documents"
                                    : c.app == OfficeApp::Excel ? L"Workbooks"
                                                                : L"Presentations";
    EXPECT_EQ(std::find(quit, all.end(), collection + L" released"), all.end())
        << "the collection was released after Quit";
    const std::vector<unsigned long> pids = rig.Pids(name);
    // With an empty list the loop below would check nothing and pass.
    ASSERT_FALSE(pids.empty()) << "every case starts the stand-in before it fails";
    for (unsigned long pid : pids) EXPECT_TRUE(ProcessEnds(pid)) << "stand-in left running: " << rig.Story(pid);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FullOpenFailure,
    ::testing::Values(OpenFailureCase{"WordOpenFails", OfficeApp::Word, L"open-fails", L"broken.docx",
                                      STG_E_FILENOTFOUND, L"  Documents.Open -> 0x80030002 vt=0"},
                      OpenFailureCase{"WordOpenGivesNoObject", OfficeApp::Word, L"open-no-object", L"empty.docx",
                                      E_FAIL, L"  Documents.Open -> 0x00000000 vt=0"},
                      OpenFailureCase{"ExcelOpenFails", OfficeApp::Excel, L"open-fails", L"broken.xlsx",
                                      STG_E_FILENOTFOUND, L"  Workbooks.Open -> 0x80030002 vt=0"},
                      OpenFailureCase{"PowerPointOpenFails", OfficeApp::PowerPoint, L"open-fails", L"broken.pptx",
                                      STG_E_FILENOTFOUND, L"  Presentations.Open -> 0x80030002 vt=0"},
                      OpenFailureCase{"WordCollectionFails", OfficeApp::Word, L"collection-fails", L"any.docx", E_FAIL,
                                      L"  get Documents -> 0x80004005 vt=0"}),
    [](const ::testing::TestParamInfo<OpenFailureCase>& info) { return std::string(info.param.name); });

// The file is clean when the load is asked for and gets its mark of the web while the application
// is starting. A check made before the start would miss it, so the host has to look again just
// before it opens the document, for each of the three applications.
TEST(FullLoad, AFileMarkedWhileOfficeStartsIsNeverOpened) {
    struct Case {
        OfficeApp app;
        const wchar_t* name;
        const wchar_t* file;
        const wchar_t* collection;
    };
    const Case cases[] = {{OfficeApp::Word, L"Word", L"late.docx", L"Documents"},
                          {OfficeApp::Excel, L"Excel", L"late.xlsx", L"Workbooks"},
                          {OfficeApp::PowerPoint, L"PowerPoint", L"late.pptx", L"Presentations"}};
    for (const Case& c : cases) {
        // A failure inside the loop would otherwise not say which application it belongs to; the
        // trace adds its number to the message.
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.app));
        // A new rig for every round, so that the journal, the log and the host's state of one
        // application cannot satisfy the checks of the next.
        FullRig rig;
        const std::wstring path = rig.MakeFile(c.file);
        rig.MarkOnStart(path);
        // Through the load orchestration's hand-over to full mode, which is
        // where the mark is read again.
        EXPECT_EQ(Views().LoadFull(c.app, path), E_ACCESSDENIED);
        const std::vector<std::wstring> all = rig.Calls(c.name, false);
        EXPECT_TRUE(Contains(all, L"marked " + path)) << "the stand-in did not play the download";
        // No call may begin with the collection's Open, whatever its arguments, which is why a
        // prefix is compared here and not a whole line.
        for (const std::wstring& call : all)
            EXPECT_NE(call.rfind(std::wstring(c.collection) + L".Open", 0), 0u) << "opened: " << call;
        EXPECT_TRUE(Contains(rig.LogLines(), L"  full mode: MOTW-blocked now (zoneId=3) \u2014 document not opened"));
        EXPECT_TRUE(Contains(rig.LogLines(), L"  " + std::wstring(c.collection) + L".Open suppressed"));
        EXPECT_FALSE(FullModeState().Office(c.app)->document);
        for (OfficeApp app : {OfficeApp::Word, OfficeApp::Excel, OfficeApp::PowerPoint})
            ShutdownOfficeAppSta(app, true);
        const std::vector<unsigned long> pids = rig.Pids(c.name);
        ASSERT_FALSE(pids.empty()) << "the stand-in was started before the mark came";
        for (unsigned long pid : pids) EXPECT_TRUE(ProcessEnds(pid)) << "stand-in left running: " << rig.Story(pid);
    }
}

// The class is missing from the registry, as on a machine without Word. The exact code depends on
// where the lookup fails, so the test accepts any failure but wants the log to show the same code
// that the caller received.
TEST(FullLoad, ClassNotRegisteredIsReturnedAndNothingStored) {
    FullRig rig;
    UnregisterOfficeStandins();
    const HRESULT hr = LoadOfficeFullSta(OfficeApp::Word, rig.MakeFile(L"x.docx"));
    ASSERT_TRUE(RegisterOfficeStandins());
    EXPECT_TRUE(FAILED(hr));
    EXPECT_TRUE(
        Contains(rig.LogLines(), L"  CLSIDFromProgID(Word.Application) -> " + Hex(static_cast<unsigned long>(hr))));
    EXPECT_FALSE(FullModeState().word.application);
}

struct HandleCase {
    const char* name;
    OfficeApp app;
    const wchar_t* behaviour;
    const wchar_t* file;
    std::vector<std::wstring> expectedLog;  // in this order, other lines between allowed
    // Says whether the caption search is expected in the log. It is checked in both directions, so
    // a usable handle that still led to a search fails as well.
    bool searched;
};

class FullHandleProperty : public ::testing::TestWithParam<HandleCase> {};

// A negative I4 handle is sign-extended into the pointer-sized HWND.
#ifdef _WIN64
constexpr const wchar_t* kNegativeHandleOverlay = L"  ShowOfficeOverlaySta: overlay installed hwnd=0xffffffffffff";
#else
// A 32-bit handle has eight digits and the first four are compared. The 64-bit text above has
// twelve: eight from the sign extension and four from the handle itself. A handle extended with
// zeros would not match it.
constexpr const wchar_t* kNegativeHandleOverlay = L"  ShowOfficeOverlaySta: overlay installed hwnd=0xffff";
#endif

TEST_P(FullHandleProperty, FindsTheWindowThroughThePropertyOrTheCaption) {
    const HandleCase& c = GetParam();
    FullRig rig(c.behaviour);
    const std::wstring path = rig.MakeFile(c.file);
    const HRESULT hr = c.app == OfficeApp::Word ? LoadOfficeFullSta(OfficeApp::Word, path)
                                                : LoadOfficeFullSta(OfficeApp::PowerPoint, path);
    ASSERT_EQ(hr, S_OK);
    const HWND ov = OverlayOf(c.app);
    const wchar_t* cls = c.app == OfficeApp::Word ? L"OpusApp" : L"PPTFrameClass";
    // The test looks up the window by class and caption on its own and compares it with the host's
    // choice, so that every way of obtaining the handle has to end at the same window.
    EXPECT_TRUE(SameWindow(ov, FindOfficeTopLevelWindow(cls, c.file)));
    const auto log = rig.LogLines();
    // The position is kept from one expected line to the next, which is what enforces the order.
    // With a log of A, x, B and expected lines A and B, A is found at 0 and the position moves to
    // 1, then B is found at 2. Once a line is missing the position is at the end, and the lines
    // after it are reported as missing too.
    std::size_t at = 0;
    for (const std::wstring& want : c.expectedLog) {
        bool found = false;
        for (; at < log.size() && !found; ++at) {
            // Compares the start of the log line, since the expected texts stop before a handle
            // value. A log line shorter than the expected text does not match.
            if (log[at].compare(0, want.size(), want) == 0) found = true;
        }
        EXPECT_TRUE(found) << "missing in order: " << ToUtf8(want);
        if (!found) {
            for (const std::wstring& line : log) std::printf("%s\n", ToUtf8(line).c_str());
        }
    }
    EXPECT_EQ(rig.LogLinesStartingWith(L"  FindOfficeTopLevelWindow(").empty(), !c.searched);
    // The entry "any" would mean a search by class without a caption, which could pick up some
    // other Word window. It must not be used even when the handle property fails.
    EXPECT_TRUE(rig.LogLinesStartingWith(L"  FindOfficeTopLevelWindow(OpusApp any)").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FullHandleProperty,
    ::testing::Values(
        HandleCase{"PropertyFails",
                   OfficeApp::Word,
                   L"hwnd-fails",
                   L"a.docx",
                   {L"  DispGetHwndProperty(Hwnd): GetProperty -> 0x80004005",
                    L"  FindOfficeTopLevelWindow(OpusApp 'a.docx') = 0x"},
                   true},
        HandleCase{"UnexpectedType",
                   OfficeApp::Word,
                   L"hwnd-bstr",
                   L"b.docx",
                   {L"  DispGetHwndProperty(Hwnd): unexpected VT=8",
                    L"  FindOfficeTopLevelWindow(OpusApp 'b.docx') = 0x"},
                   true},
        HandleCase{"NotAWindow",
                   OfficeApp::Word,
                   L"hwnd-bogus",
                   L"c.docx",
                   {L"  FindOfficeTopLevelWindow(OpusApp 'c.docx') = 0x"},
                   true},
        HandleCase{"NegativeI4", OfficeApp::Word, L"hwnd-negative", L"d.docx", {kNegativeHandleOverlay}, false},
        HandleCase{"I8", OfficeApp::Word, L"hwnd-i8", L"e.docx", {L"  LoadWordFullSta SUCCESS"}, false},
        HandleCase{"PowerPointTriesBothNames",
                   OfficeApp::PowerPoint,
                   L"hwnd-fails",
                   L"f.pptx",
                   {L"  DispGetHwndProperty(HWND): GetProperty -> 0x80004005",
                    L"  DispGetHwndProperty(Hwnd): GetProperty -> 0x80004005",
                    L"  FindOfficeTopLevelWindow(PPTFrameClass 'f.pptx') = 0x"},
                   true}),
    [](const ::testing::TestParamInfo<HandleCase>& info) { return std::string(info.param.name); });

class FullOverlayForeground : public ::testing::TestWithParam<OfficeApp> {};

// Takes the overlay through one full round: another program comes to the front, the overlay is
// moved below the screens and a picture stands in for it, then the file manager returns and the
// overlay is put back. The tracking pass is called directly, so the test does not wait for the
// timer.
TEST_P(FullOverlayForeground, ParkedWithASnapshotWhileElsewhereAndRevealedBack) {
    FullRig rig;
    const OfficeApp app = GetParam();
    const HRESULT hr = app == OfficeApp::Word ? LoadOfficeFullSta(OfficeApp::Word, rig.MakeFile(L"notes.docx"))
                                              : LoadOfficeFullSta(OfficeApp::Excel, rig.MakeFile(L"sheet.xlsx"));
    ASSERT_EQ(hr, S_OK);
    const HWND ov = OverlayOf(app);
    const RECT pane = rig.PaneRect();

    ASSERT_TRUE(::SetForegroundWindow(rig.otherApp()));
    ASSERT_EQ(::GetForegroundWindow(), rig.otherApp());
    TrackOfficeOverlaySta();
    RECT parked{};
    ::GetWindowRect(ov, &parked);
    EXPECT_EQ(parked.left, pane.left);
    // Parking changes the top alone: the left edge and the width stay as on the pane, and the
    // window remains visible and topmost. Coming back is then just a move, without resizing or
    // showing the window again.
    EXPECT_EQ(parked.top, ParkedTop());
    EXPECT_EQ(parked.right - parked.left, pane.right - pane.left) << "parking keeps the size";
    EXPECT_TRUE(::IsWindowVisible(ov));
    EXPECT_TRUE(::GetWindowLongPtrW(ov, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_TRUE(FullModeState().overlay.snapshot) << "the pane shows the last picture";
    EXPECT_EQ(FullModeState().overlay.snapshotSize.cx, pane.right - pane.left);
    EXPECT_EQ(FullModeState().overlay.snapshotSize.cy, pane.bottom - pane.top);
    EXPECT_EQ(rig.LogLinesStartingWith(L"  TrackOfficeOverlay: show=0 ").size(), 1u);
    const HBITMAP snapshot = FullModeState().overlay.snapshot.get();
    TrackOfficeOverlaySta();  // still elsewhere: one snapshot only
    // The same bitmap handle after a second pass means that no new picture was taken. One taken
    // now would show the overlay in its parked place.
    EXPECT_EQ(FullModeState().overlay.snapshot.get(), snapshot);
    EXPECT_EQ(rig.LogLinesStartingWith(L"  TrackOfficeOverlay: show=0 ").size(), 1u);

    // Marks the end of the calls made so far, so that the ones caused by the reveal can be looked
    // at separately.
    const std::size_t callsBefore = rig.Calls(app == OfficeApp::Word ? L"Word" : L"Excel").size();
    ASSERT_TRUE(::SetForegroundWindow(rig.fileManager()));
    TrackOfficeOverlaySta();
    RECT shown{};
    ::GetWindowRect(ov, &shown);
    EXPECT_TRUE(EqualRect(shown, pane)) << RectText(shown);
    const auto reveals = rig.LogLinesStartingWith(L"  overlay REVEAL: rect=" + RectText(pane) + L" prevTop=");
    ASSERT_EQ(reveals.size(), 1u);
    // The twelve last characters are the text " exTopmost=1". The part between it and the prefix,
    // the previous top, depends on the screen and is not compared.
    EXPECT_EQ(reveals[0].substr(reveals[0].size() - 12), L" exTopmost=1");
    // Excel's toggle is made without waiting for it.
    if (app == OfficeApp::Excel) {
        // The two calls can still be on their way when the pass returns. Reading the journal at
        // once could find none or one of them and fail the comparison below.
        EXPECT_TRUE(WaitUntil([&] { return rig.Calls(L"Excel").size() >= callsBefore + 2; }, 5000));
    }
    const auto calls = rig.Calls(app == OfficeApp::Word ? L"Word" : L"Excel");
    const std::vector<std::wstring> after(calls.begin() + static_cast<long>(callsBefore), calls.end());
    if (app == OfficeApp::Excel) {
        // Switching ScreenUpdating off and on makes Excel paint its window again after the move.
        // The exact list also shows that a reveal costs no other call; for Word it has to cost
        // none at all.
        EXPECT_EQ(after, (std::vector<std::wstring>{L"Application.ScreenUpdating put BOOL(0)",
                                                    L"Application.ScreenUpdating put BOOL(-1)"}));
    } else {
        EXPECT_TRUE(after.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Apps, FullOverlayForeground, ::testing::Values(OfficeApp::Word, OfficeApp::Excel),
                         [](const ::testing::TestParamInfo<OfficeApp>& info) {
                             return std::string(info.param == OfficeApp::Word ? "Word" : "Excel");
                         });

// Dark pixels inside the button, away from its edges: the label's glyphs.
int LabelPixels(const test::Screenshot& shot, const RECT& button) {
    // Leaves a margin of four pixels on each side so that the button's border is not counted. For
    // a button of 80 x 24 at the origin that leaves 72 x 16, or 1152 pixels, to look at; the part
    // of it beyond the picture's right or bottom edge is left out.
    int count = 0;
    for (int y = button.top + 4; y < button.bottom - 4 && y < shot.height; ++y)
        for (int x = button.left + 4; x < button.right - 4 && x < shot.width; ++x) {
            const COLORREF c = shot.At(x, y);
            // All three channels have to be dark: a grey of (80,80,80) counts, a strong red of
            // (200,0,0) does not. Coloured parts of a document seen through a wrong hole are
            // therefore less likely to be taken for the label.
            count += GetRValue(c) < 96 && GetGValue(c) < 96 && GetBValue(c) < 96 ? 1 : 0;
        }
    return count;
}

// The region checks elsewhere prove that the hole exists; this one reads the screen to prove that
// the button is actually painted in it after a reveal. The overlay is parked and brought back
// first, since that is when the area has to be drawn again.
TEST(FullOverlay, RevealedOverlayLeavesTheModeButtonsLabelInItsHole) {
    if (!test::UnderWine()) GTEST_SKIP() << "reads the X display";
    FullRig rig;
    ASSERT_EQ(LoadOfficeFullSta(OfficeApp::Excel, rig.MakeFile(L"label.xlsx")), S_OK);
    ASSERT_TRUE(::SetForegroundWindow(rig.otherApp()));
    TrackOfficeOverlaySta();
    ASSERT_TRUE(::SetForegroundWindow(rig.fileManager()));
    TrackOfficeOverlaySta();
    ASSERT_EQ(rig.LogLinesStartingWith(L"  overlay REVEAL: ").size(), 1u);

    RECT button{};
    ::GetWindowRect(rig.modeButton(), &button);
    test::Screenshot shot;
    const TempDir dir;
    // Painting happens some time after the pass, so a new picture is taken until the label shows
    // or the time is up. A failed screenshot counts as not yet. The last good picture is kept
    // outside the lambda for the failure message.
    const auto labelled = [&] {
        test::Screenshot next;
        if (!test::TakeScreenshot(dir / L"reveal.ppm", &next)) return false;
        shot = std::move(next);
        return LabelPixels(shot, button) > 8;
    };
    EXPECT_TRUE(test::PollUntil(labelled, 5000)) << "label pixels: " << LabelPixels(shot, button);
}

// Covers the other reason for parking: the file manager is in front, but its pane is hidden. The
// foreground alone must not decide, or Word would float over a file manager that is showing
// something else.
TEST(FullOverlay, HiddenListerParksTheOverlay) {
    FullRig rig;
    ASSERT_EQ(LoadOfficeFullSta(OfficeApp::Word, rig.MakeFile(L"h.docx")), S_OK);
    ::SetForegroundWindow(rig.fileManager());
    ::ShowWindow(rig.pane(), SW_HIDE);
    TrackOfficeOverlaySta();
    RECT r{};
    ::GetWindowRect(OverlayOf(OfficeApp::Word), &r);
    EXPECT_EQ(r.top, ParkedTop());
    ::ShowWindow(rig.pane(), SW_SHOW);
    TrackOfficeOverlaySta();
    ::GetWindowRect(OverlayOf(OfficeApp::Word), &r);
    EXPECT_TRUE(EqualRect(r, rig.PaneRect()));
}

// Two different causes of a mismatch: the pane moves away under the overlay, or the overlay moves
// away from the pane. One pass has to settle either, and the second is also logged with the place
// where the window was found.
TEST(FullOverlay, FollowsThePaneAndCorrectsDrift) {
    FullRig rig;
    ASSERT_EQ(LoadOfficeFullSta(OfficeApp::Word, rig.MakeFile(L"move.docx")), S_OK);
    const HWND ov = OverlayOf(OfficeApp::Word);
    ::SetForegroundWindow(rig.fileManager());
    rig.MoveFileManager(60, 130);
    TrackOfficeOverlaySta();
    RECT r{};
    ::GetWindowRect(ov, &r);
    EXPECT_TRUE(EqualRect(r, rig.PaneRect())) << RectText(r) << " vs " << RectText(rig.PaneRect());

    // Office (or the user) moves its window: put back on the next tick.
    ::SetWindowPos(ov, nullptr, 10, 10, 200, 150, SWP_NOZORDER | SWP_NOACTIVATE);
    // The rectangle is read back instead of assumed, because the log line carries the place the
    // window really had. The request stands for (10,10,210,160), but the window is free to adjust
    // it.
    RECT moved{};
    ::GetWindowRect(ov, &moved);
    TrackOfficeOverlaySta();
    ::GetWindowRect(ov, &r);
    EXPECT_TRUE(EqualRect(r, rig.PaneRect()));
    EXPECT_EQ(
        rig.LogLinesStartingWith(L"  TrackOfficeOverlay: drift " + RectText(moved) + L" corrected back to pane").size(),
        1u);
}

// A window that does not accept the pane's size would look displaced at every pass. Without a
// limit the host would move it over and over; it has to try once, note the pane it failed for, and
// leave it until that pane changes.
TEST(FullOverlay, WindowThatRefusesThePaneSizeIsTriedOncePerPane) {
    FullRig rig(L"fixed-size");
    ASSERT_EQ(LoadOfficeFullSta(OfficeApp::Word, rig.MakeFile(L"stubborn.docx")), S_OK);
    ::SetForegroundWindow(rig.fileManager());
    TrackOfficeOverlaySta();
    // The second pass sees the same mismatch and has to stay silent, which the count of one line
    // below confirms.
    TrackOfficeOverlaySta();
    const std::wstring refusal = L"  TrackOfficeOverlay: overlay refuses pane rect ";
    auto lines = rig.LogLinesStartingWith(refusal);
    ASSERT_EQ(lines.size(), 1u);
    // Cuts as many characters after the prefix as the pane's own text has and compares those. This
    // shows that the refusal was noted for the current pane, whatever follows in the line.
    EXPECT_EQ(lines[0].substr(refusal.size(), RectText(rig.PaneRect()).size()), RectText(rig.PaneRect()));
    EXPECT_NE(lines[0].find(L"; backing off until the pane changes"), std::wstring::npos);
    // The move gives the pane a new rectangle, so one further attempt is due. The two passes after
    // it show that the limit then applies to the new rectangle as well.
    rig.MoveFileManager(150, 120);
    TrackOfficeOverlaySta();
    TrackOfficeOverlaySta();
    lines = rig.LogLinesStartingWith(refusal);
    ASSERT_EQ(lines.size(), 2u) << "one new attempt for the new pane";
    EXPECT_EQ(lines[1].substr(refusal.size(), RectText(rig.PaneRect()).size()), RectText(rig.PaneRect()));
}

TEST(FullOverlay, HoleFollowsTheModeButton) {
    FullRig rig;
    ASSERT_EQ(LoadOfficeFullSta(OfficeApp::Word, rig.MakeFile(L"hole.docx")), S_OK);
    const HWND ov = OverlayOf(OfficeApp::Word);
    ::SetForegroundWindow(rig.fileManager());
    RECT button{};
    ::GetWindowRect(rig.modeButton(), &button);
    const RECT pane = rig.PaneRect();
    // Three pixels inside the button, turned from screen into window coordinates. The same point
    // is probed in all three states, so a changed answer comes from the region and not from the
    // place looked at.
    const POINT inButton{button.left - pane.left + 3, button.top - pane.top + 3};
    // One region object serves all three readings, since GetWindowRgn replaces what it holds each
    // time.
    UniqueRegion region(::CreateRectRgn(0, 0, 0, 0));
    ::GetWindowRgn(ov, region.get());
    EXPECT_FALSE(::PtInRegion(region.get(), inButton.x, inButton.y));
    ::ShowWindow(rig.modeButton(), SW_HIDE);
    TrackOfficeOverlaySta();
    ::GetWindowRgn(ov, region.get());
    EXPECT_TRUE(::PtInRegion(region.get(), inButton.x, inButton.y)) << "hole filled once the button is hidden";
    ::ShowWindow(rig.modeButton(), SW_SHOW);
    TrackOfficeOverlaySta();
    ::GetWindowRgn(ov, region.get());
    EXPECT_FALSE(::PtInRegion(region.get(), inButton.x, inButton.y));
}

// A child window from an earlier view is left in the render window and would lie under or beside
// the overlay. The load has to move it to another parent while leaving the host's own mode button
// where it is.
TEST(FullOverlay, OrphanChildrenOfTheRenderWindowAreMovedOut) {
    FullRig rig;
    const HWND orphan = ::CreateWindowExW(0, L"STATIC", L"left behind", WS_CHILD | WS_VISIBLE, 0, 0, 50, 50,
                                          rig.render(), nullptr, ::GetModuleHandleW(nullptr), nullptr);
    ShowStatusLabelSta(L"kept");
    ASSERT_EQ(LoadOfficeFullSta(OfficeApp::Word, rig.MakeFile(L"orphan.docx")), S_OK);
    // Passes for any new parent, none included. The window is not expected to be destroyed, so the
    // test still owns it and destroys it at the end.
    EXPECT_NE(::GetParent(orphan), rig.render());
    EXPECT_EQ(::GetParent(rig.modeButton()), rig.render()) << "the mode button stays";
    EXPECT_TRUE(Contains(rig.LogLines(), L"  PurgeOrphanRenderChildrenSta: detached hwnd=" + Ptr(orphan) +
                                             L" (was child of " + Ptr(rig.render()) + L")"));
    ::DestroyWindow(orphan);
}

struct ClosedCase {
    const char* name;
    UINT message;
    // True when the message destroys the window, false when it just hides it. The rest of the test
    // derives its expectations from this one flag: what to wait for, the text of the log line, and
    // whether Word is still worth a call.
    bool gone;
};

class FullClosedByUser : public ::testing::TestWithParam<ClosedCase> {};

// The user closing the preview is noticed by a tracking pass, not reported by Word. That one pass
// has to log it, let go of the application, stop its own timer and tell the user in the pane.
TEST_P(FullClosedByUser, ReleasesStopsTrackingAndSaysSo) {
    const ClosedCase& c = GetParam();
    FullRig rig;
    ASSERT_EQ(LoadOfficeFullSta(OfficeApp::Word, rig.MakeFile(L"closing.docx")), S_OK);
    const HWND ov = OverlayOf(OfficeApp::Word);
    const unsigned long pid = WindowPid(ov);
    ::PostMessageW(ov, c.message, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return c.gone ? !::IsWindow(ov) : !::IsWindowVisible(ov); }));
    TrackOfficeOverlaySta();

    // The two flags exclude each other: the destroyed window gives "(gone=1 hidden=0)" and the
    // hidden one "(gone=0 hidden=1)". Comparing the whole list also makes sure that it is said
    // once.
    const std::wstring expected = std::wstring(L"  TrackOfficeOverlay: Word closed by user (gone=") +
                                  (c.gone ? L"1" : L"0") + L" hidden=" + (c.gone ? L"0" : L"1") + L")";
    EXPECT_EQ(rig.LogLinesStartingWith(L"  TrackOfficeOverlay: Word closed by user"),
              std::vector<std::wstring>{expected});
    const OfficeSession& word = FullModeState().word;
    EXPECT_FALSE(word.application);
    EXPECT_FALSE(word.document);
    EXPECT_EQ(word.overlayWindow, nullptr);
    EXPECT_FALSE(word.overlayInstalled);
    // KillTimer fails when there is no such timer, so a false result shows that tracking was
    // already stopped. Were it still running, this call would stop it and the check would fail.
    EXPECT_FALSE(::KillTimer(rig.render(), kOverlayTrackTimer)) << "the tracking timer is stopped";
    ASSERT_TRUE(Session().statusLabel);
    wchar_t text[64] = {};
    ::GetWindowTextW(Session().statusLabel.get(), text, 64);
    EXPECT_STREQ(text, L"Full preview was closed.");
    const auto calls = rig.Calls(L"Word");
    EXPECT_EQ(Contains(calls, L"Application.Quit call"), !c.gone);
    // A hidden Word is asked how many documents it holds besides the host's
    // before it is quit: the host's own is closed first. One that went with
    // its window gets no call.
    EXPECT_EQ(Contains(calls, L"Document.Close call I4(0)"), !c.gone);
    EXPECT_TRUE(ProcessEnds(pid));

    // A pass that is already queued when the timer stops can still arrive. It has to find nothing
    // to do, so the number of log lines must not grow and the closing is not reported twice.
    const std::size_t lines = rig.LogLines().size();
    TrackOfficeOverlaySta();
    EXPECT_EQ(rig.LogLines().size(), lines) << "a later tick does nothing";
}

INSTANTIATE_TEST_SUITE_P(Cases, FullClosedByUser,
                         ::testing::Values(ClosedCase{"Destroyed", kStandinDestroySelf, true},
                                           ClosedCase{"Hidden", kStandinHideSelf, false}),
                         [](const ::testing::TestParamInfo<ClosedCase>& info) { return std::string(info.param.name); });

// Neither a shutdown nor a Quit comes before the job's handle is closed, so the end of the process
// can be put down to the job. This is what keeps Word from staying behind when the host itself
// dies.
TEST(FullJob, StandinEndsWhenTheJobIsClosed) {
    FullRig rig;
    ASSERT_EQ(LoadOfficeFullSta(OfficeApp::Word, rig.MakeFile(L"job.docx")), S_OK);
    const unsigned long pid = WindowPid(OverlayOf(OfficeApp::Word));
    ASSERT_TRUE(ProcessAlive(pid));
    // What the host's end does, however it ends: its handle of the job closes.
    FullModeState().officeJob.reset();
    EXPECT_TRUE(ProcessEnds(pid));
}

// The job is a safety net and not a condition for showing a document. With none to assign to, the
// load has to succeed and skip the assignment quietly, without an attempt or a failure in the log.
TEST(FullJob, WithoutAJobFullModeStillWorks) {
    FullRig rig;
    FullModeState().officeJob.reset();
    ASSERT_EQ(LoadOfficeFullSta(OfficeApp::Word, rig.MakeFile(L"nojob.docx")), S_OK);
    EXPECT_TRUE(rig.LogLinesStartingWith(L"  AssignProcessToJobObject").empty());
    EXPECT_TRUE(rig.LogLinesStartingWith(L"  AssignOfficeProcessToJob").empty());
}

// Leaves full mode without ending Word: the document is closed first, then its window is taken off
// the pane. The host keeps the application reference but gives up the window, which has to look
// like an ordinary Word window again in case it is shown later.
TEST(FullDetach, QuickModeLeavesTheApplicationRunningHidden) {
    FullRig rig;
    ASSERT_EQ(LoadOfficeFullSta(OfficeApp::Word, rig.MakeFile(L"detach.docx")), S_OK);
    const HWND ov = OverlayOf(OfficeApp::Word);
    CloseOfficeDocumentSta(OfficeApp::Word);
    DetachOfficeOverlaySta(OfficeApp::Word);
    EXPECT_FALSE(FullModeState().word.document);
    EXPECT_TRUE(FullModeState().word.application);
    EXPECT_EQ(FullModeState().word.overlayWindow, nullptr);
    EXPECT_FALSE(::KillTimer(rig.render(), kOverlayTrackTimer));
    // Waits for the hiding to take effect in the other process. The overlay handle was saved
    // before the detach, because the host's own copy is null by now.
    ASSERT_TRUE(WaitUntil([&] { return !::IsWindowVisible(ov); }));
    const LONG_PTR style = ::GetWindowLongPtrW(ov, GWL_STYLE);
    // Comparing with the full mask asks for every bit of a normal frame: caption, system menu,
    // sizing border and both boxes. A check for a nonzero result would be content with one of
    // them.
    EXPECT_EQ(style & WS_OVERLAPPEDWINDOW, static_cast<LONG_PTR>(WS_OVERLAPPEDWINDOW));
    EXPECT_FALSE(style & WS_POPUP);
    EXPECT_FALSE(::GetWindowLongPtrW(ov, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
    UniqueRegion region(::CreateRectRgn(0, 0, 0, 0));
    EXPECT_EQ(::GetWindowRgn(ov, region.get()), ERROR) << "region removed";
    EXPECT_TRUE(Contains(rig.Calls(L"Word"), L"Document.Close call I4(0)"));
}
