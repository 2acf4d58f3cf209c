// The fallback panel end to end: the bench (a file-manager stand-in) loads the
// real plug-in, which starts the real host; the test reads the pane back,
// presses the unblock button and checks the screen.
#include <gtest/gtest.h>

#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/files/zone_mark.h"
#include "shared/win/handles.h"
#include "tests/files/files_win_support.h"
#include "tests/win/support/bench_driver.h"
#include "tests/win/support/test_support.h"

using namespace folvane;
using namespace folvane::test;

namespace {

constexpr const wchar_t* kHandlerKey = L"\\shellex\\{8895B1C6-B41F-4C1C-A562-0D564250836F}";
// Registered as the handler but never as a class: loading it gives
// REGDB_E_CLASSNOTREG, the "no handler" case.
constexpr const wchar_t* kMissingClass = L"{F0F0F0F0-0000-4000-8000-00000000F1E5}";

const BenchChild* FindUnblockButton(const std::vector<BenchChild>& children) {
    return FindChild(children, "Button", L"Unblock this file");
}

}  // namespace

TEST(FallbackEndToEnd, PanelAndUnblockThroughPluginAndHost) {
    ASSERT_TRUE(FileExists(BinDirectory() + L"\\" + kHostFile)) << "the host is built beside the bench";
    TempDir work;
    const std::wstring logPath = work / L"host.log";
    const HostSettings settings(logPath,
                                "[Mode]\r\nWord=full\r\nFullLoadDelayMs=0\r\n[AutoFallback]\r\nWord=false\r\n");
    ScopedRegistry registry(HKEY_CLASSES_ROOT);
    registry.SetDefault(std::wstring(L".folvfiletest") + kHandlerKey, kMissingClass);
    registry.SetDefault(std::wstring(L".docx") + kHandlerKey, kMissingClass);

    const std::wstring plain = work / L"nohandler.folvfiletest";
    WriteFileBytes(plain, "hello");
    const std::wstring marked = work / L"marked.docx";
    WriteFileBytes(marked, "not really a document");
    WriteFileBytes(marked + L":Zone.Identifier",
                   "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://downloads.example/marked.docx\r\n");

    const HostLogFile log(logPath);
    Bench bench(work / L"report.txt");
    ASSERT_TRUE(bench.started());

    // A file whose handler class is not there: the panel explains it.
    bench.Send(L"load " + plain);
    ASSERT_TRUE(log.WaitFor(L"  ShowFallbackSta: displayed fallback UI (hr=0x80040154)")) << log.Text();
    std::vector<BenchChild> children = bench.Children();
    const BenchChild* panel = FindChild(children, "Edit");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->text.rfind(L"No MS Office preview handler is registered for this file.\r\n", 0), 0u)
        << panel->text;
    EXPECT_NE(panel->text.find(L"  Name:        nohandler.folvfiletest\r\n  Path:        " + plain + L"\r\n"),
              std::wstring::npos);
    EXPECT_NE(panel->text.find(L"  Size:        5 B  (5 bytes)\r\n"), std::wstring::npos);
    EXPECT_EQ(FindUnblockButton(children), nullptr);

    // A downloaded Word file in full mode: Office is never started, the
    // panel offers to unblock.
    bench.Send(L"next " + marked);
    ASSERT_TRUE(log.WaitFor(L"  ShowFallbackSta: MOTW detected (ZoneId=3), Unblock button shown")) << log.Text();
    ASSERT_TRUE(log.WaitFor(L"  ShowFallbackSta: displayed fallback UI (hr=0x80070005)")) << log.Text();
    EXPECT_NE(log.Text().find(L"  full mode: MOTW-blocked (zoneId=3)"), std::wstring::npos);
    children = bench.Children();
    panel = FindChild(children, "Edit");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->text.rfind(L"This file is blocked because Windows marked it as coming\r\n", 0), 0u);
    EXPECT_NE(panel->text.find(L"  Came from:   https://downloads.example/marked.docx\r\n"), std::wstring::npos);
    const BenchChild* button = FindUnblockButton(children);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text, L"Unblock this file");
    EXPECT_EQ(button->screen.right - button->screen.left, 320);
    EXPECT_EQ(button->screen.bottom - button->screen.top, 36);
    EXPECT_EQ(panel->screen.bottom - button->screen.bottom, 8);

    // What the user sees: the button's red on the X display.
    if (UnderWine()) {
        // Shots until the X server shows the last paint.
        Screenshot shot;
        const RECT r = button->screen;
        const auto whitePixels = [&] {
            int white = 0;
            for (int y = r.top + 6; y < r.bottom - 6; ++y)
                for (int x = r.left + 40; x < r.right - 40; ++x) white += shot.At(x, y) == RGB(255, 255, 255);
            return white;
        };
        const auto painted = [&] {
            Screenshot next;
            if (!TakeScreenshot(work / L"shot.ppm", &next)) return false;
            shot = std::move(next);  // only whole shots are kept
            return r.right < shot.width && r.bottom < shot.height &&
                   shot.At(r.left + 4, r.top + 4) == RGB(160, 32, 32) &&
                   shot.At(r.right - 5, r.bottom - 5) == RGB(160, 32, 32) &&
                   shot.At(r.left, r.top + 10) == RGB(80, 8, 8) && whitePixels() > 20;
        };
        PollUntil(painted, 20000);
        ASSERT_GT(shot.width, 0) << "no screenshot";
        ASSERT_LT(r.right, shot.width);
        ASSERT_LT(r.bottom, shot.height);
        EXPECT_EQ(shot.At(r.left + 4, r.top + 4), RGB(160, 32, 32));
        EXPECT_EQ(shot.At(r.right - 5, r.bottom - 5), RGB(160, 32, 32));
        EXPECT_EQ(shot.At(r.left, r.top + 10), RGB(80, 8, 8));
        EXPECT_GT(whitePixels(), 20) << "the caption";
    }

    // Pressing the button removes the mark and loads the file again.
    ASSERT_TRUE(::PostMessageW(button->hwnd, BM_CLICK, 0, 0));
    ASSERT_TRUE(log.WaitFor(L"WM_HOST_UNBLOCK_AND_RELOAD: DeleteFile('" + marked + L":Zone.Identifier') -> OK"))
        << log.Text();
    EXPECT_EQ(ReadZoneMark(marked).zoneId, -1);
    EXPECT_EQ(ReadFileBytes(marked), "not really a document");
    ASSERT_TRUE(PollUntil(
        [&] {
            const std::wstring text = log.Text();
            const std::size_t ok = text.find(L":Zone.Identifier') -> OK");
            return ok != std::wstring::npos &&
                   text.find(L"ShowFallbackSta: displayed fallback UI", ok) != std::wstring::npos;
        },
        30000))
        << log.Text();
    const std::wstring text = log.Text();
    const std::size_t ok = text.find(L":Zone.Identifier') -> OK");
    EXPECT_NE(text.find(L"LoadFileWithModeSta: app=1 mode=full", ok), std::wstring::npos) << "reloaded in full mode";
    children = bench.Children();
    EXPECT_EQ(FindUnblockButton(children), nullptr) << "no mark: no button";
    if (HasFailure()) std::cout << ToUtf8(log.Text());
    bench.Send(L"close");
}

TEST(FallbackEndToEnd, LongPathLoadGoesOnWithoutAJunction) {
    ASSERT_TRUE(FileExists(BinDirectory() + L"\\" + kHostFile)) << "the host is built beside the bench";
    TempDir work;
    const std::wstring logPath = work / L"host.log";
    const HostSettings settings(logPath);
    ScopedRegistry registry(HKEY_CLASSES_ROOT);
    registry.SetDefault(std::wstring(L".folvfiletest") + kHandlerKey, kMissingClass);

    // One level at a time: Wine's SHCreateDirectoryExW does not take the
    // extended-length form.
    std::wstring folder = work.path();
    while (folder.size() < 280) {
        folder += L"\\" + std::wstring(50, L'd');
        ASSERT_TRUE(::CreateDirectoryW((L"\\\\?\\" + folder).c_str(), nullptr)) << ::GetLastError();
    }
    const std::wstring path = folder + L"\\long.folvfiletest";
    WriteFileBytes(L"\\\\?\\" + path, "twelve bytes");
    ASSERT_NE(::GetFileAttributesW((L"\\\\?\\" + path).c_str()), INVALID_FILE_ATTRIBUTES) << ::GetLastError();

    const HostLogFile log(logPath);
    {
        Bench bench(work / L"report.txt");
        ASSERT_TRUE(bench.started());
        bench.Send(L"load " + path);
        ASSERT_TRUE(log.WaitFor(L"  ShowFallbackSta: displayed fallback UI (hr=0x80040154)")) << ToUtf8(log.Text());
        const std::wstring text = log.Text();
        const bool junction = text.find(L"  CreateJunction OK: '") != std::wstring::npos;
        EXPECT_EQ(junction, !UnderWine()) << "only Wine cannot make the junction";
        if (!junction) {
            // Wine: no junction; the viewer got the plain long path.
            EXPECT_NE(text.find(L"  CreateJunction: DeviceIoControl failed err="), std::wstring::npos);
            EXPECT_NE(text.find(L"LoadFileWithModeSta: app=0 mode=quick\r\n"), std::wstring::npos);
            EXPECT_NE(text.find(L"TryLoadHandlerSta: path='" + path + L"'"), std::wstring::npos);
        }
        const std::vector<BenchChild> children = bench.Children();
        const BenchChild* panel = FindChild(children, "Edit");
        ASSERT_NE(panel, nullptr);
        EXPECT_NE(panel->text.find(L"  Size:        12 B  (12 bytes)\r\n"), std::wstring::npos) << ToUtf8(panel->text);
        bench.Send(L"close");
    }
    RemoveTree(L"\\\\?\\" + work.path() + L"\\" + std::wstring(50, L'd'));
}

// ---- what the file manager asks of the panel ----

// The file manager's find, select all and copy on the panel, through the
// bench, the real plug-in and the real host.
TEST(FallbackEndToEnd, FindSelectAllAndCopyActOnThePanelsText) {
    TempDir work;
    const std::wstring logPath = work / L"host.log";
    const HostSettings settings(logPath, "");
    ScopedRegistry registry(HKEY_CLASSES_ROOT);
    registry.SetDefault(std::wstring(L".folvfiletest") + kHandlerKey, kMissingClass);
    const std::wstring file = work / L"findable.folvfiletest";
    WriteFileBytes(file, "hello");

    const HostLogFile log(logPath);
    Bench bench(work / L"report.txt");
    ASSERT_TRUE(bench.started());
    bench.Send(L"load " + file);
    ASSERT_TRUE(log.WaitFor(L"  ShowFallbackSta: displayed fallback UI")) << log.Text();

    struct Case {
        const wchar_t* command;
        const char* result;
    };
    // The panel names the file; a word it does not hold is reported missing,
    // and whole words do not match inside "findable".
    const Case cases[] = {
        {L"search 1 findable", "0"},
        {L"search 0 findable", "0"},  // onwards: the path holds the name a second time
        {L"search 0 findable", "1"},  // and no third time
        {L"search 9 FINDABLE", "0"},  // backwards from the end
        {L"search 3 FINDABLE", "1"},  // matching case
        {L"search 5 findab", "1"},    // whole words only
        {L"search 1 no-such-word-anywhere", "1"},
    };
    for (const Case& c : cases) {
        const std::string line = bench.Ask(c.command, "search ");
        EXPECT_EQ(ReportField(line, "result"), c.result) << ToUtf8(c.command) << "\n" << line;
    }

    // Select all, then copy: the clipboard holds the panel's whole text.
    const BenchChild* panel = nullptr;
    std::vector<BenchChild> children = bench.Children();
    panel = FindChild(children, "Edit");
    ASSERT_NE(panel, nullptr);
    const std::wstring shown = panel->text;
    EXPECT_EQ(ReportField(bench.Ask(L"send 3 0", "send "), "result"), "0");
    EXPECT_EQ(ReportField(bench.Ask(L"send 1 0", "send "), "result"), "0");
    const std::string clipboard = bench.Ask(L"clipboard", "clipboard ");
    EXPECT_EQ(ReportField(clipboard, "open"), "1") << clipboard;
    EXPECT_NE(clipboard.find("text=\"No MS Office preview handler is registered for this file."), std::string::npos)
        << clipboard;
    EXPECT_NE(clipboard.find("findable.folvfiletest"), std::string::npos) << clipboard;
    EXPECT_NE(clipboard.find("Size:        5 B  (5 bytes)"), std::string::npos) << clipboard;
    // Scrolling to the end and back is something the panel can do.
    EXPECT_EQ(ReportField(bench.Ask(L"send 4 100", "send "), "result"), "0");
    EXPECT_EQ(ReportField(bench.Ask(L"send 4 0", "send "), "result"), "0");
    EXPECT_FALSE(shown.empty());
}
