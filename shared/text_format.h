// Formatting into fixed-capacity text: every text the system formats has a
// capacity, and a longer result is cut to fit, never refused.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

namespace folvane {

// printf-style formatting (wide format string; use %ls for wide strings) whose
// result keeps at most capacity - 1 characters, like a buffer of `capacity`
// characters including its terminator.
std::wstring FormatCapped(std::size_t capacity, const wchar_t* format, ...);
std::wstring FormatCappedV(std::size_t capacity, const wchar_t* format, std::va_list args);

// Lower-cases character by character with towlower.
std::wstring ToLowerText(std::wstring_view text);

// True when both texts are equal ignoring letter case (towlower per character).
bool EqualsIgnoreCase(std::wstring_view a, std::wstring_view b);

}  // namespace folvane
