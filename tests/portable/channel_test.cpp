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
    for (std::size_t i = 0; i < kPipeSecretBytes; ++i) secret[i] = static_cast<std::uint8_t>(i * 17 + 1);
    EXPECT_EQ(FormatSecretPipeName(4242, 18446744073709551615ull, secret),
              L"\\\\.\\pipe\\Folvane_4242_18446744073709551615_0112233445566778899aabbccddeef00");
    const std::uint8_t zero[kPipeSecretBytes] = {};
    EXPECT_EQ(FormatSecretPipeName(1, 2, zero), L"\\\\.\\pipe\\Folvane_1_2_" + std::wstring(32, L'0'));
}

TEST(LaunchArguments, HostIsOnlyStartedFromAFullDirectory) {
    EXPECT_EQ(HostProgramPath(L"C:\\Tools\\Plugins", L"\\FolvaneHost.exe"), L"C:\\Tools\\Plugins\\FolvaneHost.exe");
    EXPECT_EQ(HostProgramPath(L"\\\\srv\\share\\wlx", L"\\FolvaneHost_x86.exe"),
              L"\\\\srv\\share\\wlx\\FolvaneHost_x86.exe");
    EXPECT_EQ(HostProgramPath(L"\\\\?\\C:\\long", L"\\FolvaneHost.exe"), L"\\\\?\\C:\\long\\FolvaneHost.exe");
    for (const wchar_t* unknown : {L".", L"", L"plugins", L"..\\x", L"C:", L"C:relative", L"\\rooted", L"\\"})
        EXPECT_EQ(HostProgramPath(unknown, L"\\FolvaneHost.exe"), L"") << unknown;
}

TEST(LaunchArguments, HostScansKeywordsWholeAndInAnyOrder) {
    struct Case {
        std::vector<std::wstring> args;
        bool enough;
        long long window;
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
    ASSERT_EQ(bytes.size(), (8u + 2u + 5u) * 2u);
    const std::vector<std::uint8_t> pair(bytes.begin() + 16, bytes.begin() + 20);
    EXPECT_EQ(pair, (std::vector<std::uint8_t>{0x3D, 0xD8, 0x00, 0xDE}));
    EXPECT_EQ(DecodeMessage(bytes.data(), bytes.size()), text);
}

TEST(CommandParsing, TableOfMessages) {
    using K = Command::Kind;
    struct Case {
        std::wstring text;
        K kind;
        std::wstring path;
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
    EXPECT_EQ(FormatResizeCommand(0, 0), L"RESIZE 0 0\n");
    EXPECT_EQ(FormatResizeCommand(1920, -3), L"RESIZE 1920 -3\n");
    EXPECT_EQ(FormatLoadCommand(L"C:\\a b.txt"), L"LOAD C:\\a b.txt\n");
    EXPECT_EQ(FormatLoadErrorReply(static_cast<std::int32_t>(0x80040154)), L"ERR LoadFile hr=0x80040154\n");
    EXPECT_EQ(FormatLoadErrorReply(0x1abc), L"ERR LoadFile hr=0x00001ABC\n");
    EXPECT_STREQ(kReplyOk, L"OK\n");
    EXPECT_STREQ(kReplyUnknown, L"ERR unknown command\n");
    EXPECT_STREQ(kReplyPostFailed, L"ERR PostMessage failed\n");
}

TEST(ResizeParameter, SixteenBitsEachWay) {
    int w = 0, h = 0;
    UnpackResize(static_cast<std::uintptr_t>(PackResize(640, 480)), &w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    // Height with the top bit set: the 32-bit value is sign-extended.
    const std::intptr_t packed = PackResize(1, 0x8000);
    EXPECT_LT(packed, 0);
    UnpackResize(static_cast<std::uintptr_t>(packed), &w, &h);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 0x8000);
    // Sizes above 65,535 wrap.
    UnpackResize(static_cast<std::uintptr_t>(PackResize(65537, 70000)), &w, &h);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 70000 - 65536);
}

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

// Parking a host and handing it to the next lister window: the window is
// read as the launch argument's, a message that only starts alike is no
// command, and what the plug-in writes is read back whole.
TEST(ParkingCommands, TableOfMessages) {
    using K = Command::Kind;
    struct Case {
        std::wstring text;
        K kind;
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
