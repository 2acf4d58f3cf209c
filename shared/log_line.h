// The layout of one line of the host's diagnostic log.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace folvane {

inline constexpr std::size_t kLogPrefixCapacity = 64;
inline constexpr std::size_t kLogMessageCapacity = 1024;

// "[hh:mm:ss.mmm pid=N] ", cut to 63 characters.
std::wstring FormatLogPrefix(int hour, int minute, int second, int millisecond, unsigned long processId);

// The message of one line: the caller's format expanded and cut to 1,023
// characters.
std::wstring FormatLogMessageV(const wchar_t* format, std::va_list args);

}  // namespace folvane
