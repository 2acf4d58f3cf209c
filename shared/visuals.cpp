/*
 * Interprets the visual and keyboard settings and works out the colours and font to draw with.
 * ReadVisualsSettings and ReadKeyboardSettings turn raw text into settings and report unusable
 * input in `problem` instead of failing. ResolveLook then combines the visual settings with the
 * system's current look. The parse functions write their output argument only on success, and
 * matching functions turn values back into text for the log. ColourRef holds red in the low byte,
 * then green, then blue, and the shifts throughout depend on that order.
 */
#include "shared/visuals.h"

#include <algorithm>
#include <iterator>

#include "shared/text_format.h"

namespace folvane {

namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

std::wstring_view Trim(std::wstring_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

int HexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

bool IsDecimalDigits(std::wstring_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

// A problem text stays one readable log line, whatever the file holds.
constexpr std::size_t kProblemCapacity = 256;
constexpr std::size_t kQuotedValueCapacity = 64;

// The copy supplies the terminator that %ls needs and a view may lack. A long value keeps its
// opening quote and first 62 characters but loses the closing quote.
std::wstring Quoted(std::wstring_view value) {
    return FormatCapped(kQuotedValueCapacity, L"'%ls'", std::wstring(value).c_str());
}

}  // namespace

bool ParseThemeWord(std::wstring_view word, Theme* theme) {
    static constexpr Theme kThemes[] = {Theme::Auto, Theme::Light, Theme::Dark, Theme::Custom};
    for (Theme t : kThemes) {
        // Comparing with ThemeWord keeps reading and logging on one set of words; a new theme must
        // also be added to kThemes.
        if (EqualsIgnoreCase(word, ThemeWord(t))) {
            *theme = t;
            return true;
        }
    }
    return false;
}

const wchar_t* ThemeWord(Theme theme) {
    switch (theme) {
        case Theme::Auto: return L"auto";
        case Theme::Light: return L"light";
        case Theme::Dark: return L"dark";
        case Theme::Custom: return L"custom";
    }
    return L"?";
}

bool ParseHexColour(std::wstring_view text, ColourRef* colour) {
    text = Trim(text);
    // The exact length makes the fixed indexes below valid: channel i takes its digits from
    // positions 1 + 2i and 2 + 2i. "#1E90FF" gives 30, 144 and 255.
    if (text.size() != 7 || text[0] != L'#') return false;
    int channel[3] = {};
    for (int i = 0; i < 3; ++i) {
        const int high = HexDigit(text[1 + 2 * i]);
        const int low = HexDigit(text[2 + 2 * i]);
        if (high < 0 || low < 0) return false;
        channel[i] = high * 16 + low;
    }
    *colour = MakeColourRef(static_cast<std::uint8_t>(channel[0]), static_cast<std::uint8_t>(channel[1]),
                            static_cast<std::uint8_t>(channel[2]));
    return true;
}

std::wstring HexColourText(ColourRef colour) {
    // Capacity 8 holds the seven characters and a terminator. Red is printed first although it is
    // the lowest byte, so 0x0000FF becomes "#FF0000".
    return FormatCapped(8, L"#%02X%02X%02X", colour & 0xFFu, (colour >> 8) & 0xFFu, (colour >> 16) & 0xFFu);
}

bool ParseFontSpec(std::wstring_view text, FontChoice* font) {
    // Splitting at the last comma lets the face name itself contain commas.
    const std::size_t comma = text.rfind(L',');
    if (comma == std::wstring_view::npos) return false;
    const std::wstring_view face = Trim(text.substr(0, comma));
    const std::wstring_view points = Trim(text.substr(comma + 1));
    if (face.empty() || face.size() >= kFontFaceCapacity || !IsDecimalDigits(points)) return false;
    // Long digit strings saturate instead of overflowing; the range clamps them anyway.
    std::int32_t value = 0;
    // The cap is applied after each digit, so value * 10 never exceeds 10000. "99999" stops at
    // 1000 and is then clamped to 72 points; "0" becomes 6.
    for (wchar_t c : points) value = std::min<std::int32_t>(value * 10 + (c - L'0'), 1000);
    font->face.assign(face);
    font->points = std::clamp<std::int32_t>(value, 6, 72);
    return true;
}

VisualsSettings ReadVisualsSettings(std::wstring_view theme, std::wstring_view background, std::wstring_view text,
                                    std::wstring_view font) {
    VisualsSettings settings;
    theme = Trim(theme);
    // A blank theme is not a problem: the defaults apply, and the colours and font are not even
    // looked at.
    if (theme.empty()) return settings;
    Theme word = Theme::Auto;
    if (!ParseThemeWord(theme, &word)) {
        settings.problem =
            FormatCapped(kProblemCapacity, L"Theme %ls is not auto, light, dark or custom", Quoted(theme).c_str());
        return settings;
    }
    if (word != Theme::Custom) {
        settings.theme = word;
        return settings;
    }
    // The custom values are collected apart from `settings`, so one bad value discards them all.
    // The caller then gets the defaults plus the first problem found, never a mix of custom and
    // default colours.
    VisualsSettings custom;
    custom.theme = Theme::Custom;
    if (!ParseHexColour(background, &custom.background)) {
        settings.problem =
            FormatCapped(kProblemCapacity, L"BackgroundColor %ls is not #RRGGBB", Quoted(background).c_str());
        return settings;
    }
    if (!ParseHexColour(text, &custom.text)) {
        settings.problem = FormatCapped(kProblemCapacity, L"TextColor %ls is not #RRGGBB", Quoted(text).c_str());
        return settings;
    }
    // The font is optional, unlike the two colours: blank text leaves the default choice, but text
    // that does not parse refuses the whole custom theme.
    if (!Trim(font).empty() && !ParseFontSpec(font, &custom.font)) {
        settings.problem = FormatCapped(kProblemCapacity, L"Font %ls is not <face>,<points>", Quoted(font).c_str());
        return settings;
    }
    return custom;
}

// Green weighs most: pure green scores 255 * 587 = 149685 and counts as light, while pure red
// scores 76245 and counts as dark. The limit is 128000.
bool IsDarkColour(ColourRef colour) {
    const unsigned red = colour & 0xFFu, green = (colour >> 8) & 0xFFu, blue = (colour >> 16) & 0xFFu;
    // Rec. 601 weights, scaled by 1000.
    return red * 299 + green * 587 + blue * 114 < 128u * 1000u;
}

namespace {

// A shade of `colour` moved towards white (dark colours) or black (light ones).
ColourRef ButtonFaceFor(ColourRef colour) {
    // Decided once for the whole colour, so that all three channels move the same way.
    const bool dark = IsDarkColour(colour);
    ColourRef result = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const int channel = static_cast<int>((colour >> shift) & 0xFFu);
        // Neither formula can leave 0..255, so no channel spills into the next. Black goes from 0
        // to 42 per channel, white from 255 to 230.
        const int moved = dark ? channel + (255 - channel) / 6 : channel - channel / 10;
        result |= static_cast<ColourRef>(moved) << shift;
    }
    return result;
}

}  // namespace

Look ResolveLook(const VisualsSettings& settings, const SystemLook& system) {
    Look look;
    switch (settings.theme) {
        case Theme::Auto:
            // The file manager's own setting wins when it has a value; the system's app theme
            // decides only without one.
            if (!system.fileManagerDark.value_or(!system.appsUseLightTheme)) {
                look.background = system.windowColour;
                look.text = system.windowTextColour;
            } else {
                look.background = kDarkBackground;
                look.text = kDarkText;
            }
            break;
        case Theme::Light:
            look.background = kLightBackground;
            look.text = kLightText;
            break;
        case Theme::Dark:
            look.background = kDarkBackground;
            look.text = kDarkText;
            break;
        case Theme::Custom:
            look.background = settings.background;
            look.text = settings.text;
            break;
    }
    // Taken from the chosen background, not from the theme's name, so a custom or system
    // background is judged by its real brightness. It must therefore come after the switch.
    look.dark = IsDarkColour(look.background);
    look.buttonFace = ButtonFaceFor(look.background);
    look.font = settings.theme == Theme::Custom && !settings.font.face.empty() ? settings.font : system.messageFont;
    return look;
}

// ---- [Keyboard] ----

namespace {

// Several names may share one key. ParseKeyName accepts them all, while KeyNameOf returns the
// first match, so "Return" is read as 0x0D and shown as "Enter".
struct NamedKey {
    const wchar_t* name;
    std::uint8_t key;
};

// The first name of a key is the one the log shows.
constexpr NamedKey kKeyNames[] = {
    {L"Esc", 0x1B},     {L"Escape", 0x1B}, {L"Backspace", 0x08}, {L"Tab", 0x09},   {L"Enter", 0x0D},
    {L"Return", 0x0D},  {L"Space", 0x20},  {L"PageUp", 0x21},    {L"PgUp", 0x21},  {L"PageDown", 0x22},
    {L"PgDn", 0x22},    {L"End", 0x23},    {L"Home", 0x24},      {L"Left", 0x25},  {L"Up", 0x26},
    {L"Right", 0x27},   {L"Down", 0x28},   {L"Insert", 0x2D},    {L"Ins", 0x2D},   {L"Delete", 0x2E},
    {L"Del", 0x2E},     {L"Apps", 0x5D},   {L"Multiply", 0x6A},  {L"Add", 0x6B},   {L"Subtract", 0x6D},
    {L"Decimal", 0x6E}, {L"Divide", 0x6F}, {L"Plus", 0xBB},      {L"Comma", 0xBC}, {L"Minus", 0xBD},
    {L"Period", 0xBE},
};

}  // namespace

bool ParseKeyName(std::wstring_view name, std::uint8_t* virtualKey) {
    name = Trim(name);
    if (name.size() == 1) {
        // Letters and digits are their own virtual-key codes (letters upper case).
        wchar_t c = name[0];
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
        if (!((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'Z'))) return false;
        *virtualKey = static_cast<std::uint8_t>(c);
        return true;
    }
    // The digit check comes before name[1] is read and proves that it exists. "F05" is no function
    // key and falls through to the name table, where it is not found.
    if ((name[0] == L'F' || name[0] == L'f') && name.size() <= 3 && IsDecimalDigits(name.substr(1)) &&
        name[1] != L'0') {
        // "F12" gives 12 and so the code 0x70 + 11 = 0x7B.
        const int number = name.size() == 2 ? name[1] - L'0' : (name[1] - L'0') * 10 + (name[2] - L'0');
        if (number < 1 || number > 24) return false;
        *virtualKey = static_cast<std::uint8_t>(0x70 + number - 1);
        return true;
    }
    // Any other key can be given as exactly two hex digits, such as "0x5B"; zero is refused.
    if (name.size() == 4 && name[0] == L'0' && (name[1] == L'x' || name[1] == L'X')) {
        const int high = HexDigit(name[2]), low = HexDigit(name[3]);
        if (high < 0 || low < 0 || high * 16 + low == 0) return false;
        *virtualKey = static_cast<std::uint8_t>(high * 16 + low);
        return true;
    }
    for (const NamedKey& named : kKeyNames) {
        if (EqualsIgnoreCase(name, named.name)) {
            *virtualKey = named.key;
            return true;
        }
    }
    return false;
}

// Tests the same groups as ParseKeyName, so the text for any nonzero code parses back to that
// code. Codes without a name come out in hex.
std::wstring KeyNameOf(std::uint8_t virtualKey) {
    if ((virtualKey >= '0' && virtualKey <= '9') || (virtualKey >= 'A' && virtualKey <= 'Z'))
        return std::wstring(1, static_cast<wchar_t>(virtualKey));
    if (virtualKey >= 0x70 && virtualKey <= 0x87) return FormatCapped(8, L"F%d", virtualKey - 0x70 + 1);
    for (const NamedKey& named : kKeyNames)
        if (named.key == virtualKey) return named.name;
    return FormatCapped(8, L"0x%02X", static_cast<unsigned>(virtualKey));
}

KeyboardSettings ReadKeyboardSettings(std::wstring_view forwardKeys) {
    KeyboardSettings keyboard;
    std::wstring unknown;
    std::size_t start = 0;
    // Using <= lets the item after the last comma be handled, even an empty one; after it, start
    // is size + 1 and the loop ends.
    while (start <= forwardKeys.size()) {
        std::size_t end = forwardKeys.find(L',', start);
        if (end == std::wstring_view::npos) end = forwardKeys.size();
        const std::wstring_view name = Trim(forwardKeys.substr(start, end - start));
        start = end + 1;
        // Must come before ParseKeyName, which reads the first character and so needs a non-empty
        // name.
        if (name.empty()) continue;
        std::uint8_t key = 0;
        if (!ParseKeyName(name, &key)) {
            if (!unknown.empty()) unknown += L", ";
            unknown += Quoted(name);
            continue;
        }
        // Compares codes, not names, so "Esc,Foo,Escape" stores 0x1B once, at its first position,
        // and reports 'Foo' alone.
        if (std::find(keyboard.forwardKeys.begin(), keyboard.forwardKeys.end(), key) == keyboard.forwardKeys.end())
            keyboard.forwardKeys.push_back(key);
    }
    if (!unknown.empty())
        keyboard.problem =
            FormatCapped(kProblemCapacity, L"ForwardKeys skips unknown key name(s) %ls", unknown.c_str());
    return keyboard;
}

// The stored bytes are widened for the comparison, so a code above 0xFF matches nothing: 0x11B is
// not taken for 0x1B.
bool IsForwardedKey(const KeyboardSettings& keyboard, std::uint32_t virtualKey) {
    return std::find(keyboard.forwardKeys.begin(), keyboard.forwardKeys.end(), virtualKey) !=
           keyboard.forwardKeys.end();
}

std::wstring ForwardKeysText(const KeyboardSettings& keyboard) {
    std::wstring text;
    for (std::uint8_t key : keyboard.forwardKeys) {
        if (!text.empty()) text += L',';
        text += KeyNameOf(key);
    }
    return text;
}

}  // namespace folvane
