/*
 * Runs the fallback panel against real windows and real files. The fixture supplies a render
 * window of known client size and a temporary directory; a test writes a file with or without a
 * zone mark, calls ShowFallbackSta and inspects the child windows, text, fonts, pixels and log
 * that result. Session, Config and FallbackPanelState are shared by the whole process, so the
 * fixture sets and clears them around each of its tests. Other tests check time formatting, start
 * the program again as a child process to measure dpi scaling, and change the shown file behind
 * the panel to see what an unblock click may touch.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <shlobj.h>

#include <cstdio>
#include <string>

#include "host/base/messages.h"
#include "host/base/session.h"
#include "host/base/settings.h"
#include "host/base/status_label.h"
#include "host/files/fallback_panel.h"
#include "host/files/fallback_panel_internal.h"
#include "host/files/fallback_text.h"
#include "host/files/long_path.h"
#include "host/files/zone_mark.h"
#include "shared/win/handles.h"
#include "tests/files/files_win_support.h"
#include "tests/win/support/test_support.h"

using namespace folvane;
using namespace folvane::test;

namespace {

// Expected positions are worked out from this size: a button 320 wide starts at (800 - 320) / 2 =
// 240, and one 36 high with a gap of 8 starts at 600 - 8 - 36 = 556.
constexpr int kClientWidth = 800;
constexpr int kClientHeight = 600;
// The button's face, its face while pressed and its frame. Single pixels are compared for
// equality, so these must match the drawing code's colours exactly.
constexpr COLORREF kFace = RGB(160, 32, 32);
constexpr COLORREF kPressed = RGB(112, 16, 16);
constexpr COLORREF kBorder = RGB(80, 8, 8);

// What the host's render window does for the panel: white background under
// it, the unblock button drawn by the code under test.
LRESULT CALLBACK TestRenderProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        // Returning 1 tells Windows that the background is done, also when no panel is visible and
        // nothing was painted.
        case WM_ERASEBKGND: {
            if (FallbackPanelState().fallbackPanel && ::IsWindowVisible(FallbackPanelState().fallbackPanel.get())) {
                RECT rc{};
                ::GetClientRect(window, &rc);
                ::FillRect(reinterpret_cast<HDC>(wParam), &rc, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
            }
            return 1;
        }
        // An owner-drawn button sends this message to its parent, so the button has no look of its
        // own unless the parent passes the item on. Other items go to DefWindowProcW.
        case WM_DRAWITEM: {
            const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
            if (item->CtlType == ODT_BUTTON && item->CtlID == static_cast<UINT>(kUnblockButtonId)) {
                DrawUnblockButtonSta(*item);
                return TRUE;
            }
            break;
        }
        default: break;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

void PumpMessages() {
    MSG msg;
    // PeekMessageW returns at once when the queue is empty, so this drains what is waiting and
    // ends; GetMessageW would block here.
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

std::wstring WindowText(HWND window) {
    const int length = ::GetWindowTextLengthW(window);
    // One extra character holds the terminator that GetWindowTextW writes. The reported length may
    // be larger than the real one, so the string is cut to the number of characters copied; an
    // empty caption gives an empty string.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int got = ::GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(got));
    return text;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    ::GetClassNameW(window, name, 64);
    return name;
}

LOGFONTW FontOf(HWND window) {
    LOGFONTW font{};
    // The font still belongs to the control, so it is not deleted here. A control without a font
    // of its own answers null; the result then stays all zero and a check of its height fails.
    HFONT handle = reinterpret_cast<HFONT>(::SendMessageW(window, WM_GETFONT, 0, 0));
    if (handle) ::GetObjectW(handle, sizeof font, &font);
    return font;
}

// GetWindowRect answers in screen coordinates. Mapping the rectangle as two points turns it into
// the parent's client coordinates, in which the expected positions are given.
RECT ChildRect(HWND child) {
    RECT rc{};
    ::GetWindowRect(child, &rc);
    ::MapWindowPoints(HWND_DESKTOP, ::GetParent(child), reinterpret_cast<POINT*>(&rc), 2);
    return rc;
}

class FallbackPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Defaults come first, so that a font or size set by an earlier test cannot reach this
        // one.
        ResetConfigKeepingLog();
        // The class is not unregistered in TearDown, so a later test in the same process finds the
        // name taken and its registration fails. The window is then created from the earlier
        // registration, which is why the result is not checked.
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = TestRenderProc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"FolvaneFilesTestRender";
        wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        ::RegisterClassExW(&wc);
        // The wanted size is that of the client area, so the outer size is derived from it. For a
        // bare WS_POPUP both are the same, but the geometry checks rely on the client size alone.
        RECT frame{0, 0, kClientWidth, kClientHeight};
        ::AdjustWindowRectEx(&frame, WS_POPUP, FALSE, 0);
        window_.reset(::CreateWindowExW(0, L"FolvaneFilesTestRender", L"render", WS_POPUP | WS_VISIBLE, 0, 0,
                                        frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                                        ::GetModuleHandleW(nullptr), nullptr));
        ASSERT_TRUE(window_.valid());
        // ShowFallbackSta finds its parent through the session, so no test can show a panel before
        // this.
        Session().renderWindow = window_.get();
        PumpMessages();
    }
    void TearDown() override {
        // Panel, button and status label are children of the render window and are dropped before
        // it. Destroying the parent first would destroy them too and leave their handles in the
        // shared state naming dead windows.
        FallbackPanelState() = {};
        RemoveStatusLabelSta();
        Session().renderWindow = nullptr;
        window_.reset();
        PumpMessages();
        ResetConfigKeepingLog();
    }
    // SetUp runs after `log_` has been constructed, so a plain reset would also lose the log path
    // in force by then. The path is carried over and the other settings go back to their defaults.
    static void ResetConfigKeepingLog() {
        const std::wstring logPath = Config().logPath;
        Config() = HostConfig{};
        Config().logPath = logPath;
    }
    // The mark is an alternate data stream of the file, reached by adding the stream name to the
    // path. With a null `zoneStream` the file stays unmarked, which is the case without a button.
    std::wstring File(const wchar_t* name, const std::string& content, const char* zoneStream = nullptr) {
        const std::wstring path = dir_ / name;
        WriteFileBytes(path, content);
        if (zoneStream) WriteFileBytes(path + L":Zone.Identifier", zoneStream);
        return path;
    }
    // Members are destroyed in reverse order: the window first, then the directory, and the log
    // last.
    CapturedLog log_;
    TempDir dir_;
    UniqueWindow window_;
};

}  // namespace

TEST_F(FallbackPanelTest, NoHandlerShowsTheTextPanel) {
    const std::wstring path = File(L"drawing.xyz", "12345");
    ASSERT_TRUE(ShowFallbackSta(path, REGDB_E_CLASSNOTREG));
    ASSERT_TRUE(FallbackPanelState().fallbackPanel.valid());
    EXPECT_FALSE(FallbackPanelState().unblockButton.valid());
    EXPECT_FALSE(FallbackPanelState().unblockButtonFont.valid());
    HWND panel = FallbackPanelState().fallbackPanel.get();
    EXPECT_EQ(ClassOf(panel), L"Edit");
    EXPECT_EQ(::GetParent(panel), window_.get());
    const LONG style = ::GetWindowLongW(panel, GWL_STYLE);
    // Checking one bit at a time makes a failure print the missing bit in hexadecimal instead of
    // two whole style words.
    for (LONG bit : {LONG{WS_CHILD}, LONG{WS_VISIBLE}, LONG{WS_CLIPSIBLINGS}, LONG{WS_VSCROLL}, LONG{ES_READONLY},
                     LONG{ES_AUTOVSCROLL}, LONG{ES_MULTILINE}})
        EXPECT_EQ(style & bit, bit) << std::hex << bit;
    EXPECT_EQ(style & WS_HSCROLL, 0);
    const RECT rc = ChildRect(panel);
    EXPECT_EQ(rc.left, 0);
    EXPECT_EQ(rc.top, 0);
    EXPECT_EQ(rc.right, kClientWidth);
    EXPECT_EQ(rc.bottom, kClientHeight);

    const std::wstring text = WindowText(panel);
    EXPECT_EQ(text, BuildFallbackText(path, REGDB_E_CLASSNOTREG));
    // A search with rfind from position 0 can match at index 0 alone, so a result of 0 means that
    // the text starts with this line.
    EXPECT_EQ(text.rfind(L"No MS Office preview handler is registered for this file.\r\n", 0), 0u);
    // The expected piece stops after the Modified label, because the time behind it depends on
    // when the test ran.
    EXPECT_NE(text.find(L"  Name:        drawing.xyz\r\n  Path:        " + path +
                        L"\r\n  Extension:   .xyz\r\n  Size:        5 B  (5 bytes)\r\n  Modified:    "),
              std::wstring::npos)
        << text;

    const LOGFONTW font = FontOf(panel);
    // A size of 12 at 96 dpi gives 12 pixels. The height is negative because GDI then takes it as
    // the character height, without the internal leading that a positive cell height includes.
    EXPECT_EQ(font.lfHeight, -12);
    EXPECT_STREQ(font.lfFaceName, L"Courier New");
    EXPECT_EQ(font.lfWeight, FW_NORMAL);
    EXPECT_EQ(font.lfPitchAndFamily, FIXED_PITCH | FF_MODERN);
    EXPECT_EQ(font.lfOutPrecision, OUT_TT_PRECIS);
    EXPECT_EQ(font.lfQuality, CLEARTYPE_QUALITY);

    // The whole list is compared, so an additional, missing or reordered message fails too.
    EXPECT_EQ(log_.Messages(),
              (std::vector<std::wstring>{L"  CreateFallbackFont: family='Courier New' size=12pt dpi=96",
                                         L"  ShowFallbackSta: displayed fallback UI (hr=0x80040154)"}));
}

TEST_F(FallbackPanelTest, MarkedFileGetsTheUnblockButtonWhateverTheCode) {
    const std::wstring path =
        File(L"invoice.docx", "doc", "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://files.example/invoice.docx\r\n");
    // The three codes lead to different texts for an unmarked file. Here the mark decides, so
    // panel and button must be the same each time. The panel is not destroyed between the rounds:
    // a new call replaces the old one.
    for (HRESULT hr : {REGDB_E_CLASSNOTREG, E_ACCESSDENIED, E_FAIL}) {
        ASSERT_TRUE(ShowFallbackSta(path, hr));
        ASSERT_TRUE(FallbackPanelState().unblockButton.valid());
        HWND button = FallbackPanelState().unblockButton.get();
        EXPECT_EQ(ClassOf(button), L"Button");
        EXPECT_EQ(::GetDlgCtrlID(button), kUnblockButtonId);
        EXPECT_EQ(WindowText(button), L"Unblock this file");
        EXPECT_EQ(::GetWindowLongW(button, GWL_STYLE) & BS_TYPEMASK, BS_OWNERDRAW);
        const RECT rc = ChildRect(button);
        EXPECT_EQ(rc.right - rc.left, 320);
        EXPECT_EQ(rc.bottom - rc.top, 36);
        EXPECT_EQ(rc.left, (kClientWidth - 320) / 2);
        EXPECT_EQ(kClientHeight - rc.bottom, 8);
        // GW_CHILD gives the child at the top of the Z order. The text control fills the whole
        // client area, so a button below it would be covered.
        EXPECT_EQ(::GetWindow(window_.get(), GW_CHILD), button) << "the button lies over the text";
        const LOGFONTW font = FontOf(button);
        EXPECT_EQ(font.lfHeight, -11);
        EXPECT_EQ(font.lfWeight, FW_BOLD);
        EXPECT_STREQ(font.lfFaceName, L"Segoe UI");

        const std::wstring text = WindowText(FallbackPanelState().fallbackPanel.get());
        EXPECT_EQ(text.rfind(L"This file is blocked because Windows marked it as coming\r\n", 0), 0u);
        EXPECT_NE(
            text.find(
                L"  Zone:        Internet (ZoneId=3)\r\n  Came from:   https://files.example/invoice.docx\r\n\r\n"),
            std::wstring::npos);
    }
    // One message for each of the three calls above.
    EXPECT_EQ(log_.Starting(L"  ShowFallbackSta: MOTW detected (ZoneId=3), Unblock button shown").size(), 3u);
    EXPECT_TRUE(log_.Contains(L"  ShowFallbackSta: displayed fallback UI (hr=0x80070005)"));

    // Resizing moves the button with the bottom edge.
    PlaceUnblockButtonSta(500, 300);
    const RECT moved = ChildRect(FallbackPanelState().unblockButton.get());
    // (500 - 320) / 2 = 90. The size passed in counts here, not the window's real one, which is
    // still 800 by 600.
    EXPECT_EQ(moved.left, 90);
    EXPECT_EQ(moved.top, 300 - 8 - 36);
}

TEST_F(FallbackPanelTest, UnreadableMarkBlocksAndSaysWhy) {
    // Zone 0 would not block if it could be read, so the button below can come from the failed
    // read alone.
    const std::wstring path = File(L"held.docx", "doc", "[ZoneTransfer]\r\nZoneId=0\r\n");
    // Share mode 0 refuses other opens of the stream while `holder` lives, so reading the mark
    // fails with error 32, a sharing violation. The handle must therefore stay open until the
    // panel has been shown.
    UniqueFile holder(::CreateFileW((path + L":Zone.Identifier").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(holder);
    ASSERT_TRUE(ShowFallbackSta(path, E_ACCESSDENIED));
    EXPECT_TRUE(FallbackPanelState().unblockButton.valid());
    const std::wstring text = WindowText(FallbackPanelState().fallbackPanel.get());
    EXPECT_EQ(text.rfind(L"This file is treated as blocked because its download mark\r\ncould not be read: the stream "
                         L"could not be opened (sharing violation, err=32).\r\n",
                         0),
              0u)
        << text;
    EXPECT_TRUE(
        log_.Contains(L"  ShowFallbackSta: download mark unreadable (the stream could not be opened (sharing "
                      L"violation, err=32)), Unblock button shown"));
}

TEST_F(FallbackPanelTest, TheMarkIsReadFromTheFileNotItsAlias) {
    // The load shows the panel for the long-path alias; the alias may not
    // reach the file (here: it names nothing at all), the file's own mark counts.
    File(L"real.docx", "doc", "[ZoneTransfer]\r\nZoneId=3\r\n");
    // The panel is given a path under `current`, which does not exist, while the marked file lies
    // under `currentTarget`. A button can appear only if the path is translated back before the
    // mark is read.
    JunctionState& junctions = Junctions();
    junctions.current = L"C:\\no-such-temp\\FOLV_1_2";
    junctions.currentTarget = dir_.path();
    ASSERT_TRUE(ShowFallbackSta(junctions.current + L"\\real.docx", E_FAIL));
    EXPECT_TRUE(FallbackPanelState().unblockButton.valid());
    EXPECT_EQ(WindowText(FallbackPanelState().fallbackPanel.get()).rfind(L"This file is blocked because Windows marked it", 0), 0u);
    // This state outlives the test and the fixture does not reset it, so it is cleared here before
    // another test translates its paths with it.
    junctions.current.clear();
    junctions.currentTarget.clear();
}

// Draws the button into a bitmap in memory, where pixels can be read without regard to what covers
// the window on the screen, and compares the plain, pressed and focused looks.
TEST_F(FallbackPanelTest, ButtonLook) {
    const std::wstring path = File(L"x.docx", "doc", "[ZoneTransfer]\r\nZoneId=4\r\n");
    ASSERT_TRUE(ShowFallbackSta(path, E_FAIL));
    HWND button = FallbackPanelState().unblockButton.get();
    ASSERT_NE(button, nullptr);

    HDC screen = ::GetDC(nullptr);
    UniqueMemoryDc dc(::CreateCompatibleDC(screen));
    // The bitmap is made for the screen's DC. A new memory DC holds a single monochrome pixel, and
    // a bitmap compatible with that would have no colours to compare.
    UniqueBitmap bitmap(::CreateCompatibleBitmap(screen, 320, 36));
    ::ReleaseDC(nullptr, screen);
    // The first bitmap is kept to be selected again at the end, because a bitmap cannot be deleted
    // while it is selected into a DC.
    HGDIOBJ old = ::SelectObject(dc.get(), bitmap.get());
    // Calls the drawing code directly with an item filled in by hand, so that the test chooses the
    // state bits instead of having to press or focus the real button.
    auto draw = [&](UINT state) {
        DRAWITEMSTRUCT item{};
        item.CtlType = ODT_BUTTON;
        item.CtlID = kUnblockButtonId;
        item.itemAction = ODA_DRAWENTIRE;
        item.itemState = state;
        item.hwndItem = button;
        item.hDC = dc.get();
        item.rcItem = RECT{0, 0, 320, 36};
        DrawUnblockButtonSta(item);
    };
    // Counts the pure white pixels in a block of 120 by 20 in the middle, 2400 in all. Smoothed
    // edges of letters are not pure white, so the caller asks for just more than 20.
    auto whiteInside = [&] {
        int white = 0;
        for (int y = 8; y < 28; ++y)
            for (int x = 100; x < 220; ++x) white += ::GetPixel(dc.get(), x, y) == RGB(255, 255, 255);
        return white;
    };

    draw(0);
    EXPECT_EQ(::GetPixel(dc.get(), 0, 0), kBorder);
    // (319, 35) is the last pixel of a 320 by 36 button. With (1, 1) already in the face colour,
    // the frame is one pixel wide.
    EXPECT_EQ(::GetPixel(dc.get(), 319, 35), kBorder);
    EXPECT_EQ(::GetPixel(dc.get(), 160, 0), kBorder);
    EXPECT_EQ(::GetPixel(dc.get(), 1, 1), kFace);
    EXPECT_EQ(::GetPixel(dc.get(), 3, 3), kFace) << "no focus rectangle without focus";
    EXPECT_EQ(::GetPixel(dc.get(), 5, 30), kFace);
    EXPECT_GT(whiteInside(), 20) << "white caption";

    // The same bitmap is drawn over again, so the drawing has to cover everything that the
    // previous state left.
    draw(ODS_SELECTED);
    EXPECT_EQ(::GetPixel(dc.get(), 1, 1), kPressed);
    EXPECT_EQ(::GetPixel(dc.get(), 0, 0), kBorder);

    draw(ODS_FOCUS);
    int changed = 0;
    // From 3 to 316 there are 314 pixels. A dotted line changes about half of them, some 157, so
    // more than 100 leaves room for where the dots begin.
    for (int x = 3; x <= 316; ++x) changed += ::GetPixel(dc.get(), x, 3) != kFace;
    EXPECT_GT(changed, 100) << "dotted focus rectangle 3 pixels in";
    EXPECT_EQ(::GetPixel(dc.get(), 2, 2), kFace);
    ::SelectObject(dc.get(), old);
}

// Follows the whole route on the real window: the repaint makes the button send WM_DRAWITEM, and
// TestRenderProc hands it to the drawing code.
TEST_F(FallbackPanelTest, ButtonColourOnTheWindow) {
    const std::wstring path = File(L"y.xlsx", "x", "[ZoneTransfer]\r\nZoneId=3\r\n");
    ASSERT_TRUE(ShowFallbackSta(path, REGDB_E_CLASSNOTREG));
    ::RedrawWindow(window_.get(), nullptr, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    PumpMessages();
    const RECT rc = ChildRect(FallbackPanelState().unblockButton.get());
    // The render window is created without WS_CLIPCHILDREN, so its DC also covers the area under
    // its children and the button's pixels can be read through it.
    HDC dc = ::GetDC(window_.get());
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(::GetPixel(dc, rc.left + 2, rc.top + 2), kFace);
    EXPECT_EQ(::GetPixel(dc, rc.left, rc.top), kBorder);
    EXPECT_EQ(::GetPixel(dc, rc.right - 1, rc.bottom - 1), kBorder);
    ::ReleaseDC(window_.get(), dc);
}

TEST_F(FallbackPanelTest, DestroyClearsEverythingAndReplacesTheStatusLabel) {
    Session().statusLabel.reset(::CreateWindowExW(0, L"STATIC", L"Preview is loading\u2026", WS_CHILD | WS_VISIBLE, 0,
                                                  0, 100, 20, window_.get(), nullptr, nullptr, nullptr));
    // The raw handle is kept to show that the window itself is gone, and not just that the session
    // has let go of it. The panel and button handles below serve the same purpose.
    HWND label = Session().statusLabel.get();
    const std::wstring path = File(L"z.docx", "x", "[ZoneTransfer]\r\nZoneId=3\r\n");
    ASSERT_TRUE(ShowFallbackSta(path, E_FAIL));
    EXPECT_FALSE(Session().statusLabel.valid());
    EXPECT_FALSE(::IsWindow(label));
    HWND panel = FallbackPanelState().fallbackPanel.get();
    HWND button = FallbackPanelState().unblockButton.get();
    ASSERT_TRUE(ShowFallbackSta(path, E_FAIL));  // replaced as a whole
    EXPECT_FALSE(::IsWindow(panel));
    EXPECT_FALSE(::IsWindow(button));

    DestroyFallbackPanelSta();
    EXPECT_FALSE(FallbackPanelState().fallbackPanel.valid());
    EXPECT_FALSE(FallbackPanelState().fallbackFont.valid());
    EXPECT_FALSE(FallbackPanelState().unblockButton.valid());
    EXPECT_FALSE(FallbackPanelState().unblockButtonFont.valid());
    // No child at all is left, neither label nor text nor button.
    EXPECT_EQ(::GetWindow(window_.get(), GW_CHILD), nullptr);
    DestroyFallbackPanelSta();  // nothing shown: nothing happens
}

TEST_F(FallbackPanelTest, NoRenderWindowShowsNothing) {
    Session().renderWindow = nullptr;
    // The file is marked, so the missing button is due to the missing window and not to a missing
    // mark.
    EXPECT_FALSE(ShowFallbackSta(File(L"a.txt", "x", "[ZoneTransfer]\r\nZoneId=3\r\n"), E_FAIL));
    EXPECT_FALSE(FallbackPanelState().fallbackPanel.valid());
    EXPECT_FALSE(FallbackPanelState().unblockButton.valid());
    EXPECT_TRUE(log_.Messages().empty());
    PlaceUnblockButtonSta(100, 100);  // no button: nothing to do
}

TEST_F(FallbackPanelTest, ConfiguredFaceAndSize) {
    Config().fontFamily = L"Not Installed Mono";
    Config().fontSize = 20;
    ASSERT_TRUE(ShowFallbackSta(File(L"b.txt", "x"), E_FAIL));
    const LOGFONTW font = FontOf(FallbackPanelState().fallbackPanel.get());
    EXPECT_EQ(font.lfHeight, -20);
    // LOGFONTW keeps the name that was asked for, even where GDI draws with another face. The
    // configured name must therefore arrive unchanged though no such font is installed.
    EXPECT_STREQ(font.lfFaceName, L"Not Installed Mono");
    EXPECT_TRUE(log_.Contains(L"  CreateFallbackFont: family='Not Installed Mono' size=20pt dpi=96"));
}

TEST_F(FallbackPanelTest, FaceWithoutAnyCandidateInstalled) {
    if (!UnderWine()) GTEST_SKIP() << "the candidates may be installed here";
    // The test prefix has none of the four faces.
    EXPECT_EQ(ChooseFallbackFace(), L"Courier New");
}

TEST_F(FallbackPanelTest, FileInformationForLongAndMissingPaths) {
    // 248 characters and more: attributes are read through the extended form.
    std::wstring folder = dir_.path();
    while (folder.size() < 300) folder += L"\\" + std::wstring(60, L'L');
    ASSERT_EQ(::SHCreateDirectoryExW(nullptr, (L"\\\\?\\" + folder).c_str(), nullptr), ERROR_SUCCESS);
    const std::wstring path = folder + L"\\long.txt";
    WriteFileBytes(L"\\\\?\\" + path, std::string(2048, 'x'));
    // The path goes in without the prefix that the test itself needs to create the file, and the
    // panel must show it that way too.
    const std::wstring text = BuildFallbackText(path, E_FAIL);
    EXPECT_NE(text.find(L"  Path:        " + path + L"\r\n"), std::wstring::npos);
    EXPECT_NE(text.find(L"  Size:        2.0 KB  (2048 bytes)\r\n"), std::wstring::npos) << text;
    // Naming the first of the long folders is enough, as the others lie inside it. The extended
    // form is needed here as well, because the paths within exceed the usual limit.
    RemoveTree(L"\\\\?\\" + dir_.path() + L"\\" + std::wstring(60, L'L'));

    const std::wstring missing = BuildFallbackText(dir_ / L"gone.txt", E_FAIL);
    // Error 2 means that the file was not found. The extension is still listed because it comes
    // from the path and not from the disk.
    EXPECT_NE(missing.find(L"  Extension:   .txt\r\n  (file attributes could not be read, err=2)\r\n"),
              std::wstring::npos)
        << missing;
}

namespace {
// 2024-02-29 (a Thursday) 13:45:30.999 UTC.
const SYSTEMTIME kLeapDayAfternoonUtc = {2024, 2, 4, 29, 13, 45, 30, 999};
}  // namespace

TEST(FileTimeText, ZeroConvertedAndInvalid) {
    EXPECT_EQ(FormatFileTime(FILETIME{0, 0}), L"(not set)");
    // The third field of a SYSTEMTIME is the day of the week, so the 4 is the Thursday and 29 the
    // day. The 999 milliseconds must be cut off: the text ends in 30 seconds, not 31.
    const SYSTEMTIME utc = kLeapDayAfternoonUtc;
    FILETIME time{};
    ASSERT_TRUE(::SystemTimeToFileTime(&utc, &time));
    SYSTEMTIME local{};
    // A null zone means the current one. Letting the system convert the time as well makes the
    // expectation hold in whatever zone the machine is set to.
    ASSERT_TRUE(::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local));
    wchar_t expected[32];
    swprintf(expected, 32, L"%04u-%02u-%02u %02u:%02u:%02u", local.wYear, local.wMonth, local.wDay, local.wHour,
             local.wMinute, local.wSecond);
    EXPECT_EQ(FormatFileTime(time), expected);
    // A FILETIME with its highest bit set cannot be converted to calendar fields, so this one
    // takes the failure path.
    EXPECT_EQ(FormatFileTime(FILETIME{0xFFFFFFFFu, 0xFFFFFFFFu}), L"(?)");
}

TEST(FileTimeText, ShownInTheLocalZone) {
    // Wine takes a process's zone from TZ when it starts; the test
    // files_win_tests_tz runs this one in a zone 5 h 45 min east of UTC
    // without daylight saving time and says so in the environment. Windows
    // has one zone for the whole system, which a test must not change.
    wchar_t expected[32] = {};
    const DWORD n = ::GetEnvironmentVariableW(L"FOLVANE_EXPECT_ZONE", expected, 32);
    // 0 means that the variable is not set. A result of 32 or more is the size that would have
    // been needed, and the buffer then holds no usable value.
    if (n == 0 || n >= 32) GTEST_SKIP() << "runs in a zone of its own as files_win_tests_tz";
    ASSERT_STREQ(expected, L"FVT-05:45");
    TIME_ZONE_INFORMATION zone{};
    ASSERT_NE(::GetTimeZoneInformation(&zone), TIME_ZONE_ID_INVALID);
    // Bias is in minutes and is what must be added to local time to get UTC, so a zone 5 h 45 min
    // to the east has -(5 * 60 + 45) = -345.
    ASSERT_EQ(zone.Bias, -345) << "the process did not start in the zone";
    const SYSTEMTIME utc = kLeapDayAfternoonUtc;
    FILETIME time{};
    ASSERT_TRUE(::SystemTimeToFileTime(&utc, &time));
    // 13:45:30 plus 5 h 45 min is 19:30:30, still on the same day.
    EXPECT_EQ(FormatFileTime(time), L"2024-02-29 19:30:30");
}

TEST(FallbackPanelDpi, FontAndButtonFollowTheWindowDpi) {
    // The default test prefix runs at 96 dpi; run_at_dpi.sh runs this test
    // again in a prefix of its own at 144 and says so in the environment.
    wchar_t value[16] = {};
    const DWORD n = ::GetEnvironmentVariableW(L"FOLVANE_EXPECT_DPI", value, 16);
    // An unset or overlong value means 96. Text that is no number becomes 0, which has no row in
    // the table and stops the test below.
    const int expectedDpi = n > 0 && n < 16 ? _wtoi(value) : 96;
    struct Scaled {
        int dpi, font, width, height, gap;
    };
    // 144 is one and a half times 96, and so is each size in the second row: 12 to 18, 320 to 480,
    // 36 to 54 and 8 to 12.
    const Scaled table[] = {{96, 12, 320, 36, 8}, {144, 18, 480, 54, 12}};
    const Scaled* expected = nullptr;
    for (const Scaled& row : table)
        if (row.dpi == expectedDpi) expected = &row;
    ASSERT_NE(expected, nullptr) << expectedDpi;

    TempDir dir;
    const std::wstring file = dir / L"marked.docx";
    WriteFileBytes(file, "x");
    WriteFileBytes(file + L":Zone.Identifier", "[ZoneTransfer]\r\nZoneId=3\r\n");
    const std::wstring result = dir / L"result.txt";
    // The panel is measured in a process of its own, because dpi awareness is set for a whole
    // process and cannot be changed again later. The quotes keep paths with spaces together.
    ASSERT_EQ(RunProcess(L"\"" + ProgramPath() + L"\" --dpi-probe \"" + file + L"\" \"" + result + L"\"", 60000), 0);

    const std::string text = ReadFileBytes(result);
    int dpi = 0, font = 0, left = 0, top = 0, width = 0, height = 0, clientWidth = 0, clientHeight = 0;
    // sscanf returns the number of fields it converted, so 8 means that the line was complete.
    // This format has to follow the one that RunDpiProbe writes.
    ASSERT_EQ(std::sscanf(text.c_str(), "dpi=%d font=%d button=%d,%d,%d,%d client=%d,%d", &dpi, &font, &left, &top,
                          &width, &height, &clientWidth, &clientHeight),
              8)
        << text;
    // Stops here if the process ran at another dpi, since the sizes below would then all be off
    // for that one reason.
    ASSERT_EQ(dpi, expected->dpi) << text;
    EXPECT_EQ(font, -expected->font);
    EXPECT_EQ(width, expected->width);
    EXPECT_EQ(height, expected->height);
    EXPECT_EQ(left, (clientWidth - expected->width) / 2);
    EXPECT_EQ(clientHeight - (top + height), expected->gap);
}

namespace {

// What happens to the shown file before the click. Each change leaves a
// mark of its own (ZoneId=4) on the name, as a new download would.
struct ChangeCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table may not capture anything; all they get
    // is the path.
    void (*change)(const std::wstring& path);
    UnblockOutcome outcome;
    FileSameness why;
};

// Its zone differs from the 3 of the shown file, so reading 4 afterwards proves that this very
// mark is still there.
constexpr const char* kNewMark = "[ZoneTransfer]\r\nZoneId=4\r\nHostUrl=https://elsewhere.example/\r\n";

// Opening the existing file keeps its identity, unlike a rename over it, so only size or write
// time can give the change away. SetEndOfFile cuts the file where the write ended, in case the old
// content was longer.
void RewriteInPlace(const std::wstring& path, const std::string& bytes) {
    const UniqueFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file.valid()) << ::GetLastError();
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    ASSERT_TRUE(::SetEndOfFile(file.get()));
}

// A rewrite straight after the first write could carry the same time stamp. The time is moved by
// hand, so that the same-size case does not depend on how fast the test runs.
void ShiftWriteTime(const std::wstring& path) {
    const UniqueFile file(::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES, FILE_SHARE_READ,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file.valid()) << ::GetLastError();
    FILETIME written{};
    ASSERT_TRUE(::GetFileTime(file.get(), nullptr, nullptr, &written));
    ULARGE_INTEGER ticks{};
    // The two halves are joined before adding, because a carry out of the low half would otherwise
    // be lost. The unit is 100 ns, so 20000000 units make two seconds.
    ticks.LowPart = written.dwLowDateTime;
    ticks.HighPart = written.dwHighDateTime;
    ticks.QuadPart += 20000000;  // two seconds: any file system's granularity
    written.dwLowDateTime = ticks.LowPart;
    written.dwHighDateTime = ticks.HighPart;
    ASSERT_TRUE(::SetFileTime(file.get(), nullptr, nullptr, &written));
}

}  // namespace

// The click removes a mark only from the file the panel described; whatever
// took its name since keeps its own mark, and the panel says so.
TEST_F(FallbackPanelTest, UnblockActsOnlyOnTheFileThePanelShowed) {
    // The table leads once to each reason checked here, from an unchanged file to a deleted one.
    // Every changed file must end in FileChanged, with the reason telling the cases apart.
    const ChangeCase cases[] = {
        {"unchanged", [](const std::wstring&) {}, UnblockOutcome::Removed, FileSameness::Same},
        {"replaced by another file",
         [](const std::wstring& path) {
             // Written beside and renamed over it, as a download or a save
             // does; the old file lives until the rename, so its number is
             // not handed on.
             WriteFileBytes(path + L".part", "another document, longer than the first");
             ASSERT_TRUE(::MoveFileExW((path + L".part").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING))
                 << ::GetLastError();
             WriteFileBytes(path + L":Zone.Identifier", kNewMark);
         },
         UnblockOutcome::FileChanged, FileSameness::OtherFile},
        {"rewritten in place, longer",
         [](const std::wstring& path) {
             RewriteInPlace(path, "shown document, and more");
             WriteFileBytes(path + L":Zone.Identifier", kNewMark);
         },
         UnblockOutcome::FileChanged, FileSameness::Resized},
        {"rewritten in place, same size",
         [](const std::wstring& path) {
             // Both texts have 14 characters, so the size stays the same and the write time has to
             // reveal the change.
             RewriteInPlace(path, "SHOWN DOCUMENT");
             ShiftWriteTime(path);
             WriteFileBytes(path + L":Zone.Identifier", kNewMark);
         },
         UnblockOutcome::FileChanged, FileSameness::Rewritten},
        {"deleted",
         [](const std::wstring& path) {
             // Under Wine the stream is an entry of its own that would stay.
             ::DeleteFileW((path + L":Zone.Identifier").c_str());
             ASSERT_TRUE(::DeleteFileW(path.c_str())) << ::GetLastError();
         },
         UnblockOutcome::FileChanged, FileSameness::Unreadable},
    };
    int n = 0;
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The running number gives each case a file name of its own, so nothing left by one case
        // can affect the next.
        const std::wstring path =
            File((L"shown" + std::to_wstring(n++) + L".docx").c_str(), "shown document", "[ZoneTransfer]\r\nZoneId=3\r\n");
        ASSERT_TRUE(ShowFallbackSta(path, E_ACCESSDENIED));
        ASSERT_TRUE(FallbackPanelState().unblockButton.valid());
        const std::wstring before = WindowText(FallbackPanelState().fallbackPanel.get());
        c.change(path);
        // A failed ASSERT in a helper leaves just that helper. Without this check the test would
        // go on with a file that was not changed as planned.
        if (HasFatalFailure()) return;

        const UnblockResult result = UnblockShownFileSta(path);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.why, c.why);
        const std::wstring text = WindowText(FallbackPanelState().fallbackPanel.get());
        // A zoneId of -1 stands for no mark. Success leaves the panel's text as it was, and the
        // remaining checks are about refusals.
        if (c.outcome == UnblockOutcome::Removed) {
            EXPECT_EQ(ReadZoneMark(path).zoneId, -1);
            EXPECT_EQ(text, before);
            continue;
        }
        // A deleted file has neither a mark nor content left to compare.
        if (c.why != FileSameness::Unreadable) {
            EXPECT_EQ(ReadZoneMark(path).zoneId, 4) << "the new file's mark stays";
            EXPECT_NE(ReadFileBytes(path), "shown document");
        }
        // The refusal is worked into the text already shown, so the expected text is built from
        // `before` and the reason.
        EXPECT_EQ(text, WithUnblockRefused(before, c.why));
        EXPECT_FALSE(FallbackPanelState().unblockButton.valid()) << "a button that would only be refused again";
        EXPECT_FALSE(FallbackPanelState().unblockButtonFont.valid());
        // Another click finds no file recorded: refused again, nothing removed.
        const UnblockResult again = UnblockShownFileSta(path);
        EXPECT_EQ(again.outcome, UnblockOutcome::FileChanged);
        if (c.why != FileSameness::Unreadable) {
            EXPECT_EQ(ReadZoneMark(path).zoneId, 4);
        }
    }
}

// A panel without a button records no file: nothing to act on.
TEST_F(FallbackPanelTest, UnmarkedFileRecordsNothingToUnblock) {
    const std::wstring path = File(L"plain.docx", "plain");
    ASSERT_TRUE(ShowFallbackSta(path, E_FAIL));
    EXPECT_FALSE(FallbackPanelState().shownFile.has_value());
    // The mark arrives after the panel was shown without one. The click must leave it alone,
    // because the panel never described a marked file.
    WriteFileBytes(path + L":Zone.Identifier", "[ZoneTransfer]\r\nZoneId=3\r\n");
    EXPECT_EQ(UnblockShownFileSta(path).outcome, UnblockOutcome::FileChanged);
    EXPECT_EQ(ReadZoneMark(path).zoneId, 3);
}
