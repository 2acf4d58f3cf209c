// UTF-8 bytes to UTF-16 text.
#pragma once

#include <string>
#include <string_view>

namespace folvane {

// Invalid sequences become U+FFFD (no conversion flags); empty when the text
// is empty or cannot be converted.
std::wstring Utf8ToWide(std::string_view bytes);

}  // namespace folvane
