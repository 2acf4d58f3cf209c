// Where a search of the lister's find lands in a text: the rule the panel
// follows, with the file manager's flags (case, whole words, direction, from
// the start). Plain C++, no Windows API.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace folvane {

struct TextSpan {
    std::size_t start = 0;
    std::size_t length = 0;
};

// The next match of `needle` in `text` after the selection [selStart,
// selEnd), or before it with kFindBackwards; from the start (or, backwards,
// the end) with kFindFirst. Case is compared by simple lower-casing of each
// character unless kFindMatchCase; with kFindWholeWords a match has no letter,
// digit or underscore on either side. The search does not wrap. Nullopt when
// there is no match or the needle is empty.
std::optional<TextSpan> FindInText(std::wstring_view text, std::wstring_view needle, std::size_t selStart,
                                   std::size_t selEnd, int flags);

}  // namespace folvane
