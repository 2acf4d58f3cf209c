// Settings read from Folvane.ini, and the portable rules that interpret them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shared/visuals.h"

namespace folvane {

enum class LoadMode : std::int32_t {
    Quick = 0,
    Full = 1,
    QuickSwitchable = 2,
    FullSwitchable = 3,
};

// Index into the per-application settings; values are the logged app numbers.
enum class OfficeApp : std::int32_t { None = 0, Word = 1, Excel = 2, PowerPoint = 3 };

struct HostConfig {
    std::wstring logPath;
    std::wstring fontFamily;
    std::int32_t fontSize = 12;
    LoadMode mode[3] = {LoadMode::QuickSwitchable, LoadMode::QuickSwitchable, LoadMode::QuickSwitchable};
    std::int32_t fullLoadDelayMs = 1000;
    bool autoFallback[3] = {true, true, true};
    std::wstring reportPath;
    std::int32_t handlerCallMs = 8000;  // 0: a handler call may take for ever
    std::int32_t officeCallMs = 30000;  // 0: an Office call may take for ever
    std::int32_t supersedeMs = 250;     // 0: a newer LOAD never cuts a handler call short
    bool reuseHandlers = true;          // false: a new handler instance for every file
    std::int32_t keptHandlers = 2;      // idle handlers of other classes kept loaded
    std::int32_t keepOfficeSeconds = 60;  // 0: the host's Office quits once its document goes
    std::int32_t keepHostSeconds = 30;  // a closed lister's host waits this long for the next; 0: it ends
    VisualsSettings visuals;
    KeyboardSettings keyboard;

    // Files of no Office application are quick, not switchable, no fallback.
    LoadMode ModeOf(OfficeApp app) const;
    bool AutoFallbackOf(OfficeApp app) const;

    bool operator==(const HostConfig&) const = default;
};

// Overrides: normalised extension -> CLSID text; denials: normalised extensions.
// Both ordered by UTF-16 code units.
struct HandlerOverrides {
    std::map<std::wstring, std::wstring> overrides;
    std::set<std::wstring> denials;
};

// Every section and key the configuration reader knows. The reader takes its
// names from this table and nowhere else, so the sample Folvane.ini and the
// README's settings table are checked against the same list as the code.
enum class ConfigKeyId : int {
    LogPath,
    FontFamily,
    FontSize,
    ModeWord,
    ModeExcel,
    ModePowerPoint,
    FullLoadDelayMs,
    AutoFallbackWord,
    AutoFallbackExcel,
    AutoFallbackPowerPoint,
    ReportPath,
    HandlerEntries,  // [PreviewHandlers] extension=CLSID overrides and denials
    HandlerCallMs,
    OfficeCallMs,
    SupersedeMs,
    Theme,
    BackgroundColor,
    TextColor,
    Font,
    ForwardKeys,
    ReuseHandlers,
    KeptHandlers,
    KeepOfficeSeconds,
    KeepHostSeconds,
    Count,
};

struct ConfigKey {
    ConfigKeyId id;
    const wchar_t* section;
    const wchar_t* key;  // null: the section's free entries, no fixed key
};

inline constexpr ConfigKey kConfigKeys[] = {
    {ConfigKeyId::LogPath, L"Logging", L"LogPath"},
    {ConfigKeyId::FontFamily, L"FallbackUI", L"FontFamily"},
    {ConfigKeyId::FontSize, L"FallbackUI", L"FontSize"},
    {ConfigKeyId::ModeWord, L"Mode", L"Word"},
    {ConfigKeyId::ModeExcel, L"Mode", L"Excel"},
    {ConfigKeyId::ModePowerPoint, L"Mode", L"PowerPoint"},
    {ConfigKeyId::FullLoadDelayMs, L"Mode", L"FullLoadDelayMs"},
    {ConfigKeyId::AutoFallbackWord, L"AutoFallback", L"Word"},
    {ConfigKeyId::AutoFallbackExcel, L"AutoFallback", L"Excel"},
    {ConfigKeyId::AutoFallbackPowerPoint, L"AutoFallback", L"PowerPoint"},
    {ConfigKeyId::ReportPath, L"PreviewHandlers", L"ReportPath"},
    {ConfigKeyId::HandlerEntries, L"PreviewHandlers", nullptr},
    {ConfigKeyId::HandlerCallMs, L"Timeouts", L"HandlerCallMs"},
    {ConfigKeyId::OfficeCallMs, L"Timeouts", L"OfficeCallMs"},
    {ConfigKeyId::SupersedeMs, L"Timeouts", L"SupersedeMs"},
    {ConfigKeyId::Theme, L"Visuals", L"Theme"},
    {ConfigKeyId::BackgroundColor, L"Visuals", L"BackgroundColor"},
    {ConfigKeyId::TextColor, L"Visuals", L"TextColor"},
    {ConfigKeyId::Font, L"Visuals", L"Font"},
    {ConfigKeyId::ForwardKeys, L"Keyboard", L"ForwardKeys"},
    {ConfigKeyId::ReuseHandlers, L"Speed", L"ReuseHandlers"},
    {ConfigKeyId::KeptHandlers, L"Speed", L"KeptHandlers"},
    {ConfigKeyId::KeepOfficeSeconds, L"Speed", L"KeepOfficeSeconds"},
    {ConfigKeyId::KeepHostSeconds, L"Speed", L"KeepHostSeconds"},
};

namespace detail {
constexpr bool ConfigKeysInIdOrder() {
    for (std::size_t i = 0; i < std::size(kConfigKeys); ++i)
        if (static_cast<std::size_t>(kConfigKeys[i].id) != i) return false;
    return std::size(kConfigKeys) == static_cast<std::size_t>(ConfigKeyId::Count);
}
}  // namespace detail
static_assert(detail::ConfigKeysInIdOrder(), "kConfigKeys needs one entry per ConfigKeyId, in the enum's order");

constexpr const ConfigKey& KnownConfigKey(ConfigKeyId id) { return kConfigKeys[static_cast<std::size_t>(id)]; }

// The per-application keys of [Mode] and [AutoFallback] by application index
// (0 Word, 1 Excel, 2 PowerPoint).
constexpr ConfigKeyId ModeKeyOf(int appIndex) {
    return static_cast<ConfigKeyId>(static_cast<int>(ConfigKeyId::ModeWord) + appIndex);
}
constexpr ConfigKeyId AutoFallbackKeyOf(int appIndex) {
    return static_cast<ConfigKeyId>(static_cast<int>(ConfigKeyId::AutoFallbackWord) + appIndex);
}

inline constexpr std::size_t kConfigValueCapacity = 2048;
inline constexpr std::size_t kHandlerSectionCapacity = 8192;
inline constexpr std::int32_t kDefaultFontSize = 12;
inline constexpr std::int32_t kDefaultFullLoadDelayMs = 1000;
inline constexpr std::int32_t kDefaultHandlerCallMs = 8000;
inline constexpr std::int32_t kDefaultOfficeCallMs = 30000;
inline constexpr std::int32_t kDefaultSupersedeMs = 250;
inline constexpr std::int32_t kDefaultKeptHandlers = 2;
inline constexpr std::int32_t kMaxKeptHandlers = 8;
inline constexpr std::int32_t kDefaultKeepOfficeSeconds = 60;
inline constexpr std::int32_t kMaxKeepOfficeSeconds = 3600;
inline constexpr std::int32_t kDefaultKeepHostSeconds = 30;
inline constexpr std::int32_t kMaxKeepHostSeconds = 3600;

bool IsFullMode(LoadMode mode);
bool IsSwitchableMode(LoadMode mode);

// "quick", "full", "quick-switchable", "full-switchable" (any letter case);
// anything else gives `fallback`.
LoadMode ParseLoadMode(std::wstring_view word, LoadMode fallback);
// The word of a stored value; "?" outside 0..3.
const wchar_t* LoadModeWord(std::int32_t value);
// "true"/"yes"/"on"/"1" and "false"/"no"/"off"/"0" (any case); else `fallback`.
bool ParseBoolWord(std::wstring_view word, bool fallback);
std::int32_t ClampInt(std::int32_t value, std::int32_t low, std::int32_t high);
// A call limit in milliseconds: 0 stays 0 (no limit), anything else is
// clamped to 1000..600000. A negative number is a typo, not a wish to wait
// for ever, so it takes the shortest limit.
std::int32_t ClampCallLimitMs(std::int32_t value);

// The text from the last "." of the whole path to its end; empty when the path
// has no "." or ends in one.
std::wstring ExtensionOf(std::wstring_view path);

// One [PreviewHandlers] line after cutting, trimming and key normalisation.
struct HandlerEntry {
    enum class Kind { Malformed, Override, Denial };
    Kind kind;
    std::wstring key;    // normalised (lower case, leading ".")
    std::wstring value;  // override: the CLSID text; otherwise empty
};

// Normalises a key: lower case, "." put in front of a non-empty key without one.
std::wstring NormaliseHandlerKey(std::wstring_view key);

// Interprets the section as the profile reader returns it: NUL-terminated lines
// ended by an empty one, within `capacity` characters (nothing beyond is read).
// Lines without "=", with "=" first, and the ReportPath key yield nothing.
std::vector<HandlerEntry> ParseHandlerSection(const wchar_t* section, std::size_t capacity);

// Where the settings reader takes its raw values from: the profile functions
// on Windows, anything that plays an INI file elsewhere.
class ConfigSource {
public:
    virtual ~ConfigSource() = default;
    // The entry's text as the profile reader returns it; empty when missing.
    virtual std::wstring Text(const wchar_t* section, const wchar_t* key) const = 0;
    // The entry read as a number the profile reader's way; `fallback` when missing.
    virtual std::int32_t Number(const wchar_t* section, const wchar_t* key, std::int32_t fallback) const = 0;
    // %NAME% references expanded; empty gives empty.
    virtual std::wstring Expand(const std::wstring& text) const = 0;
};

// Interprets every single-valued key of the host (everything but the
// [PreviewHandlers] lines) into `config`. LogPath is stored first, so that
// logging can start as soon as it is known.
void ReadHostSettings(const ConfigSource& source, HostConfig& config);

// The summary lines logged after a successful read, in order.
std::vector<std::wstring> ConfigSummaryLines(const std::wstring& configPath, const HostConfig& config,
                                             const HandlerOverrides& overrides);

}  // namespace folvane
