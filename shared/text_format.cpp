#include "shared/text_format.h"

#include <cwchar>
#include <cwctype>
#include <vector>

namespace folvane {

std::wstring FormatCappedV(std::size_t capacity, const wchar_t* format, std::va_list args) {
    if (capacity == 0 || format == nullptr) return {};
    // vswprintf reports -1 both for "too small" and for encoding errors, so the
    // buffer grows up to a bound and the text is cut to the capacity after.
    std::size_t size = capacity < 256 ? 256 : capacity;
    constexpr std::size_t kLimit = std::size_t{1} << 22;
    for (;;) {
        std::vector<wchar_t> buffer(size + 1, L'\0');
        std::va_list copy;
        va_copy(copy, args);
        const int written = std::vswprintf(buffer.data(), buffer.size(), format, copy);
        va_end(copy);
        if (written >= 0 && static_cast<std::size_t>(written) < buffer.size()) {
            std::wstring result(buffer.data(), static_cast<std::size_t>(written));
            if (result.size() > capacity - 1) result.resize(capacity - 1);
            return result;
        }
        if (size >= kLimit) {
            // Only an encoding error gets here; keep what was produced.
            std::wstring result(buffer.data());
            if (result.size() > capacity - 1) result.resize(capacity - 1);
            return result;
        }
        size *= 4;
    }
}

std::wstring FormatCapped(std::size_t capacity, const wchar_t* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::wstring result = FormatCappedV(capacity, format, args);
    va_end(args);
    return result;
}

std::wstring ToLowerText(std::wstring_view text) {
    std::wstring result(text);
    for (wchar_t& c : result) c = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
    return result;
}

bool EqualsIgnoreCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::towlower(static_cast<std::wint_t>(a[i])) != std::towlower(static_cast<std::wint_t>(b[i])))
            return false;
    }
    return true;
}

}  // namespace folvane
