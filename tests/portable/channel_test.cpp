/*
 * Pins down the text protocol between the plug-in and its host process: the pipe name and command
 * line used at launch, the byte framing, and the command and reply lines. Outgoing text comes from
 * the Format functions, passes through EncodeMessage and DecodeMessage as bytes, and ends in
 * ParseCommand or ParseViewAnswer, so several tests compare what comes out with what went in. Most
 * expected texts are written out as literals, which makes a change of wording on one side show up
 * here. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "shared/channel.h"

using namespace folvane;

TEST(LaunchArguments, PipeNameAndCommandLine) {
    EXPECT_EQ(FormatPipeName(4242, 18446744073709551615ull), L"\\\\.\\pipe\\Folvane_4242_18446744073709551615");
    // The window travels as the unsigned low 32 bits of the handle.
    EXPECT_EQ(BuildHostCommandLine(L"C:\\Program Files\\F\\FolvaneHost.exe", 0xFFFFFFFF80001234ull,
                                   L"\\\\.\\pipe\\Folvane_1_2"),
              L"\"C:\\Program Files\\F\\FolvaneHost.exe\" --hwnd 2147488308 --pipe \"\\\\.\\pipe\\Folvane_1_2\"");
}

TEST(LaunchArguments, PipeNameCarriesTheSecretAfterTheProcessAndTick) {
    std::uint8_t secret[kPipeSecretBytes] = {};
    // Multiplying by 17 moves both hex digits on by one per byte, so a swapped digit or byte order
    // shows in the name: index 1 gives 18 = 0x12, index 14 gives 239 = 0xEF, and index 15 gives
    // 256, which the cast cuts to 0x00. The first byte, 0x01, shows that a leading zero is kept.
    for (std::size_t i = 0; i < kPipeSecretBytes; ++i) secret[i] = static_cast<std::uint8_t>(i * 17 + 1);
    EXPECT_EQ(FormatSecretPipeName(4242, 18446744073709551615ull, secret),
              L"\\\\.\\pipe\\Folvane_4242_18446744073709551615_0112233445566778899aabbccddeef00");
    const std::uint8_t zero[kPipeSecretBytes] = {};
    EXPECT_EQ(FormatSecretPipeName(1, 2, zero), L"\\\\.\\pipe\\Folvane_1_2_" + std::wstring(32, L'0'));
}

// The accepted directories start with a drive letter, colon and backslash, or with two
// backslashes; the others give an empty path, which the caller can tell from a real one. The file
// name is appended as passed, so it has to bring its own leading backslash.
TEST(LaunchArguments, HostIsOnlyStartedFromAFullDirectory) {
    EXPECT_EQ(HostProgramPath(L"C:\\Tools\\Plugins", L"\\FolvaneHost.exe"), L"C:\\Tools\\Plugins\\FolvaneHost.exe");
    EXPECT_EQ(HostProgramPath(L"\\\\srv\\share\\wlx", L"\\FolvaneHost_x86.exe"),
              L"\\\\srv\\share\\wlx\\FolvaneHost_x86.exe");
    EXPECT_EQ(HostProgramPath(L"\\\\?\\C:\\long", L"\\FolvaneHost.exe"), L"\\\\?\\C:\\long\\FolvaneHost.exe");
    // C: and C:relative depend on the drive's current directory and \rooted on the current drive,
    // so a program path built from them could name a different file from one moment to the next.
    for (const wchar_t* unknown : {L".", L"", L"plugins", L"..\\x", L"C:", L"C:relative", L"\\rooted", L"\\"})
        EXPECT_EQ(HostProgramPath(unknown, L"\\FolvaneHost.exe"), L"") << unknown;
}

TEST(LaunchArguments, HostScansKeywordsWholeAndInAnyOrder) {
    struct Case {
        std::vector<std::wstring> args;
        // True from two arguments up, whatever they are: the --HWND row has enough arguments yet
        // finds no window. So this does not say that a window or a pipe name was read.
        bool enough;
        long long window;
        // With --hwnd given twice the last value stays. The scan moves on by one argument rather
        // than two: in --pipe --hwnd 5 the pipe name becomes --hwnd, and the same argument is then
        // read again as the keyword for 5.
        std::wstring pipe;
    } cases[] = {
        {{}, false, 0, L""},
        {{L"--hwnd"}, false, 0, L""},
        {{L"--hwnd", L"123"}, true, 123, L""},
        {{L"--pipe", L"\\\\.\\pipe\\p", L"--hwnd", L"77"}, true, 77, L"\\\\.\\pipe\\p"},
        {{L"--hwnd", L"abc", L"--pipe", L"p"}, true, 0, L"p"},
        {{L"--hwnd", L"  -12x", L"--pipe", L"p"}, true, -12, L"p"},
        {{L"--hwnd", L"1", L"--hwnd", L"2", L"--pipe", L"p"}, true, 2, L"p"},
        {{L"--HWND", L"1", L"--pipe", L"p"}, true, 0, L"p"},
        {{L"--pipe", L"--hwnd", L"5"}, true, 5, L"--hwnd"},  // a value is a keyword too
        {{L"--pipe", L"p", L"--hwnd"}, true, 0, L"p"},       // keyword without value ignored
        {{L"--hwnd", L"99999999999999999999", L"--pipe", L"p"}, true, INT64_MAX, L"p"},
    };
    for (std::size_t row = 0; row < std::size(cases); ++row) {
        SCOPED_TRACE(row);
        const auto& c = cases[row];
        const HostArguments a = ParseHostArguments(c.args);
        EXPECT_EQ(a.enough, c.enough);
        EXPECT_EQ(a.window, c.window);
        EXPECT_EQ(a.pipeName, c.pipe);
    }
}

TEST(Framing, MessagesAreUtf16LeWithoutTerminator) {
    const std::wstring text = L"LOAD C:\\\u00e4 b\u20ac.docx\n";
    const auto bytes = EncodeMessage(text);
    // These characters lie in the 16-bit range, so two bytes each holds for a 16-bit and a 32-bit
    // wchar_t alike; a terminator would add two more.
    ASSERT_EQ(bytes.size(), text.size() * 2);
    EXPECT_EQ(bytes[0], 'L');
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(bytes.back(), 0);
    EXPECT_EQ(bytes[bytes.size() - 2], '\n');
    EXPECT_EQ(DecodeMessage(bytes.data(), bytes.size()), text);
    // An odd trailing byte is dropped.
    std::vector<std::uint8_t> odd = bytes;
    odd.push_back(0x41);
    EXPECT_EQ(DecodeMessage(odd.data(), odd.size()), text);
    EXPECT_EQ(DecodeMessage(nullptr, 0), L"");
}

TEST(Framing, SupplementaryCharactersSurviveARoundTrip) {
    // One character beyond the 16-bit range: a surrogate pair in a 16-bit
    // wchar_t, one unit in a 32-bit one; the message carries the pair either way.
    const std::wstring text = L"LOAD C:\\\U0001F600.txt\n";
    const auto bytes = EncodeMessage(text);
    // 8 units for LOAD C:\, 2 for the surrogate pair and 5 for .txt and the line feed make 15
    // units, or 30 bytes. The pair therefore starts at byte 16.
    ASSERT_EQ(bytes.size(), (8u + 2u + 5u) * 2u);
    const std::vector<std::uint8_t> pair(bytes.begin() + 16, bytes.begin() + 20);
    // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, give 0xD83D and its lower ten,
    // 0x200, give 0xDE00; with the low byte first that is 3D D8 00 DE.
    EXPECT_EQ(pair, (std::vector<std::uint8_t>{0x3D, 0xD8, 0x00, 0xDE}));
    EXPECT_EQ(DecodeMessage(bytes.data(), bytes.size()), text);
}

// LOAD and RESIZE need a space after the word: LOAD alone is Unknown, but LOAD with a space and no
// path is a Load with an empty path. Carriage returns and line feeds at the end are stripped,
// while blanks belong to the path. CLOSE matches as a prefix, so CLOSEDOWN now closes too; FOCUS
// has to be the whole message.
TEST(CommandParsing, TableOfMessages) {
    using K = Command::Kind;
    struct Case {
        std::wstring text;
        K kind;
        std::wstring path;
        // Filled for Resize only. A RESIZE with a missing, non-numeric, zero or negative size
        // becomes DroppedResize and leaves both at 0, which keeps it apart from an unknown
        // command.
        int w, h;
    } cases[] = {
        {L"LOAD C:\\my docs\\r\u00e9sum\u00e9 \u4e2d.docx\n", K::Load, L"C:\\my docs\\r\u00e9sum\u00e9 \u4e2d.docx", 0,
         0},
        {L"LOAD \r\n", K::Load, L"", 0, 0},
        {L"LOAD  \"x\" \n\r\n\n", K::Load, L" \"x\" ", 0, 0},
        {L"LOAD", K::Unknown, L"", 0, 0},
        {L"load C:\\a.txt\n", K::Unknown, L"", 0, 0},
        {L"RESIZE 640 480\n", K::Resize, L"", 640, 480},
        {L"RESIZE    800\t  600 and more\n", K::Resize, L"", 800, 600},
        {L"RESIZE 1 1", K::Resize, L"", 1, 1},
        {L"RESIZE 640\n", K::DroppedResize, L"", 0, 0},
        {L"RESIZE -5 480\n", K::DroppedResize, L"", 0, 0},
        {L"RESIZE 0 0\n", K::DroppedResize, L"", 0, 0},
        {L"RESIZE x 5\n", K::DroppedResize, L"", 0, 0},
        {L"RESIZE\n", K::Unknown, L"", 0, 0},
        {L"CLOSE\n", K::Close, L"", 0, 0},
        {L"CLOSEDOWN now", K::Close, L"", 0, 0},
        {L"close\n", K::Unknown, L"", 0, 0},
        {L"FOCUS\n", K::Focus, L"", 0, 0},
        {L"FOCUS\r\n", K::Focus, L"", 0, 0},
        {L"FOCUS now\n", K::Unknown, L"", 0, 0},  // a later command word that only starts alike is not FOCUS
        {L"focus\n", K::Unknown, L"", 0, 0},
        {L"", K::Unknown, L"", 0, 0},
        {L"HELLO\n", K::Unknown, L"", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        const Command cmd = ParseCommand(c.text);
        EXPECT_EQ(cmd.kind, c.kind);
        EXPECT_EQ(cmd.path, c.path);
        EXPECT_EQ(cmd.width, c.w);
        EXPECT_EQ(cmd.height, c.h);
    }
}

// The file manager's look and interface version: exact words and numbers
// only, so nothing malformed is taken for a statement.
TEST(CommandParsing, ThemeAndListerCommands) {
    using K = Command::Kind;
    struct Case {
        std::wstring text;
        // Unlike RESIZE, these two commands take a single space and no text after their value:
        // THEME dark with a trailing blank is refused, and so is LISTER with two spaces.
        K kind;
        bool dark;
        // Each part must fit in 32 bits: 4294967295 passes, 4294967296 does not, and 00000000001
        // is refused for its eleven digits although its value is 1. unsigned long has 64 bits on
        // some platforms, so the type alone does not set that limit.
        unsigned long high, low;
    } cases[] = {
        {L"THEME dark\n", K::Theme, true, 0, 0},
        {L"THEME light\r\n", K::Theme, false, 0, 0},
        {L"THEME Dark\n", K::Unknown, false, 0, 0},
        {L"THEME dark \n", K::Unknown, false, 0, 0},
        {L"THEME darker\n", K::Unknown, false, 0, 0},
        {L"THEME \n", K::Unknown, false, 0, 0},
        {L"THEME\n", K::Unknown, false, 0, 0},
        {L"theme dark\n", K::Unknown, false, 0, 0},
        {L"LISTER 2.12\n", K::Lister, false, 2, 12},
        {L"LISTER 0.0", K::Lister, false, 0, 0},
        {L"LISTER 123456789.987654321\n", K::Lister, false, 123456789, 987654321},
        {L"LISTER 4294967295.1\n", K::Lister, false, 4294967295ul, 1},
        {L"LISTER 4294967296.1\n", K::Unknown, false, 0, 0},  // beyond 32 bits: refused, not wrapped
        {L"LISTER 00000000001.1\n", K::Unknown, false, 0, 0},
        {L"LISTER 2\n", K::Unknown, false, 0, 0},
        {L"LISTER 2.\n", K::Unknown, false, 0, 0},
        {L"LISTER .12\n", K::Unknown, false, 0, 0},
        {L"LISTER -2.12\n", K::Unknown, false, 0, 0},
        {L"LISTER 2.1.2\n", K::Unknown, false, 0, 0},
        {L"LISTER  2.12\n", K::Unknown, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        const Command cmd = ParseCommand(c.text);
        EXPECT_EQ(cmd.kind, c.kind);
        EXPECT_EQ(cmd.dark, c.dark);
        EXPECT_EQ(cmd.versionHigh, c.high);
        EXPECT_EQ(cmd.versionLow, c.low);
    }
    EXPECT_EQ(FormatThemeCommand(true), L"THEME dark\n");
    EXPECT_EQ(FormatThemeCommand(false), L"THEME light\n");
    EXPECT_EQ(FormatListerCommand(2, 12), L"LISTER 2.12\n");
    // What the plug-in formats is read back as sent, whatever the numbers.
    const Command widest = ParseCommand(FormatListerCommand(4294967295ul, 4294967295ul));
    EXPECT_EQ(widest.kind, K::Lister);
    EXPECT_EQ(widest.versionHigh, 4294967295ul);
    EXPECT_EQ(widest.versionLow, 4294967295ul);
}

TEST(CommandParsing, LongestPathThatFitsOneRead) {
    // 65,534 bytes are 32,767 characters: "LOAD " + 32,761 + "\n".
    const std::wstring path(32761, L'a');
    const std::wstring message = FormatLoadCommand(path);
    EXPECT_EQ(message.size() * 2, kMaxMessageBytes);
    const Command cmd = ParseCommand(message);
    EXPECT_EQ(cmd.kind, Command::Kind::Load);
    EXPECT_EQ(cmd.path.size(), 32761u);
}

TEST(CommandTexts, ExactRepliesAndCommands) {
    // The formatter does not check sizes: zero and negative numbers go out as they are, and it is
    // ParseCommand that turns RESIZE 0 0 into a DroppedResize.
    EXPECT_EQ(FormatResizeCommand(0, 0), L"RESIZE 0 0\n");
    EXPECT_EQ(FormatResizeCommand(1920, -3), L"RESIZE 1920 -3\n");
    EXPECT_EQ(FormatLoadCommand(L"C:\\a b.txt"), L"LOAD C:\\a b.txt\n");
    // The cast turns the code into a negative 32-bit number; the reply shows its bits as eight
    // upper-case hex digits, padded with zeros as in 0x00001ABC.
    EXPECT_EQ(FormatLoadErrorReply(static_cast<std::int32_t>(0x80040154)), L"ERR LoadFile hr=0x80040154\n");
    EXPECT_EQ(FormatLoadErrorReply(0x1abc), L"ERR LoadFile hr=0x00001ABC\n");
    EXPECT_STREQ(kReplyOk, L"OK\n");
    EXPECT_STREQ(kReplyUnknown, L"ERR unknown command\n");
    EXPECT_STREQ(kReplyPostFailed, L"ERR PostMessage failed\n");
}

// Width sits in the low 16 bits and height in the next 16, so that both travel in one integer the
// size of a pointer.
TEST(ResizeParameter, SixteenBitsEachWay) {
    int w = 0, h = 0;
    UnpackResize(static_cast<std::uintptr_t>(PackResize(640, 480)), &w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    // Height with the top bit set: the 32-bit value is sign-extended.
    const std::intptr_t packed = PackResize(1, 0x8000);
    // 0x8000 in the upper half and 1 in the lower make 0x80000001, negative as a 32-bit value. On
    // a 64-bit build the upper 32 bits are then all ones, and UnpackResize must mask them off for
    // the height to come out as 0x8000 again.
    EXPECT_LT(packed, 0);
    UnpackResize(static_cast<std::uintptr_t>(packed), &w, &h);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 0x8000);
    // Sizes above 65,535 wrap.
    UnpackResize(static_cast<std::uintptr_t>(PackResize(65537, 70000)), &w, &h);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 70000 - 65536);
}

// Leading blanks and one sign are accepted, reading ends at the first non-digit, and text without
// digits gives 0, which cannot be told from a real 0. A blank between sign and digit counts as no
// digits. Results out of range stop at the nearest limit instead of wrapping.
TEST(DecimalReading, FollowsTheLibraryConversion) {
    EXPECT_EQ(ParseDecimalInt32(L"  42abc"), 42);
    EXPECT_EQ(ParseDecimalInt32(L"+7"), 7);
    EXPECT_EQ(ParseDecimalInt32(L"-2147483648"), INT32_MIN);
    EXPECT_EQ(ParseDecimalInt32(L"2147483648"), INT32_MAX);
    EXPECT_EQ(ParseDecimalInt32(L"-99999999999"), INT32_MIN);
    EXPECT_EQ(ParseDecimalInt32(L"abc"), 0);
    EXPECT_EQ(ParseDecimalInt32(L"- 3"), 0);
    EXPECT_EQ(ParseDecimalInt64(L"-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(ParseDecimalInt64(L"9223372036854775807"), INT64_MAX);
}

// ---- requests the file manager makes of the shown view ----

TEST(ViewRequests, TableOfMessages) {
    struct Case {
        std::wstring text;
        bool parsed;
        ViewAction action;
        std::uint32_t number;
        int value;
        // A FIND or PRINT text is preceded by its length in characters and a colon, which is what
        // lets it hold line feeds and NULs. In FIND 12 0 2:a followed by two line feeds, the first
        // belongs to the text and the second ends the message, so line ends must not be stripped
        // before the length is read.
        std::wstring payload;
    };
    // A NUL inside a wide literal would end the text when it is converted to std::wstring, so it
    // is joined on as a string of length 1.
    const std::wstring nul(1, L'\0');
    const Case cases[] = {
        {L"COPY 7\n", true, ViewAction::Copy, 7, 0, L""},
        {L"SELECTALL 8\r\n", true, ViewAction::SelectAll, 8, 0, L""},
        {L"SCROLL 9 50\n", true, ViewAction::Scroll, 9, 50, L""},
        {L"SCROLL 9 -5\n", true, ViewAction::Scroll, 9, -5, L""},
        {L"FIND 10 5 4:word\n", true, ViewAction::Find, 10, 5, L"word"},
        // A line end, a carriage return or a NUL inside the text stays in it.
        {L"FIND 11 0 3:a\nb\n", true, ViewAction::Find, 11, 0, L"a\nb"},
        {L"FIND 12 0 2:a\n\n", true, ViewAction::Find, 12, 0, L"a\n"},
        {L"FIND 13 2 3:x" + nul + L"y\n", true, ViewAction::Find, 13, 2, L"x" + nul + L"y"},
        {L"FIND 14 0 0:\n", true, ViewAction::Find, 14, 0, L""},
        {L"PRINT 15 0 8:C:\\a b.x\n", true, ViewAction::Print, 15, 0, L"C:\\a b.x"},
        // Malformed: no number, number zero, text shorter or longer than its
        // length, no colon, text after the request, lower case.
        {L"COPY\n", false, ViewAction::Copy, 0, 0, L""},
        {L"COPY 0\n", false, ViewAction::Copy, 0, 0, L""},
        {L"COPY -3\n", false, ViewAction::Copy, 0, 0, L""},
        {L"COPY 3 extra\n", false, ViewAction::Copy, 0, 0, L""},
        {L"SCROLL 3\n", false, ViewAction::Copy, 0, 0, L""},
        {L"FIND 4 0 9:short\n", false, ViewAction::Copy, 0, 0, L""},
        {L"FIND 4 0 2:long\n", false, ViewAction::Copy, 0, 0, L""},
        {L"FIND 4 0 4 long\n", false, ViewAction::Copy, 0, 0, L""},
        {L"FIND 4 0 -1:\n", false, ViewAction::Copy, 0, 0, L""},
        {L"FIND 4 0\n", false, ViewAction::Copy, 0, 0, L""},
        {L"copy 3\n", false, ViewAction::Copy, 0, 0, L""},
    };
    for (const Case& c : cases) {
        const Command command = ParseCommand(c.text);
        if (!c.parsed) {
            // The remaining columns of a malformed row are filler and are not compared.
            EXPECT_EQ(command.kind, Command::Kind::Unknown) << c.text;
            continue;
        }
        ASSERT_EQ(command.kind, Command::Kind::View) << c.text;
        EXPECT_EQ(command.view.action, c.action) << c.text;
        EXPECT_EQ(command.view.number, c.number) << c.text;
        EXPECT_EQ(command.view.value, c.value) << c.text;
        EXPECT_EQ(command.view.text, c.payload) << c.text;
    }
}

TEST(ViewRequests, WhatThePluginSendsIsReadBackAsSent) {
    const std::wstring nul(1, L'\0');
    const ViewRequest requests[] = {
        {ViewAction::Copy, 1, 0, L""},
        {ViewAction::SelectAll, 2, 0, L""},
        {ViewAction::Scroll, 3, 100, L""},
        {ViewAction::Find, 4, kFindFirst | kFindBackwards, L"line\r\nend\n"},
        {ViewAction::Find, 5, kFindMatchCase, L"a" + nul + L"b"},
        {ViewAction::Print, 2147483647u, 0, L"C:\\x\\y z.docx"},
    };
    for (const ViewRequest& sent : requests) {
        // An empty result is how FormatViewRequest refuses, so it has to be ruled out before the
        // text is encoded.
        const std::wstring text = FormatViewRequest(sent);
        ASSERT_FALSE(text.empty());
        const std::vector<std::uint8_t> bytes = EncodeMessage(text);
        const Command read = ParseCommand(DecodeMessage(bytes.data(), bytes.size()));
        ASSERT_EQ(read.kind, Command::Kind::View) << text;
        EXPECT_EQ(read.view.action, sent.action);
        EXPECT_EQ(read.view.number, sent.number);
        EXPECT_EQ(read.view.value, sent.value);
        EXPECT_EQ(read.view.text, sent.text);
    }
    EXPECT_EQ(FormatViewRequest({ViewAction::Find, 6, 3, L"ab"}), L"FIND 6 3 2:ab\n");
    EXPECT_EQ(FormatViewRequest({ViewAction::Copy, 6, 0, L""}), L"COPY 6\n");
}

TEST(ViewRequests, ATextThatWouldNotFitOneReadIsNotSent) {
    // The host would take an over-long message for the end of the channel.
    const std::wstring fits(kMaxMessageBytes / 2 - 40, L'x');
    EXPECT_FALSE(FormatViewRequest({ViewAction::Find, 1, 0, fits}).empty());
    const std::wstring tooLong(kMaxMessageBytes / 2, L'x');
    EXPECT_TRUE(FormatViewRequest({ViewAction::Find, 1, 0, tooLong}).empty());
    EXPECT_TRUE(FormatViewRequest({ViewAction::Copy, 0, 0, L""}).empty()) << "numbers start at 1";
}

// On the wire 0 means done and 1 means it could not be done, the reverse of the bool's usual
// number. Request numbers start at 1, so DONE 0 0 gives an empty optional, as do OK and ERR
// replies and lines with text after the result.
TEST(ViewAnswers, OnlyADoneReplyWithZeroOrOneCounts) {
    EXPECT_EQ(FormatViewAnswer(12, true), L"DONE 12 0\n");
    EXPECT_EQ(FormatViewAnswer(12, false), L"DONE 12 1\n");
    const auto done = ParseViewAnswer(L"DONE 12 0\n");
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->number, 12u);
    EXPECT_TRUE(done->done);
    const auto cannot = ParseViewAnswer(L"DONE 3 1\r\n");
    ASSERT_TRUE(cannot.has_value());
    EXPECT_FALSE(cannot->done);
    for (const wchar_t* other : {L"OK\n", L"ERR unknown command\n", L"DONE 3 2\n", L"DONE 0 0\n", L"DONE 3\n",
                                 L"DONE 3 0 x\n", L"done 3 0\n", L"DONE x 0\n"})
        EXPECT_FALSE(ParseViewAnswer(other).has_value()) << other;
}

// Parking a host and handing it to the next lister window: the window is
// read as the launch argument's, a message that only starts alike is no
// command, and what the plug-in writes is read back whole.
TEST(ParkingCommands, TableOfMessages) {
    using K = Command::Kind;
    struct Case {
        std::wstring text;
        // PARK has to be the whole message apart from its line end; a prefix match would take
        // PARKED, which is the reply, for the command.
        K kind;
        // Held in 64 bits so that an unsigned 32-bit handle such as 4294967295 stays positive. A
        // value that reads as 0, whether written as 0, x12 or left out after the space, makes the
        // command a DroppedAdopt.
        std::int64_t window;
    } cases[] = {
        {L"PARK\n", K::Park, 0},
        {L"PARK\r\n\n", K::Park, 0},
        {L"PARK now\n", K::Unknown, 0},
        {L"PARKED\n", K::Unknown, 0},
        {L"park\n", K::Unknown, 0},
        {L"ADOPT 132456\n", K::Adopt, 132456},
        {L"ADOPT   \t4294967295 and more\r\n", K::Adopt, 4294967295},
        {L"ADOPT -12\n", K::Adopt, -12},
        {L"ADOPT 99999999999999999999999\n", K::Adopt, INT64_MAX},
        {L"ADOPT 0\n", K::DroppedAdopt, 0},
        {L"ADOPT x12\n", K::DroppedAdopt, 0},
        {L"ADOPT \n", K::DroppedAdopt, 0},
        {L"ADOPT\n", K::Unknown, 0},
        {L"adopt 5\n", K::Unknown, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        const Command cmd = ParseCommand(c.text);
        EXPECT_EQ(cmd.kind, c.kind);
        EXPECT_EQ(cmd.window, c.window);
        EXPECT_TRUE(cmd.path.empty());
    }
}

TEST(ParkingCommands, ExactTextsAndTheWindowsLowBits) {
    EXPECT_STREQ(kParkCommand, L"PARK\n");
    EXPECT_STREQ(kReplyParked, L"PARKED\n");
    EXPECT_EQ(FormatAdoptCommand(0x1F00A2), L"ADOPT 2031778\n");
    // A 64-bit handle value travels as its low 32 bits, as on the command line.
    EXPECT_EQ(FormatAdoptCommand(0xFFFFFFFF00000010ull), L"ADOPT 16\n");
    EXPECT_EQ(FormatAdoptCommand(0xFFFFFFFFull), L"ADOPT 4294967295\n");
    const Command echoed = ParseCommand(FormatAdoptCommand(0x7FFFFFFFu));
    EXPECT_EQ(echoed.kind, Command::Kind::Adopt);
    EXPECT_EQ(echoed.window, 0x7FFFFFFF);
}
