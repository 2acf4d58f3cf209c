// libFuzzer entry for the mount-point reparse buffer: targets of random
// lengths and characters (supplementary ones take two UTF-16 units, values
// beyond Unicode one). The header must describe exactly the names it holds.
#include "fuzz_check.h"
#include "host/files/long_path_rules.h"

using namespace folvane;

namespace {

std::uint32_t U16At(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8);
}

std::u16string UnitsAt(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t bytes) {
    std::u16string units;
    for (std::size_t i = 0; i + 1 < bytes; i += 2) units.push_back(static_cast<char16_t>(U16At(b, at + i)));
    return units;
}

// The first two bytes give a length below 20,000 characters (the 16-bit
// fields overflow from 16,379 on); the rest is repeated as 32-bit characters
// to fill it.
std::wstring Target(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return {};
    const std::size_t length = (data[0] | (static_cast<std::size_t>(data[1]) << 8)) % 20000;
    std::wstring target;
    const std::size_t units = (size - 2) / 4;
    if (units == 0) return std::wstring(length, L'a');
    target.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t* c = data + 2 + 4 * (i % units);
        const std::uint32_t value = c[0] | (static_cast<std::uint32_t>(c[1]) << 8) |
                                    (static_cast<std::uint32_t>(c[2]) << 16) |
                                    (static_cast<std::uint32_t>(c[3] & 0x7F) << 24);
        target.push_back(static_cast<wchar_t>(sizeof(wchar_t) > 2 ? value : value & 0xFFFF));
    }
    return target;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring target = Target(data, size);
    const std::u16string print = ToUtf16Units(target);
    const std::u16string substitute = u"\\??\\" + print;
    const std::vector<std::uint8_t> buffer = BuildMountPointReparseBuffer(target);
    const std::size_t s = substitute.size() * 2;
    const std::size_t p = print.size() * 2;

    if (buffer.empty()) {
        // Refused only when a 16-bit field could not hold a length.
        FUZZ_CHECK(s + p + 12 > 0xFFFF || s + 2 > 0xFFFF);
        return 0;
    }
    FUZZ_CHECK(buffer.size() == s + p + 20);
    FUZZ_CHECK(U16At(buffer, 0) == (kMountPointReparseTag & 0xFFFF) &&
               U16At(buffer, 2) == (kMountPointReparseTag >> 16));
    FUZZ_CHECK(U16At(buffer, 4) == buffer.size() - 8);
    FUZZ_CHECK(U16At(buffer, 8) == 0 && U16At(buffer, 10) == s);
    FUZZ_CHECK(U16At(buffer, 12) == s + 2 && U16At(buffer, 14) == p);
    FUZZ_CHECK(UnitsAt(buffer, 16, s) == substitute);
    FUZZ_CHECK(UnitsAt(buffer, 18 + s, p) == print);
    // Both names end in a NUL inside the buffer.
    FUZZ_CHECK(U16At(buffer, 16 + s) == 0 && U16At(buffer, 18 + s + p) == 0);
    return 0;
}
