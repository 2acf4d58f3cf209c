#include "host/files/text_search.h"

#include <algorithm>
#include <cstdint>
#include <cwctype>

#include "shared/channel.h"

namespace folvane {

namespace {

// The C library folds only ASCII in its default locale, which the host
// keeps; the letters of Latin-1, Latin Extended-A, Greek and Cyrillic are
// folded here as well, so that a search in any case finds "Été" too.
wchar_t Folded(wchar_t c) {
    const auto code = static_cast<std::uint32_t>(c);
    if (code < 0x80) return static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
    if (code >= 0xC0 && code <= 0xDE && code != 0xD7) return static_cast<wchar_t>(code + 0x20);
    // Latin Extended-A pairs capital and small letters as even and odd,
    // except around the dotless i and where the pairs shift by one.
    if ((code >= 0x100 && code <= 0x12F) || (code >= 0x132 && code <= 0x137) || (code >= 0x14A && code <= 0x177))
        return static_cast<wchar_t>(code | 1);
    if ((code >= 0x139 && code <= 0x148) || (code >= 0x179 && code <= 0x17E))
        return static_cast<wchar_t>(code % 2 == 1 ? code + 1 : code);
    if (code >= 0x391 && code <= 0x3A9 && code != 0x3A2) return static_cast<wchar_t>(code + 0x20);
    if (code >= 0x410 && code <= 0x42F) return static_cast<wchar_t>(code + 0x20);
    if (code >= 0x400 && code <= 0x40F) return static_cast<wchar_t>(code + 0x50);
    return c;
}

// Letters and digits, and the letters Folded knows in either case.
bool IsWordChar(wchar_t c) {
    if (c == L'_' || std::iswalnum(static_cast<std::wint_t>(c)) != 0) return true;
    const auto code = static_cast<std::uint32_t>(c);
    return (code >= 0xC0 && code <= 0x24F && code != 0xD7 && code != 0xF7) || (code >= 0x386 && code <= 0x3FF) ||
           (code >= 0x400 && code <= 0x4FF);
}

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
