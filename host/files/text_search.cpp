#include "host/files/text_search.h"

#include <algorithm>
#include <cwctype>

#include "shared/channel.h"

namespace folvane {

namespace {

bool IsWordChar(wchar_t c) { return c == L'_' || std::iswalnum(static_cast<std::wint_t>(c)) != 0; }

wchar_t Folded(wchar_t c) { return static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c))); }

bool MatchesAt(std::wstring_view text, std::wstring_view needle, std::size_t at, int flags) {
    const bool matchCase = (flags & kFindMatchCase) != 0;
    for (std::size_t i = 0; i < needle.size(); ++i) {
        const wchar_t a = text[at + i];
        const wchar_t b = needle[i];
        if (matchCase ? a != b : Folded(a) != Folded(b)) return false;
    }
    if ((flags & kFindWholeWords) == 0) return true;
    const bool wordBefore = at > 0 && IsWordChar(text[at - 1]);
    const std::size_t end = at + needle.size();
    const bool wordAfter = end < text.size() && IsWordChar(text[end]);
    return !wordBefore && !wordAfter;
}

}  // namespace

std::optional<TextSpan> FindInText(std::wstring_view text, std::wstring_view needle, std::size_t selStart,
                                   std::size_t selEnd, int flags) {
    if (needle.empty() || needle.size() > text.size()) return std::nullopt;
    const std::size_t lastStart = text.size() - needle.size();
    selStart = std::min(selStart, text.size());
    selEnd = std::min(std::max(selEnd, selStart), text.size());
    const bool fromStart = (flags & kFindFirst) != 0;
    if ((flags & kFindBackwards) != 0) {
        // The nearest match starting before the selection (anywhere, from the end).
        const std::size_t limit = fromStart ? lastStart + 1 : std::min(lastStart + 1, selStart);
        for (std::size_t at = limit; at-- > 0;)
            if (MatchesAt(text, needle, at, flags)) return TextSpan{at, needle.size()};
        return std::nullopt;
    }
    for (std::size_t at = fromStart ? 0 : selEnd; at <= lastStart; ++at)
        if (MatchesAt(text, needle, at, flags)) return TextSpan{at, needle.size()};
    return std::nullopt;
}

}  // namespace folvane
