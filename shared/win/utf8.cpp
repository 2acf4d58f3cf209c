/*
 * Converts in two passes: the first call only measures, the second fills a string of that length.
 */
#include "shared/win/utf8.h"

#include <windows.h>

namespace folvane {

std::wstring Utf8ToWide(std::string_view bytes) {
    if (bytes.empty()) return {};
    const int size = static_cast<int>(bytes.size());
    // The size is passed explicitly, so no terminator is needed or counted.
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), size, nullptr, 0);
    if (length <= 0) return {};
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    const int written = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), size, text.data(), length);
    if (written <= 0) return {};
    text.resize(static_cast<std::size_t>(written));
    return text;
}

}  // namespace folvane
