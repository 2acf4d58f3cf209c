#include "host/files/text_search.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <string>

#include "shared/channel.h"

using namespace folvane;

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

}  // namespace

TEST(TextSearch, TableOfSearches) {
    struct Case {
        const wchar_t* text;
        const wchar_t* needle;
        std::size_t selStart;
        std::size_t selEnd;
        int flags;
        std::size_t expected;  // start of the match; kNone: not found
    };
    //                      0         1         2
    //                      0123456789012345678901234567
    const wchar_t* text = L"Word word, wordy WORD_x word";
    const Case cases[] = {
        // From the start, in any case, the first match.
        {text, L"word", 10, 10, kFindFirst, 0},
        // Matching case skips "Word" and "WORD".
        {text, L"word", 0, 0, kFindFirst | kFindMatchCase, 5},
        // Whole words skip "wordy" and "WORD_x" (the underscore is part of a word).
        {text, L"word", 6, 9, kFindWholeWords, 24},
        {text, L"word", 0, 4, 0, 5},
        // Onwards from after the selection: the next one, not the selected one again.
        {text, L"word", 5, 9, 0, 11},
        {text, L"word", 24, 28, 0, kNone},  // no wrap
        // Backwards: the nearest match starting before the selection.
        {text, L"word", 11, 15, kFindBackwards, 5},
        {text, L"word", 5, 9, kFindBackwards | kFindMatchCase, kNone},
        {text, L"word", 0, 0, kFindBackwards | kFindFirst, 24},
        {text, L"word", 24, 28, kFindBackwards | kFindWholeWords, 5},
        {text, L"WORD", 0, 0, kFindFirst | kFindMatchCase | kFindWholeWords, kNone},
        // Across a line end; a needle longer than the text; an empty needle.
        {L"one\r\ntwo", L"e\r\nt", 0, 0, kFindFirst, 2},
        {L"ab", L"abc", 0, 0, kFindFirst, kNone},
        {L"ab", L"", 0, 0, kFindFirst, kNone},
        // A selection beyond the text is taken as its end.
        {L"abab", L"ab", 50, 60, kFindBackwards, 2},
        {L"abab", L"ab", 50, 60, 0, kNone},
    };
    for (const Case& c : cases) {
        const std::optional<TextSpan> found = FindInText(c.text, c.needle, c.selStart, c.selEnd, c.flags);
        SCOPED_TRACE(std::to_string(&c - cases));
        if (c.expected == kNone) {
            EXPECT_FALSE(found.has_value());
            continue;
        }
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->start, c.expected);
        EXPECT_EQ(found->length, std::wstring(c.needle).size());
    }
}

// Letters beyond ASCII fold and count as word characters where the C library
// knows them: always in the Windows runtime the host uses, in a native build
// only with a locale that has them.
TEST(TextSearch, LettersBeyondAsciiWhereTheLibraryKnowsThem) {
    if (std::towlower(L'\u00C9') != L'\u00E9' || !std::iswalnum(L'\u00E9'))
        GTEST_SKIP() << "this C library's locale has no letters beyond ASCII";
    const auto folded = FindInText(L"\u00C9t\u00E9 \u00E9t\u00E9", L"\u00E9T\u00C9", 0, 0, kFindFirst);
    ASSERT_TRUE(folded.has_value());
    EXPECT_EQ(folded->start, 0u);
    const auto whole =
        FindInText(L"x\u00E9t\u00E9 \u00E9t\u00E9", L"\u00E9t\u00E9", 0, 0, kFindFirst | kFindWholeWords);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->start, 5u);
}
