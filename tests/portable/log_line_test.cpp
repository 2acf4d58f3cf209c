/*
 * Checks the layout of a log line's prefix, the length cap on messages and the shared text helpers
 * for capped formatting and letter case.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "shared/log_line.h"
#include "shared/text_format.h"

using namespace folvane;

namespace {
std::wstring Message(const wchar_t* format, ...) {
    std::va_list args;
    // FormatLogMessageV takes a va_list, so this wrapper supplies one; the text is stored before
    // va_end because the list may not be used afterwards.
    va_start(args, format);
    std::wstring s = FormatLogMessageV(format, args);
    va_end(args);
    return s;
}
}  // namespace

TEST(LogLine, PrefixLayout) {
    EXPECT_EQ(FormatLogPrefix(9, 5, 7, 42, 1234), L"[09:05:07.042 pid=1234] ");
    EXPECT_EQ(FormatLogPrefix(23, 59, 59, 999, 4294967295ul), L"[23:59:59.999 pid=4294967295] ");
}

TEST(LogLine, MessagesAreCutAt1023Characters) {
    const std::wstring longText(2000, L'x');
    const std::wstring m = Message(L"%ls", longText.c_str());
    EXPECT_EQ(m.size(), 1023u);
    // 1023 characters pass whole, while the 2000 above lose their last 977.
    EXPECT_EQ(Message(L"%ls", std::wstring(1023, L'y').c_str()).size(), 1023u);
    EXPECT_EQ(Message(L"%ls", std::wstring(1022, L'y').c_str()).size(), 1022u);
}

TEST(LogLine, FormatsAsTheCallersUseThem) {
    EXPECT_EQ(Message(L"  CoInitializeEx -> 0x%08lX", 0x80004005ul), L"  CoInitializeEx -> 0x80004005");
    EXPECT_EQ(Message(L"  CreateFile on pipe -> %ls (err=%lu)", L"FAIL", 2ul), L"  CreateFile on pipe -> FAIL (err=2)");
    EXPECT_EQ(Message(L"%zu-char", static_cast<std::size_t>(300)), L"300-char");
    EXPECT_EQ(Message(L"'%ls'", L"\u00e4\u20ac"), L"'\u00e4\u20ac'");
}

TEST(TextFormat, CapacityIsRespectedAndCaseHelpersWork) {
    // The capacity includes the terminator, so 5 leaves room for four characters, and 1 and 0
    // leave none.
    EXPECT_EQ(FormatCapped(5, L"%ls", L"abcdefgh"), L"abcd");
    EXPECT_EQ(FormatCapped(1, L"%d", 5), L"");
    EXPECT_EQ(FormatCapped(0, L"%d", 5), L"");
    EXPECT_EQ(ToLowerText(L"DoCX"), L"docx");
    EXPECT_TRUE(EqualsIgnoreCase(L".DOCX", L".docx"));
    EXPECT_FALSE(EqualsIgnoreCase(L".doc", L".docx"));
}
