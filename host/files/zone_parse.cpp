/*
 * Turns the raw bytes of a Zone.Identifier stream into a ZoneMark, and puts marks, zones and
 * failed opens into words or a yes/no. ParseZoneStream drives the reading: it checks the size,
 * decodes the bytes to wide text, cuts that into trimmed lines, follows which section it is in and
 * passes each ZoneId value to RecordZoneId. Lines, keys and values are views into the decoded
 * string, so that string must outlive them; only what goes into the mark is copied. Nothing is
 * kept between calls.
 */
#include "host/files/zone_parse.h"

#include <limits>
#include <vector>

#include "shared/text_format.h"

namespace folvane {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Surrogates and values past U+10FFFF are replaced here, so DecodeUtf16 can pass an unpaired unit
// straight in. With a two-byte wchar_t a larger code point becomes a pair: U+1F600 less 0x10000 is
// 0xF600, whose upper bits give 0xD83D and lower ten bits 0xDE00.
void AppendCodePoint(std::wstring& text, char32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    if constexpr (sizeof(wchar_t) == 2) {
        if (cp > 0xFFFF) {
            cp -= 0x10000;
            text += static_cast<wchar_t>(0xD800 + (cp >> 10));
            text += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
            return;
        }
    }
    text += static_cast<wchar_t>(cp);
}

// One code point per valid sequence; each byte of an invalid one (overlong,
// surrogate, cut short) becomes U+FFFD.
std::wstring DecodeUtf8(const std::uint8_t* p, std::size_t size) {
    std::wstring text;
    // No sequence gives more wchar_t units than it has bytes, so this one reservation is enough.
    text.reserve(size);
    std::size_t i = 0;
    while (i < size) {
        const std::uint8_t lead = p[i];
        std::size_t extra = 0;
        char32_t cp = 0;
        // The smallest code point that needs this many bytes. C0 AF decodes to 0x2F, below 0x80,
        // and is refused as overlong.
        char32_t minimum = 0;
        if (lead < 0x80) {
            text += static_cast<wchar_t>(lead);
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, cp = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, cp = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, cp = lead & 0x07, minimum = 0x10000;
        } else {
            text += static_cast<wchar_t>(kReplacement);
            ++i;
            continue;
        }
        // The last continuation byte must lie inside the buffer; when it does not, the loop below
        // reads none of them.
        bool valid = i + extra < size;
        for (std::size_t k = 1; valid && k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                valid = false;
            else
                cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if (!valid || cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            text += static_cast<wchar_t>(kReplacement);
            // Only the lead byte is skipped, so that a line break or '=' after a broken lead is
            // still seen: E2 41 gives U+FFFD and then 'A'.
            ++i;
            continue;
        }
        AppendCodePoint(text, cp);
        i += extra + 1;
    }
    return text;
}

// An odd last byte is dropped; an unpaired surrogate becomes U+FFFD.
std::wstring DecodeUtf16(const std::uint8_t* p, std::size_t size, bool bigEndian) {
    std::wstring text;
    const std::size_t units = size / 2;
    text.reserve(units);
    auto unit = [&](std::size_t k) -> char32_t {
        const std::uint8_t a = p[2 * k];
        const std::uint8_t b = p[2 * k + 1];
        return bigEndian ? static_cast<char32_t>((a << 8) | b) : static_cast<char32_t>((b << 8) | a);
    };
    for (std::size_t k = 0; k < units; ++k) {
        const char32_t u = unit(k);
        // A high surrogate without a low one after it falls through to be replaced, and the unit
        // that follows is then looked at on its own.
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
            const char32_t low = unit(k + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                AppendCodePoint(text, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++k;
                continue;
            }
        }
        AppendCodePoint(text, u);
    }
    return text;
}

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\v' || c == L'\f'; }

std::wstring_view Trim(std::wstring_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// The system's profile reader drops one pair of matching quotes around a value.
std::wstring_view Unquote(std::wstring_view value) {
    // The length test keeps a lone quote from counting as both ends of a pair.
    if (value.size() >= 2 && (value.front() == L'"' || value.front() == L'\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// NUL counts as a line break too, so no key hides behind one.
std::vector<std::wstring_view> SplitLines(std::wstring_view text) {
    std::vector<std::wstring_view> lines;
    std::size_t start = 0;
    // Runs one step past the last character so that a final line without a break is kept too. CR
    // LF gives an empty line in between, which the parser skips.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == L'\r' || text[i] == L'\n' || text[i] == L'\0') {
            lines.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return lines;
}

// The name of a section header line ("[ name ]"), or false.
bool SectionName(std::wstring_view line, std::wstring_view& name) {
    if (line.empty() || line.front() != L'[') return false;
    // The last bracket closes the name and text after it is ignored. It is at index 1 or later,
    // since index 0 holds '[', so the length below cannot underflow.
    const std::size_t close = line.rfind(L']');
    if (close == std::wstring_view::npos) return false;
    name = Trim(line.substr(1, close - 1));
    return true;
}

// Keeps the first bad value, and a number found before or after it is still recorded without
// clearing the problem. ZoneId=3 followed by ZoneId=0 leaves 3.
void RecordZoneId(ZoneMark& mark, std::wstring_view value) {
    int zone = 0;
    if (!ParseZoneIdNumber(value, zone)) {
        if (mark.problem == ZoneMarkProblem::None) {
            mark.problem = ZoneMarkProblem::ZoneIdNotANumber;
            mark.badValue = std::wstring(value.substr(0, kZoneBadValueShown));
            if (value.size() > kZoneBadValueShown) mark.badValue += L"\u2026";
        }
        return;
    }
    // Two ZoneId keys (or two sections) are no mark the system writes; the
    // more restrictive one counts.
    if (mark.zoneId == -1 || zone > mark.zoneId) mark.zoneId = zone;
}

}  // namespace

// The byte-order mark is cut off before decoding; left in, it would stand before the '[' of the
// first header and hide that section.
std::wstring DecodeZoneStreamText(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr || size == 0) return {};
    if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) return DecodeUtf8(data + 3, size - 3);
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) return DecodeUtf16(data + 2, size - 2, false);
    if (size >= 2 && data[0] == 0xFE && data[1] == 0xFF) return DecodeUtf16(data + 2, size - 2, true);
    return DecodeUtf8(data, size);
}

// Writes zoneId only on success. An empty value, a lone sign and blanks are refused.
bool ParseZoneIdNumber(std::wstring_view value, int& zoneId) {
    std::size_t i = 0;
    bool negative = false;
    if (i < value.size() && (value[i] == L'+' || value[i] == L'-')) {
        negative = value[i] == L'-';
        ++i;
    }
    if (i == value.size()) return false;
    constexpr long long kMax = std::numeric_limits<int>::max();
    // The negative side reaches one further: -2147483648 passes and 2147483648 does not. As the
    // limit is tested after each digit, magnitude stays far below what a long long holds, however
    // long the value.
    const long long limit = negative ? kMax + 1 : kMax;
    long long magnitude = 0;
    for (; i < value.size(); ++i) {
        if (value[i] < L'0' || value[i] > L'9') return false;
        magnitude = magnitude * 10 + (value[i] - L'0');
        if (magnitude > limit) return false;
    }
    zoneId = static_cast<int>(negative ? -magnitude : magnitude);
    return true;
}

ZoneMark ParseZoneStream(const std::uint8_t* data, std::size_t size) {
    ZoneMark mark;
    if (data == nullptr || size == 0) return mark;
    // ReadZoneMark reads at most one byte past the cap, so 65536 bytes are still parsed and 65537
    // end here.
    if (size > kZoneStreamCap) {
        mark.problem = ZoneMarkProblem::TooLarge;
        return mark;
    }
    const std::wstring text = DecodeZoneStreamText(data, size);
    // Keys before the first header are ignored, and any other header switches this off again.
    bool inZoneTransfer = false;
    // Flags rather than a test for an empty string, so that the first key wins even when its value
    // is empty.
    bool haveReferrer = false;
    bool haveHost = false;
    for (std::wstring_view line : SplitLines(text)) {
        line = Trim(line);
        if (line.empty() || line.front() == L';') continue;
        std::wstring_view section;
        if (SectionName(line, section)) {
            inZoneTransfer = EqualsIgnoreCase(section, L"ZoneTransfer");
            continue;
        }
        if (!inZoneTransfer) continue;
        // The first '=' divides key from value, so a URL keeps the ones in its query.
        const std::size_t equals = line.find(L'=');
        if (equals == std::wstring_view::npos) continue;
        const std::wstring_view key = Trim(line.substr(0, equals));
        // Trimming comes first so that the quotes stand at the ends. Blanks inside the quotes
        // stay, so a quoted " 3" is not a number.
        const std::wstring_view value = Unquote(Trim(line.substr(equals + 1)));
        if (EqualsIgnoreCase(key, L"ZoneId")) {
            RecordZoneId(mark, value);
        } else if (!haveReferrer && EqualsIgnoreCase(key, L"ReferrerUrl")) {
            mark.referrerUrl = std::wstring(value);
            haveReferrer = true;
        } else if (!haveHost && EqualsIgnoreCase(key, L"HostUrl")) {
            mark.hostUrl = std::wstring(value);
            haveHost = true;
        }
    }
    return mark;
}

std::wstring DescribeZoneMarkProblem(const ZoneMark& mark) {
    constexpr std::size_t kCapacity = 160;
    switch (mark.problem) {
        case ZoneMarkProblem::None: return {};
        case ZoneMarkProblem::OpenFailed: {
            // Any other code leaves the prefix empty and shows the number alone.
            const wchar_t* what = mark.systemError == 5    ? L"access denied, "
                                  : mark.systemError == 32 ? L"sharing violation, "
                                                           : L"";
            return FormatCapped(kCapacity, L"the stream could not be opened (%lserr=%lu)", what, mark.systemError);
        }
        case ZoneMarkProblem::ReadFailed:
            return FormatCapped(kCapacity, L"reading the stream failed (err=%lu)", mark.systemError);
        case ZoneMarkProblem::TooLarge:
            return FormatCapped(kCapacity, L"the stream is larger than %u KiB",
                                static_cast<unsigned>(kZoneStreamCap / 1024));
        case ZoneMarkProblem::ZoneIdNotANumber:
            // ZoneId= with nothing after it also counts as not a number; quoting an empty value
            // would tell the reader little.
            if (mark.badValue.empty()) return L"its ZoneId value is empty";
            return FormatCapped(kCapacity, L"its ZoneId value '%ls' is not a number", mark.badValue.c_str());
    }
    return {};
}

// Gives string literals, so the result is never null and needs no freeing. -1, the value for no
// mark, gets the default text.
const wchar_t* ZoneDisplayName(int zoneId) {
    switch (zoneId) {
        case 0: return L"Local Computer";
        case 1: return L"Local Intranet";
        case 2: return L"Trusted Sites";
        case 3: return L"Internet";
        case 4: return L"Restricted / Untrusted Sites";
        default: return L"(unknown zone)";
    }
}

// ReadZoneMark asks twice: first with Unknown, which can settle only codes 2 and 3, then with the
// volume's real answer. Code 123 means no stream on a volume without named streams, but leaves the
// question open on one that has them. Codes such as 5 and 32 give false whatever the volume.
bool MeansNoStream(unsigned long error, VolumeStreams volume) {
    // System error codes as numbers: this file sees no Windows header.
    constexpr unsigned long kFileNotFound = 2;
    constexpr unsigned long kPathNotFound = 3;
    constexpr unsigned long kNotSupported = 50;
    constexpr unsigned long kInvalidParameter = 87;
    constexpr unsigned long kInvalidName = 123;
    if (error == kFileNotFound || error == kPathNotFound) return true;
    const bool nameRefused = error == kInvalidName || error == kInvalidParameter || error == kNotSupported;
    return nameRefused && volume == VolumeStreams::None;
}

}  // namespace folvane
