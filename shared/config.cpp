/*
 * Turns raw text and numbers from a ConfigSource into a HostConfig and describes the result as log
 * lines. ReadHostSettings finds section and key names through KnownConfigKey, then puts fallbacks
 * in place of unusable words and clamps numbers, so a bad entry does not stop the read.
 * ParseHandlerSection works separately, splitting the multi-line handler section into entries in
 * the order of its lines. ConfigSummaryLines belongs after the read, as it prints the stored
 * values, not the raw ones. No state is kept between calls; results go into the caller's config or
 * the return value.
 */
#include "shared/config.h"

#include "shared/text_format.h"

namespace folvane {

namespace {

// Maps an application to its slot in the three-element arrays of HostConfig. The order must match
// ModeKeyOf and AutoFallbackKeyOf, which count up from the Word key: Excel has the enum value 2
// but slot 1. None and unlisted values give -1, which callers must test before indexing.
int AppIndex(OfficeApp app) {
    switch (app) {
        case OfficeApp::Word: return 0;
        case OfficeApp::Excel: return 1;
        case OfficeApp::PowerPoint: return 2;
        default: return -1;
    }
}

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

std::wstring_view TrimBlanks(std::wstring_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

std::wstring VisualsSummaryLine(const VisualsSettings& visuals) {
    constexpr std::size_t kLine = 1024;
    // Colours and font are printed for the custom theme alone, because ResolveLook ignores them
    // under the other themes.
    if (visuals.theme != Theme::Custom)
        return FormatCapped(kLine, L"  [Visuals]       Theme=%ls", ThemeWord(visuals.theme));
    // An empty face means that no font was given, in which case ResolveLook takes the system's
    // message font.
    const std::wstring font = visuals.font.face.empty()
                                  ? std::wstring(L"(system)")
                                  : FormatCapped(64, L"%ls,%d", visuals.font.face.c_str(), visuals.font.points);
    return FormatCapped(kLine, L"  [Visuals]       Theme=custom  BackgroundColor=%ls  TextColor=%ls  Font=%ls",
                        HexColourText(visuals.background).c_str(), HexColourText(visuals.text).c_str(), font.c_str());
}

}  // namespace

LoadMode HostConfig::ModeOf(OfficeApp app) const {
    const int i = AppIndex(app);
    return i < 0 ? LoadMode::Quick : mode[i];
}

bool HostConfig::AutoFallbackOf(OfficeApp app) const {
    const int i = AppIndex(app);
    return i < 0 ? false : autoFallback[i];
}

bool IsFullMode(LoadMode mode) { return mode == LoadMode::Full || mode == LoadMode::FullSwitchable; }

bool IsSwitchableMode(LoadMode mode) { return mode == LoadMode::QuickSwitchable || mode == LoadMode::FullSwitchable; }

// Words are compared whole and untrimmed, so a missing entry, read as empty text, gives the
// fallback.
LoadMode ParseLoadMode(std::wstring_view word, LoadMode fallback) {
    if (EqualsIgnoreCase(word, L"quick")) return LoadMode::Quick;
    if (EqualsIgnoreCase(word, L"full")) return LoadMode::Full;
    if (EqualsIgnoreCase(word, L"quick-switchable")) return LoadMode::QuickSwitchable;
    if (EqualsIgnoreCase(word, L"full-switchable")) return LoadMode::FullSwitchable;
    return fallback;
}

// The cases must follow the numbers of LoadMode, since ConfigSummaryLines casts the enum to reach
// them.
const wchar_t* LoadModeWord(std::int32_t value) {
    switch (value) {
        case 0: return L"quick";
        case 1: return L"full";
        case 2: return L"quick-switchable";
        case 3: return L"full-switchable";
        default: return L"?";
    }
}

bool ParseBoolWord(std::wstring_view word, bool fallback) {
    for (const wchar_t* yes : {L"true", L"yes", L"on", L"1"})
        if (EqualsIgnoreCase(word, yes)) return true;
    for (const wchar_t* no : {L"false", L"no", L"off", L"0"})
        if (EqualsIgnoreCase(word, no)) return false;
    return fallback;
}

std::int32_t ClampInt(std::int32_t value, std::int32_t low, std::int32_t high) {
    if (value < low) return low;
    if (value > high) return high;
    return value;
}

// Zero is tested before clamping, which would otherwise raise it to 1000 and lose "no limit". 500
// and -5 both give 1000; 700000 gives 600000.
std::int32_t ClampCallLimitMs(std::int32_t value) { return value == 0 ? 0 : ClampInt(value, 1000, 600000); }

std::wstring ExtensionOf(std::wstring_view path) {
    const std::size_t dot = path.rfind(L'.');
    if (dot == std::wstring_view::npos || dot + 1 == path.size()) return {};
    // The dot and the letter case are kept: "report.DOCX" gives ".DOCX", which needs
    // NormaliseHandlerKey before it can match a handler key.
    return std::wstring(path.substr(dot));
}

std::wstring NormaliseHandlerKey(std::wstring_view key) {
    std::wstring result = ToLowerText(key);
    // Empty stays empty and a lone "." stays as it is, so ParseHandlerSection can tell a key
    // without a name by its length.
    if (!result.empty() && result.front() != L'.') result.insert(result.begin(), L'.');
    return result;
}

std::vector<HandlerEntry> ParseHandlerSection(const wchar_t* section, std::size_t capacity) {
    std::vector<HandlerEntry> entries;
    if (section == nullptr) return entries;
    std::size_t pos = 0;
    while (pos < capacity && section[pos] != L'\0') {
        std::size_t end = pos;
        while (end < capacity && section[end] != L'\0') ++end;
        // The views point into `section`; the entries copy what they keep, so they outlive the
        // buffer.
        const std::wstring_view line(section + pos, end - pos);
        // Steps over the terminator. If the line ran up to the capacity, pos now lies beyond it
        // and the loop ends.
        pos = end + 1;

        const std::size_t eq = line.find(L'=');
        if (eq == std::wstring_view::npos || eq == 0) continue;
        std::wstring_view key = line.substr(0, eq);
        std::wstring_view value = line.substr(eq + 1);
        // The text from the first semicolon on is a comment. It is cut before trimming, so that
        // the blank in front of it goes too: "PDF = {A} ; note" gives key ".pdf" and value "{A}",
        // while "PDF = ; off" leaves an empty value and becomes a denial.
        const std::size_t semicolon = value.find(L';');
        if (semicolon != std::wstring_view::npos) value = value.substr(0, semicolon);
        key = TrimBlanks(key);
        value = TrimBlanks(value);

        std::wstring normalised = NormaliseHandlerKey(key);
        // ReportPath shares this section with the extensions, and normalising has already put a
        // dot in front of it.
        if (normalised == L".reportpath") continue;
        // Catches "" and ".". A line such as " =x" gets this far because its "=" is not the first
        // character, but its key trims to nothing.
        if (normalised.size() <= 1) {
            entries.push_back({HandlerEntry::Kind::Malformed, std::move(normalised), {}});
        } else if (!value.empty()) {
            entries.push_back({HandlerEntry::Kind::Override, std::move(normalised), std::wstring(value)});
        } else {
            entries.push_back({HandlerEntry::Kind::Denial, std::move(normalised), {}});
        }
    }
    return entries;
}

// Assigns every field of `config`, so nothing from an earlier read survives, including old problem
// texts.
void ReadHostSettings(const ConfigSource& source, HostConfig& config) {
    // Neither helper may be given HandlerEntries, whose key in the table is null.
    auto text = [&](ConfigKeyId id) { return source.Text(KnownConfigKey(id).section, KnownConfigKey(id).key); };
    auto number = [&](ConfigKeyId id, std::int32_t fallback) {
        return source.Number(KnownConfigKey(id).section, KnownConfigKey(id).key, fallback);
    };
    // Logging can only start once LogPath is known, so it is stored first.
    config.logPath = source.Expand(text(ConfigKeyId::LogPath));
    config.fontFamily = text(ConfigKeyId::FontFamily);
    config.fontSize = ClampInt(number(ConfigKeyId::FontSize, kDefaultFontSize), 6, 72);
    for (int i = 0; i < 3; ++i) config.mode[i] = ParseLoadMode(text(ModeKeyOf(i)), LoadMode::QuickSwitchable);
    config.fullLoadDelayMs = ClampInt(number(ConfigKeyId::FullLoadDelayMs, kDefaultFullLoadDelayMs), 0, 10000);
    for (int i = 0; i < 3; ++i) config.autoFallback[i] = ParseBoolWord(text(AutoFallbackKeyOf(i)), true);
    config.reportPath = source.Expand(text(ConfigKeyId::ReportPath));
    config.handlerCallMs = ClampCallLimitMs(number(ConfigKeyId::HandlerCallMs, kDefaultHandlerCallMs));
    config.officeCallMs = ClampCallLimitMs(number(ConfigKeyId::OfficeCallMs, kDefaultOfficeCallMs));
    // Here 0 is an ordinary end of the range, so a negative number becomes 0, where the two call
    // limits above would make it 1000.
    config.supersedeMs = ClampInt(number(ConfigKeyId::SupersedeMs, kDefaultSupersedeMs), 0, 10000);
    config.reuseHandlers = ParseBoolWord(text(ConfigKeyId::ReuseHandlers), true);
    config.keptHandlers = ClampInt(number(ConfigKeyId::KeptHandlers, kDefaultKeptHandlers), 0, kMaxKeptHandlers);
    config.keepOfficeSeconds =
        ClampInt(number(ConfigKeyId::KeepOfficeSeconds, kDefaultKeepOfficeSeconds), 0, kMaxKeepOfficeSeconds);
    config.keepHostSeconds =
        ClampInt(number(ConfigKeyId::KeepHostSeconds, kDefaultKeepHostSeconds), 0, kMaxKeepHostSeconds);
    config.visuals = ReadVisualsSettings(text(ConfigKeyId::Theme), text(ConfigKeyId::BackgroundColor),
                                         text(ConfigKeyId::TextColor), text(ConfigKeyId::Font));
    config.keyboard = ReadKeyboardSettings(text(ConfigKeyId::ForwardKeys));
}

std::vector<std::wstring> ConfigSummaryLines(const std::wstring& configPath, const HostConfig& config,
                                             const HandlerOverrides& overrides) {
    constexpr std::size_t kLine = 1024;
    auto word = [](LoadMode m) { return LoadModeWord(static_cast<std::int32_t>(m)); };
    auto flag = [](bool b) { return b ? L"true" : L"false"; };
    // The Visuals line must stay last but one and the Keyboard line last, because the problem
    // lines below are placed by those positions.
    std::vector<std::wstring> lines = {
        FormatCapped(kLine, L"Config loaded: %ls", configPath.c_str()),
        FormatCapped(kLine, L"  [Logging]       LogPath='%ls'", config.logPath.c_str()),
        FormatCapped(kLine, L"  [FallbackUI]    FontFamily='%ls'  FontSize=%d", config.fontFamily.c_str(),
                     config.fontSize),
        FormatCapped(kLine, L"  [Mode]          Word=%-18ls  Excel=%-18ls  PowerPoint=%ls", word(config.mode[0]),
                     word(config.mode[1]), word(config.mode[2])),
        FormatCapped(kLine, L"  [AutoFallback]  Word=%-5ls  Excel=%-5ls  PowerPoint=%ls", flag(config.autoFallback[0]),
                     flag(config.autoFallback[1]), flag(config.autoFallback[2])),
        FormatCapped(kLine, L"  [Mode]          FullLoadDelayMs=%d", config.fullLoadDelayMs),
        FormatCapped(kLine, L"  [Timeouts]      HandlerCallMs=%d  OfficeCallMs=%d  SupersedeMs=%d",
                     config.handlerCallMs, config.officeCallMs, config.supersedeMs),
        FormatCapped(kLine, L"  [Speed]         ReuseHandlers=%ls  KeptHandlers=%d  KeepOfficeSeconds=%d",
                     flag(config.reuseHandlers), config.keptHandlers, config.keepOfficeSeconds),
        FormatCapped(kLine, L"  [Speed]         KeepHostSeconds=%d", config.keepHostSeconds),
        FormatCapped(kLine, L"  [PreviewHandlers] %zu override(s), %zu denial(s), ReportPath='%ls'",
                     overrides.overrides.size(), overrides.denials.size(), config.reportPath.c_str()),
        VisualsSummaryLine(config.visuals),
        FormatCapped(kLine, L"  [Keyboard]      ForwardKeys=%ls", ForwardKeysText(config.keyboard).c_str()),
    };
    // A value that could not be used is said once, right below its section's line.
    if (!config.visuals.problem.empty())
        lines.insert(lines.end() - 1,
                     FormatCapped(kLine, L"    %ls: using Theme=auto", config.visuals.problem.c_str()));
    // Has to follow the Visuals insertion: appending first would shift end() - 1 and put the
    // Visuals problem below the Keyboard line.
    if (!config.keyboard.problem.empty())
        lines.push_back(FormatCapped(kLine, L"    %ls", config.keyboard.problem.c_str()));
    return lines;
}

}  // namespace folvane
