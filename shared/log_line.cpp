/*
 * Renders a log line's prefix and message through the shared capped formatters; only the message
 * takes a caller's format, its arguments already in a va_list.
 */
#include "shared/log_line.h"

#include "shared/text_format.h"

namespace folvane {

std::wstring FormatLogPrefix(int hour, int minute, int second, int millisecond, unsigned long processId) {
    return FormatCapped(kLogPrefixCapacity, L"[%02d:%02d:%02d.%03d pid=%lu] ", hour, minute, second, millisecond,
                        processId);
}

std::wstring FormatLogMessageV(const wchar_t* format, std::va_list args) {
    return FormatCappedV(kLogMessageCapacity, format, args);
}

}  // namespace folvane
