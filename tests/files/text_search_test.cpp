#include "host/files/text_search.h"

#include <gtest/gtest.h>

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

// Letters beyond ASCII fold and count as word characters, whatever the C
// library's locale (the host keeps the default one, which knows only ASCII).
TEST(TextSearch, LettersBeyondAsciiFoldAndMakeWords) {
    struct Case {
        const wchar_t* text;
        const wchar_t* needle;
        int flags;
        std::size_t expected;
    };
    const Case cases[] = {
        {L"x \u00C9t\u00E9", L"\u00E9T\u00C9", kFindFirst, 2},                      // Latin-1
        {L"x \u00C9t\u00E9", L"\u00E9T\u00C9", kFindFirst | kFindMatchCase, kNone},
        {L"\u0141\u00F3d\u017A", L"\u0142\u00D3D\u0179", kFindFirst, 0},          // Latin Extended-A
        {L"\u039A\u03B1\u03BB\u03B7", L"\u03BA\u0391\u039B\u0397", kFindFirst, 0},  // Greek
        {L"\u041C\u0438\u0440", L"\u043C\u0418\u0420", kFindFirst, 0},            // Cyrillic
        // An accented letter is part of the word around it.
        {L"x\u00E9t\u00E9 \u00E9t\u00E9", L"\u00E9t\u00E9", kFindFirst | kFindWholeWords, 5},
        {L"caf\u00E9", L"caf", kFindFirst | kFindWholeWords, kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(&c - cases));
        const std::optional<TextSpan> found = FindInText(c.text, c.needle, 0, 0, c.flags);
        if (c.expected == kNone) {
            EXPECT_FALSE(found.has_value());
            continue;
        }
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->start, c.expected);
    }
}
