/*
 * Builds and reads the texts that plug-in and host exchange: pipe name, host command line,
 * commands and replies, and their UTF-16LE bytes. A sender formats a text and encodes it; the
 * receiver decodes the bytes and passes the text to ParseCommand or ParseViewAnswer, which fill a
 * struct. Nothing is kept between calls, and bad input shows in the result, as an Unknown or
 * Dropped kind, a nullopt or an empty string. View requests are written and read through one
 * table, kViewWords, so a change of form there reaches both directions.
 */
#include "shared/channel.h"

#include <climits>
#include <cwctype>
#include <utility>

#include "shared/text_format.h"

namespace folvane {

std::wstring FormatPipeName(unsigned long processId, unsigned long long tickCount) {
    return FormatCapped(kPipeNameCapacity, L"\\\\.\\pipe\\Folvane_%lu_%llu", processId, tickCount);
}

std::wstring FormatSecretPipeName(unsigned long processId, unsigned long long tickCount,
                                  const std::uint8_t (&secret)[kPipeSecretBytes]) {
    static constexpr wchar_t kHex[] = L"0123456789abcdef";
    // The underscore and 32 digits add 33 characters. With a 10-digit process id and a 20-digit
    // tick count the name has 48 + 33 = 81, so the cut at 127 below takes no secret digit away.
    std::wstring name = FormatPipeName(processId, tickCount) + L"_";
    for (std::uint8_t byte : secret) {
        name += kHex[byte >> 4];
        name += kHex[byte & 0xF];
    }
    return name.substr(0, kPipeNameCapacity - 1);
}

std::wstring HostProgramPath(std::wstring_view moduleDirectory, std::wstring_view programName) {
    const bool unc = moduleDirectory.size() > 2 && moduleDirectory[0] == L'\\' && moduleDirectory[1] == L'\\';
    // The backslash after the colon is required: "C:dir" is relative to that drive's current
    // directory and is refused like any other relative path.
    const bool drive = moduleDirectory.size() >= 3 && moduleDirectory[1] == L':' && moduleDirectory[2] == L'\\' &&
                       ((moduleDirectory[0] >= L'A' && moduleDirectory[0] <= L'Z') ||
                        (moduleDirectory[0] >= L'a' && moduleDirectory[0] <= L'z'));
    if (!unc && !drive) return {};
    // No separator is put in between, so programName has to bring its own leading backslash.
    return std::wstring(moduleDirectory) + std::wstring(programName);
}

std::wstring BuildHostCommandLine(std::wstring_view hostPath, std::uint64_t window, std::wstring_view pipeName) {
    std::wstring line;
    // The quotes keep a path with spaces together as one argument.
    line += L'"';
    line += hostPath;
    line += L"\" --hwnd ";
    // Window handles have 32 significant bits even in 64-bit processes. A sign-extended
    // 0xFFFFFFFF80001234 is written as 2147488308, which the host's 64-bit parse reads back as a
    // positive number.
    line += std::to_wstring(static_cast<std::uint32_t>(window & 0xFFFFFFFFu));
    line += L" --pipe \"";
    line += pipeName;
    line += L'"';
    return line;
}

namespace {

// Reads the C library's way; `negative` and the magnitude are kept separately
// so that saturation is exact.
template <typename T>
T ParseDecimal(std::wstring_view text, T low, T high) {
    std::size_t i = 0;
    while (i < text.size() && std::iswspace(static_cast<std::wint_t>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
        negative = text[i] == L'-';
        ++i;
    }
    unsigned long long magnitude = 0;
    bool overflow = false;
    // The largest magnitude allowed for the sign. -low would overflow T, so one is added before
    // negating and again afterwards: for 32 bits, -(-2147483647) + 1 = 2147483648.
    const unsigned long long limit =
        negative ? static_cast<unsigned long long>(-(low + 1)) + 1 : static_cast<unsigned long long>(high);
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        const unsigned digit = static_cast<unsigned>(text[i] - L'0');
        // Tested before multiplying, so magnitude never passes the limit. With limit 2147483647
        // and magnitude 214748364, a digit 7 gives (limit - 7) / 10 = 214748364 and fits; a digit
        // 8 gives 214748363 and overflows.
        if (overflow || magnitude > (limit - digit) / 10) {
            overflow = true;
            continue;
        }
        magnitude = magnitude * 10 + digit;
    }
    if (overflow) return negative ? low : high;
    // 2147483648 does not fit a 32-bit T, so one less is negated and the one subtracted
    // afterwards. Zero is handled apart because magnitude - 1 would wrap.
    if (negative) return magnitude == 0 ? T{0} : static_cast<T>(-static_cast<T>(magnitude - 1) - 1);
    return static_cast<T>(magnitude);
}

}  // namespace

std::int64_t ParseDecimalInt64(std::wstring_view text) {
    return ParseDecimal<std::int64_t>(text, INT64_MIN, INT64_MAX);
}

std::int32_t ParseDecimalInt32(std::wstring_view text) {
    return ParseDecimal<std::int32_t>(text, INT32_MIN, INT32_MAX);
}

HostArguments ParseHostArguments(const std::vector<std::wstring>& args) {
    HostArguments result;
    result.enough = args.size() >= 2;
    if (!result.enough) return result;
    // Steps by one, so an option's value is itself looked at as an option: in "--hwnd --pipe x"
    // the window becomes 0 and the pipe name is still found. An option in last place has no value
    // and is ignored.
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == L"--hwnd") {
            result.window = ParseDecimalInt64(args[i + 1]);
        } else if (args[i] == L"--pipe") {
            result.pipeName = args[i + 1];
        }
    }
    return result;
}

std::wstring FormatLoadCommand(std::wstring_view path) {
    std::wstring text = L"LOAD ";
    text += path;
    text += L'\n';
    return text;
}

std::wstring FormatResizeCommand(int width, int height) {
    return FormatCapped(kResizeCommandCapacity, L"RESIZE %d %d\n", width, height);
}

std::wstring FormatLoadErrorReply(std::int32_t hr) {
    // Going through the unsigned 32-bit type keeps a negative code at eight digits: -2147467259 is
    // written as 0x80004005.
    return FormatCapped(kLoadErrorReplyCapacity, L"ERR LoadFile hr=0x%08lX\n",
                        static_cast<unsigned long>(static_cast<std::uint32_t>(hr)));
}

std::wstring FormatThemeCommand(bool dark) { return dark ? L"THEME dark\n" : L"THEME light\n"; }

std::wstring FormatListerCommand(unsigned long versionHigh, unsigned long versionLow) {
    // The longest text, with two ten-digit numbers, has 29 characters, well within the capacity
    // shared with RESIZE.
    return FormatCapped(kResizeCommandCapacity, L"LISTER %lu.%lu\n", versionHigh, versionLow);
}

std::vector<std::uint8_t> EncodeMessage(std::wstring_view text) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() * 2);
    auto put = [&bytes](std::uint32_t unit) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>((unit >> 8) & 0xFF));
    };
    for (wchar_t c : text) {
        const auto code = static_cast<std::uint32_t>(c);
        if (code > 0xFFFF) {  // only where wchar_t is 32-bit
            // Splits the character into a surrogate pair: U+1F600 gives v = 0xF600, then 0xD83D
            // and 0xDE00.
            const std::uint32_t v = code - 0x10000;
            put(0xD800 + (v >> 10));
            put(0xDC00 + (v & 0x3FF));
        } else {
            put(code);
        }
    }
    return bytes;
}

std::wstring DecodeMessage(const std::uint8_t* bytes, std::size_t byteCount) {
    std::wstring text;
    if (bytes == nullptr) return text;
    const std::size_t count = byteCount / 2;
    text.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t unit =
            static_cast<std::uint32_t>(bytes[2 * i]) | (static_cast<std::uint32_t>(bytes[2 * i + 1]) << 8);
        if constexpr (sizeof(wchar_t) >= 4) {
            // Joins a surrogate pair only when both halves are there; a lone half falls through
            // and is kept as its own character.
            if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < count) {
                const std::uint32_t next =
                    static_cast<std::uint32_t>(bytes[2 * i + 2]) | (static_cast<std::uint32_t>(bytes[2 * i + 3]) << 8);
                if (next >= 0xDC00 && next < 0xE000) {
                    text.push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00)));
                    ++i;
                    continue;
                }
            }
        }
        text.push_back(static_cast<wchar_t>(unit));
    }
    return text;
}

std::wstring_view StripLineEnd(std::wstring_view text) {
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n')) text.remove_suffix(1);
    return text;
}

namespace {

// "%d": white space, a sign, digits. Returns false when no digit follows.
bool ScanInt(std::wstring_view text, std::size_t* pos, int* value) {
    // Works on a copy: *pos and *value change only on success, so a failed scan leaves the
    // caller's values alone.
    std::size_t i = *pos;
    while (i < text.size() && std::iswspace(static_cast<std::wint_t>(text[i]))) ++i;
    const std::size_t start = i;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) ++i;
    const std::size_t digits = i;
    while (i < text.size() && text[i] >= L'0' && text[i] <= L'9') ++i;
    // A sign alone is not a number. Digits beyond the int range do count as one and saturate in
    // ParseDecimalInt32.
    if (i == digits) return false;
    *value = ParseDecimalInt32(text.substr(start, i - start));
    *pos = i;
    return true;
}

// ---- view requests --------------------------------------------------------

struct ViewWord {
    ViewAction action;
    const wchar_t* word;  // with its trailing space
    bool value;           // a number after the request's own
    bool text;            // then "<length>:<text>"
};
// The space at the end of each word is part of the match, so a bare "COPY" is not taken for a view
// request.
constexpr ViewWord kViewWords[] = {
    {ViewAction::Copy, L"COPY ", false, false},        {ViewAction::SelectAll, L"SELECTALL ", false, false},
    {ViewAction::Scroll, L"SCROLL ", true, false},      {ViewAction::Find, L"FIND ", true, true},
    {ViewAction::Print, L"PRINT ", true, true},
};

const ViewWord* WordOf(ViewAction action) {
    for (const ViewWord& word : kViewWords)
        if (word.action == action) return &word;
    return nullptr;
}

bool OnlyLineEnd(std::wstring_view rest) { return StripLineEnd(rest).empty(); }

// `whole` is the message with its line end: a length-prefixed text may itself
// end in a line feed. Nullopt when the message is not a well-formed request.
std::optional<ViewRequest> ParseViewRequest(std::wstring_view whole) {
    for (const ViewWord& word : kViewWords) {
        const std::wstring_view prefix = word.word;
        if (whole.substr(0, prefix.size()) != prefix) continue;
        ViewRequest request;
        request.action = word.action;
        const std::wstring_view rest = whole.substr(prefix.size());
        std::size_t pos = 0;
        int number = 0;
        // Zero and negative numbers are refused, as FormatViewRequest refuses to send zero.
        if (!ScanInt(rest, &pos, &number) || number <= 0) return std::nullopt;
        request.number = static_cast<std::uint32_t>(number);
        if (word.value && !ScanInt(rest, &pos, &request.value)) return std::nullopt;
        if (!word.text) {
            if (!OnlyLineEnd(rest.substr(pos))) return std::nullopt;
            return request;
        }
        int length = 0;
        // In "FIND 7 1 3:abc\n" the scans give number 7, flags 1 and length 3, and leave pos on
        // the colon. A negative length has to be refused here, before it is cast to an unsigned
        // size below.
        if (!ScanInt(rest, &pos, &length) || length < 0 || pos >= rest.size() || rest[pos] != L':')
            return std::nullopt;
        ++pos;
        // pos is at most rest.size() here, so the subtraction cannot wrap.
        if (rest.size() - pos < static_cast<std::size_t>(length)) return std::nullopt;
        request.text.assign(rest.substr(pos, static_cast<std::size_t>(length)));
        // The length must account for the whole text: "FIND 7 1 2:abc\n" leaves "c" over and is
        // refused.
        if (!OnlyLineEnd(rest.substr(pos + static_cast<std::size_t>(length)))) return std::nullopt;
        return request;
    }
    return std::nullopt;
}

// Tells only whether the word is a view request's; ParseViewRequest decides whether the rest is
// well formed.
bool IsViewWord(std::wstring_view text) {
    for (const ViewWord& word : kViewWords) {
        const std::wstring_view prefix = word.word;
        if (text.substr(0, prefix.size()) == prefix) return true;
    }
    return false;
}

// One to ten decimal digits of a 32-bit value, nothing else: a longer or
// larger number is refused rather than wrapped into another one.
bool ScanVersionPart(std::wstring_view text, unsigned long* value) {
    // The limit of ten digits also keeps the 64-bit sum below from overflowing; 4294967296 passes
    // it and is refused by the range check.
    if (text.empty() || text.size() > 10) return false;
    unsigned long long result = 0;
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9') return false;
        result = result * 10 + static_cast<unsigned long long>(c - L'0');
    }
    if (result > 0xFFFFFFFFull) return false;
    *value = static_cast<unsigned long>(result);
    return true;
}

// "dark" or "light", exactly: anything else is no statement of the look and
// leaves the command unknown.
void ParseTheme(std::wstring_view word, Command* command) {
    if (word != L"dark" && word != L"light") return;
    command->kind = Command::Kind::Theme;
    command->dark = word == L"dark";
}

// "<high>.<low>"; anything else leaves the command unknown.
void ParseLister(std::wstring_view version, Command* command) {
    // Splits at the first dot; a second one, as in "1.2.3", lands in the low part and fails as a
    // non-digit.
    const std::size_t dot = version.find(L'.');
    unsigned long high = 0, low = 0;
    if (dot == std::wstring_view::npos || !ScanVersionPart(version.substr(0, dot), &high) ||
        !ScanVersionPart(version.substr(dot + 1), &low))
        return;
    command->kind = Command::Kind::Lister;
    command->versionHigh = high;
    command->versionLow = low;
}

// PARK and "ADOPT <window>"; false for any other text.
bool ParseParkingCommand(std::wstring_view text, Command* command) {
    if (text == L"PARK") {
        command->kind = Command::Kind::Park;
        return true;
    }
    if (text.substr(0, 6) != L"ADOPT ") return false;
    command->window = ParseDecimalInt64(text.substr(6));
    // Text without a number parses as 0 and so ends here too. The result is still true, or
    // ParseCommand would overwrite DroppedAdopt with Unknown.
    command->kind = command->window != 0 ? Command::Kind::Adopt : Command::Kind::DroppedAdopt;
    return true;
}

}  // namespace

std::wstring FormatViewRequest(const ViewRequest& request) {
    const ViewWord* word = WordOf(request.action);
    // A number above INT32_MAX would saturate when ScanInt reads it, and the answer would then
    // name another request.
    if (word == nullptr || request.number == 0 || request.number > static_cast<std::uint32_t>(INT32_MAX)) return {};
    std::wstring text = word->word;
    text += std::to_wstring(request.number);
    if (word->value) text += L" " + std::to_wstring(request.value);
    if (word->text) {
        text += L" " + std::to_wstring(request.text.size()) + L":";
        text += request.text;
    }
    text += L'\n';
    // Two bytes for each character, line feed included, so 32,767 characters still fit and one
    // more gives the empty result.
    if (text.size() * 2 > kMaxMessageBytes) return {};
    return text;
}

std::wstring FormatViewAnswer(std::uint32_t number, bool done) {
    return L"DONE " + std::to_wstring(number) + (done ? L" 0\n" : L" 1\n");
}

std::optional<ViewAnswer> ParseViewAnswer(std::wstring_view text) {
    text = StripLineEnd(text);
    if (text.substr(0, 5) != L"DONE ") return std::nullopt;
    const std::wstring_view rest = text.substr(5);
    std::size_t pos = 0;
    int number = 0;
    int result = 0;
    if (!ScanInt(rest, &pos, &number) || number <= 0 || !ScanInt(rest, &pos, &result)) return std::nullopt;
    // "DONE 7 1" gives number 7 and done false; another result value, or anything after it, makes
    // the reply no answer at all.
    if ((result != 0 && result != 1) || pos != rest.size()) return std::nullopt;
    return ViewAnswer{static_cast<std::uint32_t>(number), result == 0};
}

Command ParseCommand(std::wstring_view text) {
    // Kept with its line end for view requests: stripping first would cut a line feed off the end
    // of a length-prefixed text and make its length wrong.
    const std::wstring_view whole = text;
    text = StripLineEnd(text);
    Command command;
    if (IsViewWord(whole)) {
        // A malformed view request keeps the default kind, Unknown, and is not tried as another
        // command.
        if (std::optional<ViewRequest> request = ParseViewRequest(whole)) {
            command.kind = Command::Kind::View;
            command.view = std::move(*request);
        }
    } else if (text.substr(0, 5) == L"LOAD ") {
        command.kind = Command::Kind::Load;
        // Everything after the first space is the path, so spaces in it need no quoting; "LOAD "
        // alone gives an empty path.
        command.path.assign(text.substr(5));
    } else if (text.substr(0, 7) == L"RESIZE ") {
        const std::wstring_view rest = text.substr(7);
        std::size_t pos = 0;
        int w = 0, h = 0;
        const bool both = ScanInt(rest, &pos, &w) && ScanInt(rest, &pos, &h);
        // A missing, zero or negative size becomes DroppedResize rather than Unknown, so the
        // caller can tell a known command with unusable numbers from a foreign one.
        if (both && w > 0 && h > 0) {
            command.kind = Command::Kind::Resize;
            command.width = w;
            command.height = h;
        } else {
            command.kind = Command::Kind::DroppedResize;
        }
    } else if (text.substr(0, 5) == L"CLOSE") {
        // Matched by its first five characters, unlike FOCUS and PARK, which must be the whole
        // text.
        command.kind = Command::Kind::Close;
    } else if (text == L"FOCUS") {
        command.kind = Command::Kind::Focus;
    } else if (text.substr(0, 6) == L"THEME ") {
        ParseTheme(text.substr(6), &command);
    } else if (text.substr(0, 7) == L"LISTER ") {
        ParseLister(text.substr(7), &command);
    } else if (!ParseParkingCommand(text, &command)) {
        command.kind = Command::Kind::Unknown;
    }
    return command;
}

std::wstring FormatAdoptCommand(std::uint64_t window) {
    return L"ADOPT " + std::to_wstring(static_cast<std::uint32_t>(window & 0xFFFFFFFFu)) + L"\n";
}

std::intptr_t PackResize(int width, int height) {
    // 800 by 600 packs to 0x02580320. The mask keeps a width above 65,535 from spilling into the
    // height's bits.
    const std::uint32_t packed =
        (static_cast<std::uint32_t>(height) << 16) | (static_cast<std::uint32_t>(width) & 0xFFFFu);
    // A height of 32,768 or more sets bit 31 and makes the result negative; UnpackResize looks at
    // the low 32 bits only and still gets the height back.
    return static_cast<std::intptr_t>(static_cast<std::int32_t>(packed));
}

void UnpackResize(std::uintptr_t packed, int* width, int* height) {
    *width = static_cast<int>(packed & 0xFFFFu);
    *height = static_cast<int>((packed >> 16) & 0xFFFFu);
}

}  // namespace folvane
