// libFuzzer entry for Folvane.ini: the input is an INI file of any text,
// read the way the profile functions read one, then interpreted by the
// configuration reader's portable part (every section, every key, the
// colours, fonts and key names of [Visuals] and [Keyboard] and the call
// limits of [Timeouts] and the handler reuse and the kept Office of [Speed] included).
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <cstdio>

#include "shared/win/config_file.h"
#include "shared/win/handles.h"
#endif

#include "fuzz_check.h"
#include "host/base/call_limits.h"
#include "shared/config.h"
#include "shared/text_format.h"

using namespace folvane;

namespace {

// Blanks as the profile reader knows them: white space and the DOS end-of-file
// character that old files carry.
bool IsBlank(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r') || c == 0x1A; }

// Text up to its first NUL: names and values are C strings to the reader.
std::wstring UpToNul(const std::wstring& text) { return text.substr(0, text.find(L'\0')); }

std::wstring TrimBlanks(const std::wstring& text) {
    std::size_t start = 0;
    std::size_t end = text.size();
    while (start < end && IsBlank(text[start])) ++start;
    while (end > start && IsBlank(text[end - 1])) --end;
    return text.substr(start, end - start);
}

// The profile functions' reading of an INI text, on which the settings
// reader's answers depend:
// - a line ends at a line feed or a carriage return; blanks around it are
//   dropped;
// - "[" starts a section whose name runs to the line's last "]", blanks
//   around it dropped; without a "]" the line is an entry like any other;
// - an entry's name runs to its first "=", blanks before it dropped, and its
//   value follows with blanks after it dropped; a line without "=" is a name
//   without a value; a name starting with ";" is a comment;
// - a lookup trims the names asked for, compares without regard to case and
//   takes the first section of that name and the first entry in it;
// - a value has one pair of enclosing quotes (" or ') taken off when it fits
//   the buffer, and is cut to the buffer;
// - a number is read from such a value of at most 29 characters the way the
//   system converts text: blanks, a sign, "0x", "0o" or "0b", then digits,
//   wrapping around;
// - a section's listing is "name=value" (or the name alone) per entry,
//   comments and empty entries left out, each ended by a NUL, cut to the
//   buffer with a NUL after the last.
class IniText final : public ConfigSource {
public:
    explicit IniText(const std::wstring& text) {
        sections_.push_back({});  // entries before any section header
        std::wstring lines = text;
        std::replace(lines.begin(), lines.end(), L'\r', L'\n');
        for (const std::wstring& raw : fuzz::SplitText(lines, L'\n')) {
            std::size_t start = 0;
            while (start < raw.size() && IsBlank(raw[start])) ++start;
            if (start == raw.size()) continue;
            const std::wstring line = raw.substr(start);
            if (line.front() == L'[') {
                const std::size_t close = line.rfind(L']');
                if (close != std::wstring::npos && close > 0) {
                    sections_.push_back({TrimBlanks(line.substr(1, close - 1)), {}});
                    continue;
                }
            }
            const std::wstring trimmed = TrimBlanks(line);
            Entry entry;
            const std::size_t eq = trimmed.find(L'=');
            if (eq == std::wstring::npos) {
                entry.name = trimmed;
            } else {
                entry.name = TrimBlanks(trimmed.substr(0, eq));
                entry.value = TrimBlanks(trimmed.substr(eq + 1));
                entry.hasValue = true;
            }
            sections_.back().entries.push_back(entry);
        }
    }

    std::wstring Text(const wchar_t* section, const wchar_t* key) const override {
        const Entry* entry = Find(section, key);
        if (entry == nullptr || !entry->hasValue) return {};
        return Copied(UpToNul(entry->value), kConfigValueCapacity);
    }
    std::int32_t Number(const wchar_t* section, const wchar_t* key, std::int32_t fallback) const override {
        const Entry* entry = Find(section, key);
        if (entry == nullptr || !entry->hasValue) return fallback;
        const std::wstring text = Copied(UpToNul(entry->value), kNumberCapacity);
        if (text.empty()) return fallback;
        return static_cast<std::int32_t>(SystemInteger(text));
    }
    std::wstring Expand(const std::wstring& text) const override { return text; }

    std::vector<wchar_t> Section(const wchar_t* name, std::size_t capacity) const {
        std::vector<wchar_t> buffer(capacity, L'\0');
        const IniSection* section = FindSection(name);
        if (section == nullptr || capacity < 2) return buffer;
        std::size_t pos = 0;
        for (const Entry& entry : section->entries) {
            const std::wstring name = UpToNul(entry.name);
            if (name.empty() && !entry.hasValue) continue;
            if (!name.empty() && name.front() == L';') continue;
            std::wstring line = name;
            if (entry.hasValue) line += L"=" + UpToNul(entry.value);
            if (pos + 2 > capacity) break;
            const std::size_t room = capacity - pos - 2;
            const std::size_t count = std::min(line.size(), room);
            std::copy_n(line.begin(), count, buffer.begin() + static_cast<std::ptrdiff_t>(pos));
            pos += count + 1;
            if (count < line.size()) break;
        }
        return buffer;
    }

private:
    static constexpr std::size_t kNumberCapacity = 30;

    struct Entry {
        std::wstring name;
        std::wstring value;
        bool hasValue = false;
    };
    struct IniSection {
        std::wstring name;
        std::vector<Entry> entries;
    };

    static bool SameName(const std::wstring& a, const std::wstring& b) {
        return ToLowerText(UpToNul(a)) == ToLowerText(UpToNul(b));
    }

    const IniSection* FindSection(const wchar_t* name) const {
        const std::wstring wanted = TrimBlanks(name);
        for (const IniSection& section : sections_)
            if (SameName(section.name, wanted)) return &section;
        return nullptr;
    }

    const Entry* Find(const wchar_t* sectionName, const wchar_t* key) const {
        const IniSection* section = FindSection(sectionName);
        if (section == nullptr) return nullptr;
        const std::wstring wanted = TrimBlanks(key);
        for (const Entry& entry : section->entries)
            if (SameName(entry.name, wanted)) return &entry;
        return nullptr;
    }

    // The value as the reader copies it into a buffer of `capacity`
    // characters, terminator included.
    static std::wstring Copied(std::wstring value, std::size_t capacity) {
        bool quoted = false;
        if (value.size() >= 2 && (value.front() == L'"' || value.front() == L'\'') && value.back() == value.front()) {
            quoted = true;
            value.erase(0, 1);
        }
        const bool fits = capacity >= value.size();
        std::wstring copy = value.substr(0, capacity - 1);
        if (quoted && fits && !copy.empty()) copy.pop_back();
        return copy;
    }

    // The system's text-to-integer conversion with base 0.
    static std::uint32_t SystemInteger(const std::wstring& text) {
        std::size_t i = 0;
        while (i < text.size() && text[i] <= L' ') ++i;
        bool minus = false;
        if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) minus = text[i++] == L'-';
        unsigned base = 10;
        if (i + 1 < text.size() && text[i] == L'0') {
            if (text[i + 1] == L'b') base = 2;
            if (text[i + 1] == L'o') base = 8;
            if (text[i + 1] == L'x') base = 16;
            if (base != 10) i += 2;
        }
        std::uint32_t total = 0;
        for (; i < text.size(); ++i) {
            const wchar_t c = text[i];
            unsigned digit = 99;
            if (c >= L'0' && c <= L'9') digit = static_cast<unsigned>(c - L'0');
            if (c >= L'A' && c <= L'Z') digit = static_cast<unsigned>(c - L'A') + 10;
            if (c >= L'a' && c <= L'z') digit = static_cast<unsigned>(c - L'a') + 10;
            if (digit >= base) break;
            total = total * base + digit;
        }
        return minus ? 0u - total : total;
    }

    std::vector<IniSection> sections_;
};

void CheckEntries(const std::vector<HandlerEntry>& entries) {
    for (const HandlerEntry& entry : entries) {
        FUZZ_CHECK(entry.key != L".reportpath");
        if (entry.kind == HandlerEntry::Kind::Malformed) continue;
        FUZZ_CHECK(entry.key.size() >= 2 && entry.key.front() == L'.');
        FUZZ_CHECK(entry.key == ToLowerText(entry.key));
        FUZZ_CHECK((entry.kind == HandlerEntry::Kind::Override) == !entry.value.empty());
        FUZZ_CHECK(entry.value.find(L';') == std::wstring::npos);
    }
}

void CheckVisuals(const VisualsSettings& visuals) {
    FUZZ_CHECK(static_cast<int>(visuals.theme) >= 0 && static_cast<int>(visuals.theme) <= 3);
    // A value that could not be used never leaves anything but Auto behind.
    if (!visuals.problem.empty()) FUZZ_CHECK(visuals.theme == Theme::Auto);
    if (visuals.theme == Theme::Custom) {
        FUZZ_CHECK(visuals.background <= 0xFFFFFFu && visuals.text <= 0xFFFFFFu);
        ColourRef again = 0;
        FUZZ_CHECK(ParseHexColour(HexColourText(visuals.background), &again) && again == visuals.background);
        FUZZ_CHECK(visuals.font.face.size() < kFontFaceCapacity);
        if (!visuals.font.face.empty()) FUZZ_CHECK(visuals.font.points >= 6 && visuals.font.points <= 72);
    }
    const Look look = ResolveLook(visuals, SystemLook{});
    FUZZ_CHECK(look.background <= 0xFFFFFFu && look.text <= 0xFFFFFFu && look.buttonFace <= 0xFFFFFFu);
}

void CheckKeyboard(const KeyboardSettings& keyboard) {
    const auto& keys = keyboard.forwardKeys;
    FUZZ_CHECK(keys.size() >= 3 && keys[0] == kVkEscape && keys[1] == kVkN && keys[2] == kVkP);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        FUZZ_CHECK(keys[i] != 0);
        for (std::size_t j = i + 1; j < keys.size(); ++j) FUZZ_CHECK(keys[i] != keys[j]);
        // The name the log shows reads back as the same key.
        std::uint8_t again = 0;
        FUZZ_CHECK(ParseKeyName(KeyNameOf(keys[i]), &again) && again == keys[i]);
    }
}

#ifdef _WIN32
// The Windows builds hold the stand-in to the profile functions themselves:
// the same text as a UTF-16 file (with its byte-order mark, as the system
// reads such a file) gives the same settings and the same section listing.
class Unexpanded final : public ConfigSource {
public:
    explicit Unexpanded(const ConfigSource& inner) : inner_(inner) {}
    std::wstring Text(const wchar_t* section, const wchar_t* key) const override { return inner_.Text(section, key); }
    std::int32_t Number(const wchar_t* section, const wchar_t* key, std::int32_t fallback) const override {
        return inner_.Number(section, key, fallback);
    }
    std::wstring Expand(const std::wstring& text) const override { return text; }

private:
    const ConfigSource& inner_;
};

std::wstring NewIniPath() {
    // A new name each time: the profile functions keep recently read files.
    static unsigned counter = 0;
    wchar_t folder[MAX_PATH + 1] = {};
    ::GetTempPathW(MAX_PATH + 1, folder);
    return std::wstring(folder) + L"folvane-fuzz-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
           std::to_wstring(++counter) + L".ini";
}

void ReportDifference(const char* what, const std::wstring& standIn, const std::wstring& real) {
    std::fprintf(stderr, "%s differs:\n  stand-in: %ls\n  profile:  %ls\n", what, standIn.c_str(), real.c_str());
}

std::wstring Listing(const std::vector<wchar_t>& section) {
    std::wstring text(section.begin(), section.end());
    for (wchar_t& c : text)
        if (c == L'\0') c = L'|';
    return text.substr(0, text.find_last_not_of(L'|') + 1);
}

void CompareWithProfileFunctions(const std::wstring& text, const HostConfig& config,
                                 const std::vector<wchar_t>& section) {
    const std::wstring path = NewIniPath();
    {
        folvane::UniqueFile file(
            ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        FUZZ_CHECK(file.valid());
        const std::wstring bytes = L"\uFEFF" + text;
        DWORD written = 0;
        FUZZ_CHECK(::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size() * sizeof(wchar_t)), &written,
                               nullptr));
    }
    const ProfileSource profile(path);
    HostConfig real;
    ReadHostSettings(Unexpanded(profile), real);
    const std::vector<wchar_t> realSection = ReadHandlerSection(path);
    ::DeleteFileW(path.c_str());

    const HandlerOverrides none;
    const std::vector<std::wstring> mine = ConfigSummaryLines(L"C:\\Folvane.ini", config, none);
    const std::vector<std::wstring> theirs = ConfigSummaryLines(L"C:\\Folvane.ini", real, none);
    for (std::size_t i = 0; i < std::min(mine.size(), theirs.size()); ++i)
        if (mine[i] != theirs[i]) ReportDifference("a setting", mine[i], theirs[i]);
    FUZZ_CHECK(mine == theirs);
    const bool sameSection = std::equal(section.begin(), section.end(), realSection.begin(), realSection.end());
    if (!sameSection) ReportDifference("[PreviewHandlers]", Listing(section), Listing(realSection));
    FUZZ_CHECK(sameSection);
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring text = fuzz::TextOf(data, size);
    const IniText ini(text);

    HostConfig config;
    ReadHostSettings(ini, config);
    FUZZ_CHECK(config.fontSize >= 6 && config.fontSize <= 72);
    FUZZ_CHECK(config.fullLoadDelayMs >= 0 && config.fullLoadDelayMs <= 10000);
    // A call limit is "none" (0) or one second to ten minutes, whatever was written.
    for (std::int32_t limit : {config.handlerCallMs, config.officeCallMs}) {
        FUZZ_CHECK(limit == 0 || (limit >= 1000 && limit <= 600000));
        FUZZ_CHECK(!LimitInSeconds(limit).empty());
    }
    FUZZ_CHECK(config.supersedeMs >= 0 && config.supersedeMs <= 10000);
    FUZZ_CHECK(config.keptHandlers >= 0 && config.keptHandlers <= kMaxKeptHandlers);
    FUZZ_CHECK(config.keepOfficeSeconds >= 0 && config.keepOfficeSeconds <= kMaxKeepOfficeSeconds);
    FUZZ_CHECK(config.keepHostSeconds >= 0 && config.keepHostSeconds <= kMaxKeepHostSeconds);
    for (LoadMode mode : config.mode) FUZZ_CHECK(static_cast<int>(mode) >= 0 && static_cast<int>(mode) <= 3);
    FUZZ_CHECK(config.logPath.size() < kConfigValueCapacity && config.fontFamily.size() < kConfigValueCapacity);
    CheckVisuals(config.visuals);
    CheckKeyboard(config.keyboard);
    // The same texts through the parsers one by one, as a value of each key.
    CheckVisuals(ReadVisualsSettings(L"custom", text, text, text));
    CheckKeyboard(ReadKeyboardSettings(text));

    const std::vector<wchar_t> section = ini.Section(L"PreviewHandlers", kHandlerSectionCapacity);
#ifdef _WIN32
    CompareWithProfileFunctions(text, config, section);
#endif
    HandlerOverrides overrides;
    const std::vector<HandlerEntry> entries = ParseHandlerSection(section.data(), section.size());
    CheckEntries(entries);
    for (const HandlerEntry& entry : entries) {
        if (entry.kind == HandlerEntry::Kind::Override) overrides.overrides[entry.key] = entry.value;
        if (entry.kind == HandlerEntry::Kind::Denial) overrides.denials.insert(entry.key);
    }
    for (const std::wstring& line : ConfigSummaryLines(L"C:\\Folvane.ini", config, overrides))
        FUZZ_CHECK(line.size() < 1024);

    // The same text handed over raw, without any terminator: nothing beyond
    // the buffer may be read.
    CheckEntries(ParseHandlerSection(text.data(), text.size()));
    return 0;
}
