/*
 * Works out from strings and numbers alone which paths get an alias, how junction names are
 * written and read back, and which bytes describe a junction. JunctionName and JunctionOwnerPid
 * must stay in step, since one writes the pid that the other parses. The Put helpers fill the
 * reparse buffer without bounds checks, so BuildMountPointReparseBuffer sizes it first. The path
 * tests look at characters and never at the disk.
 */
#include "host/files/long_path_rules.h"

#include <limits>

#include "shared/text_format.h"

namespace folvane {

namespace {

// Low byte first, and bits above the sixteenth are dropped, so the caller must have checked the
// range.
void PutU16(std::vector<std::uint8_t>& buffer, std::size_t offset, std::uint32_t value) {
    buffer[offset] = static_cast<std::uint8_t>(value & 0xFF);
    buffer[offset + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

// The tag 0xA0000003 becomes the bytes 03 00 00 A0.
void PutU32(std::vector<std::uint8_t>& buffer, std::size_t offset, std::uint32_t value) {
    PutU16(buffer, offset, value & 0xFFFF);
    PutU16(buffer, offset + 2, value >> 16);
}

// Writes no terminator; the zero-filled buffer already holds it.
void PutText(std::vector<std::uint8_t>& buffer, std::size_t offset, const std::u16string& text) {
    for (char16_t unit : text) {
        PutU16(buffer, offset, unit);
        offset += 2;
    }
}

}  // namespace

bool SplitForAlias(std::wstring_view path, std::wstring* directory, std::wstring* fileName) {
    // A path of exactly 250 characters still counts as short.
    if (path.size() <= kLongPathLimit) return false;
    const std::size_t slash = path.rfind(L'\\');
    if (slash == std::wstring_view::npos) return false;
    *directory = std::wstring(path.substr(0, slash));
    *fileName = std::wstring(path.substr(slash + 1));
    return true;
}

bool NormaliseTempFolder(std::wstring_view value, std::wstring* folder) {
    // JunctionName adds its own backslash, so "C:\T\" is stored as "C:\T".
    if (!value.empty() && value.back() == L'\\') value.remove_suffix(1);
    // A bare "\" would put junctions at the root of the current drive.
    if (value.empty()) return false;
    *folder = std::wstring(value);
    return true;
}

std::wstring JunctionName(std::wstring_view tempFolder, unsigned long processId, unsigned long long tickCount,
                          unsigned long sequence) {
    // With 32-bit longs the suffix needs at most 6 + 10 + 1 + 20 + 1 + 10 = 48 characters, which
    // fits the capacity of 64.
    return std::wstring(tempFolder) +
           FormatCapped(kJunctionSuffixCapacity, L"\\FOLV_%lu_%llu_%lu", processId, tickCount, sequence);
}

bool JunctionOwnerPid(std::wstring_view name, std::uint32_t* processId) {
    constexpr std::wstring_view kPrefix = L"FOLV_";
    if (name.substr(0, kPrefix.size()) != kPrefix) return false;
    std::size_t i = kPrefix.size();
    std::uint64_t value = 0;
    const std::size_t firstDigit = i;
    while (i < name.size() && name[i] >= L'0' && name[i] <= L'9') {
        value = value * 10 + static_cast<std::uint64_t>(name[i] - L'0');
        // Checked after each digit, so the 64-bit value cannot overflow however many digits
        // follow.
        if (value > std::numeric_limits<std::uint32_t>::max()) return false;
        ++i;
    }
    // Turns away "FOLV__1" (no digits), "FOLV_12" (nothing after them) and "FOLV_0_1". What
    // follows the second underscore is not examined.
    if (i == firstDigit || i >= name.size() || name[i] != L'_' || value == 0) return false;
    *processId = static_cast<std::uint32_t>(value);
    return true;
}

std::u16string ToUtf16Units(std::wstring_view text) {
    std::u16string units;
    units.reserve(text.size());
    for (wchar_t c : text) {
        const auto code = static_cast<std::uint32_t>(c);
        if (code > 0xFFFF && code <= 0x10FFFF) {
            // Splits into a surrogate pair: U+1F600 gives v = 0xF600, hence 0xD83D and 0xDE00. A
            // 16-bit wchar_t never gets here and its units pass through unchanged.
            const std::uint32_t v = code - 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else if (code > 0x10FFFF) {
            units.push_back(u'\uFFFD');
        } else {
            units.push_back(static_cast<char16_t>(code));
        }
    }
    return units;
}

std::vector<std::uint8_t> BuildMountPointReparseBuffer(std::wstring_view target) {
    const std::u16string printName = ToUtf16Units(target);
    const std::u16string substituteName = u"\\??\\" + printName;
    const std::size_t s = substituteName.size() * 2;
    const std::size_t p = printName.size() * 2;
    // The 20 bytes are 16 of header and fields plus a 2-byte null after each name. For "C:\T", p
    // is 8, s is 16 and the total is 44.
    const std::size_t total = s + p + 20;
    constexpr std::size_t kField = 0xFFFF;
    // total - 8 is the largest number stored in a 16-bit field below, so once it fits the others
    // do too.
    if (total - 8 > kField || s + 2 > kField) return {};

    std::vector<std::uint8_t> buffer(total, 0);
    PutU32(buffer, 0, kMountPointReparseTag);
    PutU16(buffer, 4, static_cast<std::uint32_t>(total - 8));
    PutU16(buffer, 6, 0);
    PutU16(buffer, 8, 0);
    PutU16(buffer, 10, static_cast<std::uint32_t>(s));
    PutU16(buffer, 12, static_cast<std::uint32_t>(s + 2));
    PutU16(buffer, 14, static_cast<std::uint32_t>(p));
    PutText(buffer, 16, substituteName);
    // The print name follows the 16 leading bytes, the first name and its null: byte 34 for
    // "C:\T".
    PutText(buffer, 18 + s, printName);
    return buffer;
}

namespace {

bool IsDeviceOrExtended(std::wstring_view path) {
    return path.substr(0, 4) == L"\\\\?\\" || path.substr(0, 4) == L"\\\\.\\";
}

bool IsDriveFull(std::wstring_view path) {
    const wchar_t letter = path.empty() ? L'\0' : path[0];
    const bool isLetter = (letter >= L'A' && letter <= L'Z') || (letter >= L'a' && letter <= L'z');
    return path.size() >= 3 && isLetter && path[1] == L':' && path[2] == L'\\';
}

}  // namespace

std::wstring ExtendedLengthForm(std::wstring_view fullPath) {
    const std::wstring path(fullPath);
    // Must come before the UNC test, because "\\?\" also starts with two backslashes and would get
    // a second prefix.
    if (IsDeviceOrExtended(path)) return path;
    if (path.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + path.substr(2);
    return IsDriveFull(path) ? L"\\\\?\\" + path : path;
}

bool IsFullPath(std::wstring_view path) {
    if (IsDeviceOrExtended(path) || IsDriveFull(path)) return true;
    // "\\server\..." needs a server name: "\\\\x" or a bare "\\" is not one.
    return path.size() > 2 && path.substr(0, 2) == L"\\\\" && path[2] != L'\\';
}

bool OwnerMayBeAlive(const OwnerProbe& probe) {
    // Literal values: this file sees no Windows header.
    constexpr unsigned long kNoSuchProcess = 87;  // ERROR_INVALID_PARAMETER
    constexpr unsigned long kStillActive = 259;   // STILL_ACTIVE
    // The fields are read in the order they become meaningful: openError counts only without a
    // handle, exitCode only once it was read.
    if (!probe.opened) return probe.openError != kNoSuchProcess;
    if (!probe.exitCodeRead) return true;
    // A process that ended with exit code 259 counts as alive too.
    return probe.exitCode == kStillActive;
}

}  // namespace folvane
