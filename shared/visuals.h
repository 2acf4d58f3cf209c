// How the pane looks and which keys go back to the file manager: the
// [Visuals] and [Keyboard] settings read as text, and the colours and font
// the host applies once the system's own look is known.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace folvane {

// A colour in the system's 0x00BBGGRR layout, so it is handed on unchanged.
using ColourRef = std::uint32_t;

constexpr ColourRef MakeColourRef(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return static_cast<ColourRef>(red) | (static_cast<ColourRef>(green) << 8) | (static_cast<ColourRef>(blue) << 16);
}

enum class Theme : std::int32_t { Auto = 0, Light = 1, Dark = 2, Custom = 3 };

// A font face (at most kFontFaceCapacity - 1 characters) and its size in points.
struct FontChoice {
    std::wstring face;
    std::int32_t points = 0;  // 0: none chosen
    bool operator==(const FontChoice&) const = default;
};
inline constexpr std::size_t kFontFaceCapacity = 32;

// [Visuals] as read. A theme that cannot be used as written is Auto, with
// `problem` saying why (logged once at start-up).
struct VisualsSettings {
    Theme theme = Theme::Auto;
    ColourRef background = 0;  // Custom only
    ColourRef text = 0;        // Custom only
    FontChoice font;           // Custom only; empty face: the system's font
    std::wstring problem;
    bool operator==(const VisualsSettings&) const = default;
};

// "auto", "light", "dark", "custom" (any letter case); false for anything else.
bool ParseThemeWord(std::wstring_view word, Theme* theme);
const wchar_t* ThemeWord(Theme theme);

// "#RRGGBB": a "#" and exactly six hexadecimal digits, blanks around allowed.
bool ParseHexColour(std::wstring_view text, ColourRef* colour);
// "#RRGGBB" of a colour.
std::wstring HexColourText(ColourRef colour);

// "<face>,<points>": the face before the last comma (blanks trimmed, not
// empty, shorter than kFontFaceCapacity), the points a whole number after it,
// moved into 6..72.
bool ParseFontSpec(std::wstring_view text, FontChoice* font);

// Interprets the four [Visuals] values. Colours and font count only for
// Theme=custom, which needs both colours; a custom theme with a missing or
// malformed value, or an unknown theme word, becomes Auto with a problem.
VisualsSettings ReadVisualsSettings(std::wstring_view theme, std::wstring_view background, std::wstring_view text,
                                    std::wstring_view font);

// What the system says about its own look (read by the host).
struct SystemLook {
    bool appsUseLightTheme = true;
    ColourRef windowColour = MakeColourRef(255, 255, 255);
    ColourRef windowTextColour = MakeColourRef(0, 0, 0);
    FontChoice messageFont;  // the system's message font; empty when unknown
    // The file manager's own light/dark state, once it has told it; it
    // outranks the apps' setting for Theme=auto.
    std::optional<bool> fileManagerDark;
};

// The colours and font the pane uses and hands to preview handlers.
struct Look {
    bool dark = false;
    ColourRef background = 0;
    ColourRef text = 0;
    ColourRef buttonFace = 0;  // the mode button: a shade apart from the background
    FontChoice font;           // empty face: leave the handler's and the controls' fonts alone
    bool operator==(const Look&) const = default;
};

inline constexpr ColourRef kDarkBackground = MakeColourRef(32, 32, 32);
inline constexpr ColourRef kDarkText = MakeColourRef(232, 232, 232);
inline constexpr ColourRef kLightBackground = MakeColourRef(255, 255, 255);
inline constexpr ColourRef kLightText = MakeColourRef(0, 0, 0);

// Auto follows the file manager's light/dark state when it told it, else the
// apps' setting: the window colours when light, the dark pair when dark. Custom takes the configured colours and font.
Look ResolveLook(const VisualsSettings& settings, const SystemLook& system);

// True when the colour is closer to black than to white (perceived brightness).
bool IsDarkColour(ColourRef colour);

// ---- [Keyboard] ----

// Virtual-key codes as the system numbers them.
inline constexpr std::uint8_t kVkEscape = 0x1B;
inline constexpr std::uint8_t kVkN = 0x4E;
inline constexpr std::uint8_t kVkP = 0x50;

// A key name as written in ForwardKeys: letters and digits by themselves,
// F1..F24, and the names of kKeyNames (any letter case); also "0x" and two
// hexadecimal digits for any other key. False for anything else.
bool ParseKeyName(std::wstring_view name, std::uint8_t* virtualKey);
// The name the log shows for a key ("Esc", "N", "F3", "0x5D").
std::wstring KeyNameOf(std::uint8_t virtualKey);

// Keys forwarded to the file manager's lister window: always Esc, N and P,
// plus the valid names of `forwardKeys` (comma-separated). Unknown names are
// skipped and listed in `problem`.
struct KeyboardSettings {
    std::vector<std::uint8_t> forwardKeys{kVkEscape, kVkN, kVkP};  // no duplicates, in the order given
    std::wstring problem;
    bool operator==(const KeyboardSettings&) const = default;
};
KeyboardSettings ReadKeyboardSettings(std::wstring_view forwardKeys);

bool IsForwardedKey(const KeyboardSettings& keyboard, std::uint32_t virtualKey);

// "Esc,N,P,F3" for the log.
std::wstring ForwardKeysText(const KeyboardSettings& keyboard);

}  // namespace folvane
