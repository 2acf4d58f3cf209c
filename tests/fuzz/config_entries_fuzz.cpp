// libFuzzer entry for Folvane.ini: the input is an INI file of any text,
// read the way the profile functions read one, then interpreted by the
// configuration reader's portable part (every section, every key, the
// colours, fonts and key names of [Visuals] and [Keyboard] and the call
// limits of [Timeouts] included).
#include <map>

#include "fuzz_check.h"
#include "host/base/call_limits.h"
#include "shared/config.h"
#include "shared/text_format.h"

using namespace folvane;

namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

std::wstring Trim(std::wstring text) {
    while (!text.empty() && IsBlank(text.back())) text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && IsBlank(text[start])) ++start;
    return text.substr(start);
}

// A small stand-in for the profile functions: sections and keys without
// regard to case, the first entry of a name wins, values cut to the buffer.
class IniText final : public ConfigSource {
public:
    explicit IniText(const std::wstring& text) {
        std::wstring section;
        for (std::wstring line : fuzz::SplitText(text, L'\n')) {
            if (!line.empty() && line.back() == L'\r') line.pop_back();
            line = Trim(line);
            if (line.size() >= 2 && line.front() == L'[') {
                const std::size_t close = line.find(L']');
                section = ToLowerText(line.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1));
                continue;
            }
            if (line.empty() || line.front() == L';') continue;
            lines_[section].push_back(line);
            const std::size_t eq = line.find(L'=');
            if (eq == std::wstring::npos) continue;
            entries_.emplace(Key(section, Trim(line.substr(0, eq))), Trim(line.substr(eq + 1)));
        }
    }

    std::wstring Text(const wchar_t* section, const wchar_t* key) const override {
        const auto found = entries_.find(Key(ToLowerText(section), key));
        if (found == entries_.end()) return {};
        return found->second.substr(0, kConfigValueCapacity - 1);
    }
    std::int32_t Number(const wchar_t* section, const wchar_t* key, std::int32_t fallback) const override {
        const auto found = entries_.find(Key(ToLowerText(section), key));
        if (found == entries_.end()) return fallback;
        return ParseDecimalInt32(found->second);
    }
    std::wstring Expand(const std::wstring& text) const override { return text; }

    // The section as GetPrivateProfileSection hands it over: NUL after every
    // line, an empty line at the end, cut to fit the buffer.
    std::vector<wchar_t> Section(const wchar_t* name, std::size_t capacity) const {
        std::vector<wchar_t> buffer(capacity, L'\0');
        const auto found = lines_.find(ToLowerText(name));
        if (found == lines_.end()) return buffer;
        std::size_t pos = 0;
        for (const std::wstring& line : found->second) {
            if (pos + line.size() + 2 > capacity) break;
            std::copy(line.begin(), line.end(), buffer.begin() + static_cast<std::ptrdiff_t>(pos));
            pos += line.size() + 1;
        }
        return buffer;
    }

private:
    static std::wstring Key(const std::wstring& section, const std::wstring& key) {
        return section + L'\n' + ToLowerText(key);
    }
    std::map<std::wstring, std::wstring> entries_;
    std::map<std::wstring, std::vector<std::wstring>> lines_;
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
    for (LoadMode mode : config.mode) FUZZ_CHECK(static_cast<int>(mode) >= 0 && static_cast<int>(mode) <= 3);
    FUZZ_CHECK(config.logPath.size() < kConfigValueCapacity && config.fontFamily.size() < kConfigValueCapacity);
    CheckVisuals(config.visuals);
    CheckKeyboard(config.keyboard);
    // The same texts through the parsers one by one, as a value of each key.
    CheckVisuals(ReadVisualsSettings(L"custom", text, text, text));
    CheckKeyboard(ReadKeyboardSettings(text));

    const std::vector<wchar_t> section = ini.Section(L"PreviewHandlers", kHandlerSectionCapacity);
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
