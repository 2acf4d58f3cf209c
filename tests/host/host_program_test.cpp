// FolvaneHost.exe as a black box: its command line, exit codes, log lines
// and the command channel, with this test playing the plug-in's part.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "shared/channel.h"
#include "tests/win/support/host_process.h"
#include "tests/win/support/test_support.h"

using namespace folvane;
using namespace folvane::test;

namespace {

// Compares whole lines. Callers pass bare messages such as "WM_HOST_CLOSE", so the lines must come
// without their time and pid prefix.
bool Contains(const std::vector<std::wstring>& lines, const std::wstring& line) {
    for (const auto& l : lines)
        if (l == line) return true;
    return false;
}

// Compared as a whole line. Three of the four cases below expect it, whether an argument is absent
// or its value is no number.
const std::wstring kBadArgs = L"wmain: bad args (need --hwnd <h> --pipe <name>)";

}  // namespace

// Each case starts a host of its own. Code 1 means the command line was refused, 3 that it was
// accepted but the pipe could not be opened. The last case also gives --pipe ahead of --hwnd, so
// the order of the two must not matter.
TEST(HostStartUp, RefusesBadCommandLinesWithTheirExitCodes) {
    struct Case {
        std::wstring args;
        int exitCode;
        std::wstring line;
    } cases[] = {
        {L"", 1, kBadArgs},
        {L"--hwnd 5", 1, kBadArgs},
        {L"--hwnd abc --pipe \\\\.\\pipe\\x", 1, kBadArgs},
        {L"--pipe \\\\.\\pipe\\FolvaneNoSuchPipe --hwnd 72", 3, L"  CreateFile on pipe -> FAIL (err=2)"},
    };
    for (const auto& c : cases) {
        HostProcess side;
        ASSERT_TRUE(side.Start(c.args));
        EXPECT_EQ(side.WaitExit(20000), c.exitCode) << ToUtf8(c.args);
        const auto log = side.Log();
        std::string all;
        for (const auto& l : log) all += ToUtf8(l) + "\n";
        EXPECT_TRUE(Contains(log, c.line)) << ToUtf8(c.args) << "\n" << all;
        // Handle 72 is 0x48, which the log pads to the pointer size: 16 hexadecimal digits in a
        // 64-bit build, 8 in a 32-bit one. The err=2 is Windows' "file not found", as no pipe has
        // that name.
        if (c.exitCode == 3) {
#ifdef _WIN64
            EXPECT_TRUE(Contains(log, L"wmain: plugin-child=0x0000000000000048 pipe='\\\\.\\pipe\\FolvaneNoSuchPipe'"))
                << all;
#else
            EXPECT_TRUE(Contains(log, L"wmain: plugin-child=0x00000048 pipe='\\\\.\\pipe\\FolvaneNoSuchPipe'")) << all;
#endif
            EXPECT_TRUE(Contains(log, L"  CoInitializeEx -> 0x00000000"));
            for (const auto& l : log)
                EXPECT_EQ(l.find(L"CreateRenderWindowSta"), std::wstring::npos) << "no window before the pipe";
        }
    }
}

// The pipe named here belongs to this test's HostProcess, so opening it works and the host gets as
// far as its render window. Code 4 instead of 3 tells the two failures apart.
TEST(HostStartUp, AHandleThatIsNoWindowEndsWithFour) {
    HostProcess side;
    ASSERT_TRUE(side.Start(L"--hwnd 12345 --pipe \"" + side.pipeName() + L"\""));
    EXPECT_EQ(side.WaitExit(20000), 4);
    EXPECT_TRUE(Contains(side.Log(), L"  CreateRenderWindowSta failed \u2014 bailing"));
}

// Word=full makes the .docx LOAD a deferred one, answered before a document is opened, so the
// made-up path needs no file behind it. Unknown commands, sizes and CLOSE then share one
// connection. Each Reply call takes the next answer, so leaving one out would shift the later
// checks; RESIZE has none.
TEST(HostChannel, CommandsReachTheLoadHandlingUnchangedAndCloseTearsDownFirst) {
    HostProcess side("[Mode]\r\nWord=full\r\n");
    ASSERT_TRUE(side.StartAndConnect());
    // Blanks, accented and Chinese characters in one path: the log line checked at the end must
    // hold it unchanged.
    const std::wstring path = L"C:\\my docs\\r\u00e9sum\u00e9 \u4e2d\u6587 v2.docx";
    ASSERT_TRUE(side.Send(FormatLoadCommand(path)));
    EXPECT_EQ(side.Reply(), L"OK\n");
    ASSERT_TRUE(side.Send(L"HELLO\n"));
    EXPECT_EQ(side.Reply(), L"ERR unknown command\n");
    ASSERT_TRUE(side.Send(L"load x\n"));
    EXPECT_EQ(side.Reply(), L"ERR unknown command\n");

    // The render window sits in the pane with the pane's size.
    const HWND render = side.RenderWindow();
    ASSERT_NE(render, nullptr);
    wchar_t cls[64] = {};
    ::GetClassNameW(render, cls, 64);
    EXPECT_STREQ(cls, L"FolvaneHostRender");
    DWORD owner = 0;
    ::GetWindowThreadProcessId(render, &owner);
    EXPECT_EQ(owner, side.pid());
    RECT rect{};
    ::GetClientRect(render, &rect);
    EXPECT_EQ(rect.right, 320);
    EXPECT_EQ(rect.bottom, 240);

    // A burst of sizes is carried out in order; bad ones are dropped silently.
    for (const wchar_t* resize :
         {L"RESIZE 100 80\n", L"RESIZE 200 150\n", L"RESIZE   321  123 extra\n", L"RESIZE 0 5\n", L"RESIZE 400\n"})
        ASSERT_TRUE(side.Send(resize));
    // A LOAD is answered by the thread that carries out the sizes, after
    // everything queued before it: once its reply is here, so is the last size.
    ASSERT_TRUE(side.Send(FormatLoadCommand(path)));
    EXPECT_EQ(side.Reply(), L"OK\n");
    ::GetClientRect(render, &rect);
    // Of the five sizes, the third is the last good one: extra blanks and a trailing word are
    // tolerated, while a zero width and a missing height are dropped. That leaves 321 x 123.
    EXPECT_EQ(rect.right, 321);
    EXPECT_EQ(rect.bottom, 123);

    ASSERT_TRUE(side.Send(L"CLOSE\n"));
    EXPECT_EQ(side.Reply(), L"OK\n");
    // By the time "OK" comes, the render window has left the pane.
    EXPECT_EQ(side.RenderWindow(), nullptr);
    EXPECT_EQ(side.WaitExit(5000), 0);

    const auto log = side.Log();
    EXPECT_TRUE(Contains(log, L"WM_HOST_LOAD: deferring full-mode load of '" + path + L"' (1000 ms)"));
    EXPECT_TRUE(Contains(log, L"WM_HOST_CLOSE"));
    EXPECT_TRUE(Contains(log, L"CreateRenderWindowSta: plugin child rect = 320x240"));
}

// Four ways a channel ends without a plain CLOSE. Each must lead to the same end: exit code 0, no
// render window left in the pane and WM_HOST_CLOSE in the log.
TEST(HostChannel, EveryOtherEndOfTheChannelClosesTheHostCleanly) {
    struct Case {
        const char* name;
        int kind;
    } cases[] = {{"zero-length message", 0}, {"broken pipe", 1}, {"over-long message", 2}, {"CLOSE prefix", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostProcess side;
        ASSERT_TRUE(side.StartAndConnect());
        ASSERT_TRUE(side.Send(L"LOAD \r\n"));  // an empty path is handled like any other
        EXPECT_EQ(side.Reply(), L"OK\n");
        switch (c.kind) {
            case 0: side.SendBytes("", 0); break;
            case 1: side.ClosePipe(); break;
            case 2: {
                // One character more than the longest LOAD that fits one read.
                const std::wstring message = FormatLoadCommand(std::wstring(32762, L'a'));
                // The next test shows that a path of 3 + 32753 + 5 = 32761 characters fills the
                // read buffer exactly. This one has 32762, so the message counts as the end of the
                // channel.
                side.SendBytes(message.data(), static_cast<DWORD>(message.size() * 2));
                break;
            }
            // The word only begins with CLOSE, yet it ends the host too: the start of the message
            // is what counts.
            case 3: side.Send(L"CLOSED for the day\n"); break;
        }
        EXPECT_EQ(side.WaitExit(10000), 0);
        EXPECT_EQ(side.RenderWindow(), nullptr);
        EXPECT_TRUE(Contains(side.Log(), L"WM_HOST_CLOSE"));
    }
}

TEST(HostChannel, LongestLoadThatFitsOneReadIsServed) {
    // A deferred full-mode load answers at once, whatever the path.
    HostProcess side("[Mode]\r\nWord=full\r\n");
    ASSERT_TRUE(side.StartAndConnect());
    const std::wstring message = FormatLoadCommand(L"C:\\" + std::wstring(32753, L'a') + L".docx");
    // Guards the test itself: if the command format or the limit changes, the path length above
    // has to follow, or the message no longer sits exactly on the edge.
    ASSERT_EQ(message.size() * 2, kMaxMessageBytes);
    ASSERT_TRUE(side.SendBytes(message.data(), static_cast<DWORD>(message.size() * 2)));
    EXPECT_EQ(side.Reply(10000), L"OK\n");
    ASSERT_TRUE(side.Send(L"CLOSE\n"));
    EXPECT_EQ(side.Reply(), L"OK\n");
    EXPECT_EQ(side.WaitExit(5000), 0);
}

TEST(HostChannel, GarbageFromAStandInPlugInIsAnsweredOrEndsTheChannel) {
    // The host either answers (and still closes cleanly afterwards) or treats
    // the message as the end of the channel; it never crashes.
    enum class Outcome { Unknown, Answered, Refused, Ends };
    auto bytes = [](std::size_t count, unsigned seed) {
        std::mt19937 random(seed);
        std::vector<std::uint8_t> data(count);
        for (auto& b : data) b = static_cast<std::uint8_t>(random());
        if (count >= 2) data[0] = data[1] = 0xFF;  // no command word by chance
        return data;
    };
    // Copies the UTF-16 units without a terminator, so lone surrogates and NULs reach the pipe
    // unaltered. Two bytes for each character holds because wchar_t is 16 bits wide on Windows.
    auto text = [](const std::wstring& t) {
        std::vector<std::uint8_t> data(t.size() * 2);
        std::memcpy(data.data(), t.data(), data.size());
        return data;
    };
    // The outcome picks the checks below: Unknown and Refused expect one exact reply, Answered
    // accepts OK or a failed LoadFile, Ends expects an exit without a CLOSE. The NUL case passes
    // its length, 16, because a string built from the bare literal would stop after nine
    // characters.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> message;
        Outcome outcome;
        const wchar_t* logged = nullptr;  // the whole path must reach the log
    } cases[] = {
        {"random bytes", bytes(1000, 1), Outcome::Unknown},
        {"random bytes, exactly the read buffer", bytes(kMaxMessageBytes, 2), Outcome::Unknown},
        {"random bytes, one byte more than the read buffer", bytes(kMaxMessageBytes + 1, 3), Outcome::Ends},
        {"zero-length message", {}, Outcome::Ends},
        {"one odd byte", {0x4C}, Outcome::Unknown},
        {"lone surrogates before a command word", text(L"\xD800\xDC00\xDC00LOAD C:\\a.txt\n"), Outcome::Unknown},
        {"lone surrogates in a LOAD path",
         text(L"LOAD C:\\a\xDC00"
              L"b\xD800.txt\n"),
         Outcome::Answered},
        {"a NUL in a LOAD path", text(std::wstring(L"LOAD C:\\a\0b.txt\n", 16)), Outcome::Refused,
         L"WM_HOST_LOAD: refused 'C:\\a\\0b.txt' (a NUL inside the path)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostProcess side;
        ASSERT_TRUE(side.StartAndConnect());
        side.SendBytes(c.message.data(), static_cast<DWORD>(c.message.size()));
        if (c.outcome == Outcome::Ends) {
            EXPECT_EQ(side.WaitExit(10000), 0);
            EXPECT_TRUE(Contains(side.Log(), L"WM_HOST_CLOSE"));
            continue;
        }
        const std::wstring reply = side.Reply(15000);
        if (c.outcome == Outcome::Unknown)
            EXPECT_EQ(reply, L"ERR unknown command\n");
        else if (c.outcome == Outcome::Refused)
            EXPECT_EQ(reply, L"ERR LoadFile hr=0x80070057\n");
        else
            EXPECT_TRUE(reply == L"OK\n" || reply.rfind(L"ERR LoadFile hr=0x", 0) == 0) << ToUtf8(reply);
        ASSERT_TRUE(side.Send(L"CLOSE\n"));
        EXPECT_EQ(side.Reply(10000), L"OK\n");
        EXPECT_EQ(side.WaitExit(10000), 0);
        if (c.logged) {
            EXPECT_TRUE(Contains(side.Log(), c.logged));
        }
    }
}

// A whole log line: "[hh:mm:ss.mmm pid=N] " and a message, no stray line end.
bool WholeLogLine(const std::wstring& line, DWORD pid) {
    // The bracket and "hh:mm:ss.mmm" take 1 + 12 = 13 characters, so the pid part starts at index
    // 13.
    const std::wstring prefix = L" pid=" + std::to_wstring(pid) + L"] ";
    // The length is tested first, because compare throws when its start lies past the end of the
    // line.
    return line.size() > 14 && line[0] == L'[' && line.compare(13, prefix.size(), prefix) == 0 &&
           line.find_first_of(L"\r\n") == std::wstring::npos;
}

// CLOSE goes out without waiting for the reply to LOAD. There are twenty rounds because the point
// the report thread has reached when the host ends differs from run to run, and one pass could
// miss a line cut short.
TEST(HostExit, LoadThenCloseAtOnceEndsEveryHostCleanlyWithWholeLogLines) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        TempDir reports;
        HostProcess side("[PreviewHandlers]\r\nReportPath=" + ToUtf8(reports / L"report.txt") + "\r\n");
        ASSERT_TRUE(side.StartAndConnect());
        // The report thread is still scanning when the host ends.
        ASSERT_TRUE(side.Send(FormatLoadCommand(L"C:\\nowhere\\a.txt")));
        ASSERT_TRUE(side.Send(L"CLOSE\n"));
        EXPECT_EQ(side.WaitExit(20000), 0);
        const std::wstring text = side.LogText();
        // With fewer than two characters the subtraction in the next check would wrap round and
        // substr would throw.
        ASSERT_GE(text.size(), 2u);
        EXPECT_EQ(text.substr(text.size() - 2), L"\r\n") << "the last line is whole";
        std::size_t start = 0;
        int lines = 0;
        // The body moves start past the line end before the loop's last clause searches again.
        // Text after the last line end would not be looked at here, which is why the ending is
        // checked beforehand.
        for (std::size_t end = text.find(L"\r\n"); end != std::wstring::npos; end = text.find(L"\r\n", start)) {
            const std::wstring line = text.substr(start, end - start);
            EXPECT_TRUE(WholeLogLine(line, side.pid())) << ToUtf8(line);
            start = end + 2;
            ++lines;
        }
        EXPECT_GT(lines, 5);
        EXPECT_NE(text.find(L"] WM_HOST_CLOSE\r\n"), std::wstring::npos);
    }
}
