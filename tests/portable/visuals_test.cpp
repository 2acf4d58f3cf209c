/*
 * Checks how the look and keyboard settings are read from text and what is made of them.
 * ReadVisualsSettings turns theme, colours and font into settings plus a problem text; ResolveLook
 * combines them with the system's state into the colours and font to draw with;
 * ReadKeyboardSettings reads the key list and reports problems the same way. Bad input gives a
 * fallback and a reason rather than a failure, and ConfigSummaryLines shows both.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shared/config.h"
#include "shared/text_format.h"
#include "shared/visuals.h"

using namespace folvane;

TEST(HexColour, AcceptsOnlyHashAndSixHexDigits) {
    struct Case {
        const wchar_t* text;
        bool ok;
        // MakeColourRef puts red in the low byte: #FF8000 becomes 0x000080FF.
        ColourRef colour;
    } cases[] = {
        {L"#202020", true, MakeColourRef(0x20, 0x20, 0x20)},
        {L"#FF8000", true, MakeColourRef(0xFF, 0x80, 0x00)},  // red first as written, stored as 0x00BBGGRR
        {L" #ff8000\t", true, MakeColourRef(0xFF, 0x80, 0x00)},
        {L"#0a0B0c", true, MakeColourRef(0x0A, 0x0B, 0x0C)},
        {L"FF8000", false, 0},
        {L"#FF800", false, 0},
        {L"#FF80000", false, 0},
        {L"#GG0000", false, 0},
        {L"#-12345", false, 0},
        {L"#", false, 0},
        {L"", false, 0},
        {L"rgb(1,2,3)", false, 0},
    };
    for (const auto& c : cases) {
        // A value that no row expects, so a refused text can be seen to have left the output
        // untouched.
        ColourRef colour = 0xDEADBEEF;
        EXPECT_EQ(ParseHexColour(c.text, &colour), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(colour, c.colour) << c.text;
            // The colour is written back and compared with the seven characters from the # on,
            // which drops the blanks of the padded row. Case is ignored because the number does
            // not keep it.
            EXPECT_TRUE(EqualsIgnoreCase(HexColourText(colour),
                                         std::wstring(c.text).substr(std::wstring(c.text).find(L'#'), 7)))
                << c.text;
        } else {
            EXPECT_EQ(colour, 0xDEADBEEFu) << "a refused colour leaves the output alone: " << c.text;
        }
    }
}

TEST(FontSpec, SplitsAtTheLastCommaAndClampsThePoints) {
    struct Case {
        const wchar_t* text;
        bool ok;
        // The trimmed text before the last comma. A LOGFONT holds 31 characters and a terminator,
        // so the longer name in the last row is refused.
        const wchar_t* face;
        // Held between 6 and 72, so 1 gives 6 and a number too long for an int gives 72; a
        // negative one is refused and not clamped.
        int points;
    } cases[] = {
        {L"Segoe UI,10", true, L"Segoe UI", 10},
        {L"  DejaVu Sans Mono , 12 ", true, L"DejaVu Sans Mono", 12},
        {L"Odd,Name,9", true, L"Odd,Name", 9},
        {L"Tiny,1", true, L"Tiny", 6},
        {L"Huge,99999999999999999999", true, L"Huge", 72},
        {L"NoSize", false, nullptr, 0},
        {L",12", false, nullptr, 0},
        {L"Face,", false, nullptr, 0},
        {L"Face,-3", false, nullptr, 0},
        {L"Face,12pt", false, nullptr, 0},
        {L"A face name that is far too long for a LOGFONT,10", false, nullptr, 0},
    };
    for (const auto& c : cases) {
        FontChoice font;
        EXPECT_EQ(ParseFontSpec(c.text, &font), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(font.face, c.face) << c.text;
            EXPECT_EQ(font.points, c.points) << c.text;
        }
    }
}

TEST(VisualsSettings, CustomNeedsItsValuesAndAnythingBadFallsBackToAutoWithAReason) {
    struct Case {
        const wchar_t* theme;
        const wchar_t* background;
        const wchar_t* text;
        const wchar_t* font;
        Theme expected;
        // One bad value drops the whole custom theme to Auto, so no half-custom look arises, and
        // the text names the value at fault. An empty font is allowed, while both colours are
        // required.
        const wchar_t* problem;  // empty: none
    } cases[] = {
        {L"", L"", L"", L"", Theme::Auto, L""},
        {L"AUTO", L"", L"", L"", Theme::Auto, L""},
        {L"dark", L"#nonsense", L"", L"", Theme::Dark, L""},  // colours count only for custom
        {L"Light", L"", L"", L"", Theme::Light, L""},
        {L"custom", L"#101010", L"#F0F0F0", L"", Theme::Custom, L""},
        {L"custom", L"#101010", L"#F0F0F0", L"Segoe UI,11", Theme::Custom, L""},
        {L"midnight", L"", L"", L"", Theme::Auto, L"Theme 'midnight' is not auto, light, dark or custom"},
        {L"custom", L"", L"#F0F0F0", L"", Theme::Auto, L"BackgroundColor '' is not #RRGGBB"},
        {L"custom", L"#101010", L"white", L"", Theme::Auto, L"TextColor 'white' is not #RRGGBB"},
        {L"custom", L"#101010", L"#F0F0F0", L"Segoe UI", Theme::Auto, L"Font 'Segoe UI' is not <face>,<points>"},
    };
    for (const auto& c : cases) {
        const VisualsSettings v = ReadVisualsSettings(c.theme, c.background, c.text, c.font);
        EXPECT_EQ(v.theme, c.expected) << c.theme << " " << c.background << " " << c.text << " " << c.font;
        EXPECT_EQ(v.problem, c.problem) << c.theme << " " << c.background << " " << c.text << " " << c.font;
    }
    const VisualsSettings custom = ReadVisualsSettings(L"custom", L"#102030", L"#F0E0D0", L"Mono,9");
    EXPECT_EQ(custom.background, MakeColourRef(0x10, 0x20, 0x30));
    EXPECT_EQ(custom.text, MakeColourRef(0xF0, 0xE0, 0xD0));
    EXPECT_EQ(custom.font, (FontChoice{L"Mono", 9}));
}

TEST(Look, FollowsTheSystemForAutoAndTheSettingsOtherwise) {
    SystemLook lightSystem;
    lightSystem.windowColour = MakeColourRef(250, 250, 240);
    lightSystem.windowTextColour = MakeColourRef(10, 10, 10);
    lightSystem.messageFont = {L"Tahoma", 9};
    // Keeps the light window colours and changes the flag alone, which shows below that a dark
    // look takes kDarkBackground and kDarkText instead of the system colours.
    SystemLook darkSystem = lightSystem;
    darkSystem.appsUseLightTheme = false;

    const VisualsSettings autoTheme;
    const Look autoLight = ResolveLook(autoTheme, lightSystem);
    EXPECT_FALSE(autoLight.dark);
    EXPECT_EQ(autoLight.background, lightSystem.windowColour);
    EXPECT_EQ(autoLight.text, lightSystem.windowTextColour);
    EXPECT_EQ(autoLight.font, lightSystem.messageFont);

    const Look autoDark = ResolveLook(autoTheme, darkSystem);
    EXPECT_TRUE(autoDark.dark);
    EXPECT_EQ(autoDark.background, kDarkBackground);
    EXPECT_EQ(autoDark.text, kDarkText);

    const Look dark = ResolveLook(ReadVisualsSettings(L"dark", L"", L"", L""), lightSystem);
    EXPECT_EQ(dark, autoDark) << "Theme=dark on a light system looks like auto on a dark one";
    const Look light = ResolveLook(ReadVisualsSettings(L"light", L"", L"", L""), darkSystem);
    EXPECT_FALSE(light.dark);
    // Theme=light takes the fixed kLightBackground, while auto on a light system takes the
    // system's own window colour.
    EXPECT_EQ(light.background, kLightBackground);

    const Look custom = ResolveLook(ReadVisualsSettings(L"custom", L"#000080", L"#FFFF00", L"Mono,14"), lightSystem);
    // Nothing in the custom settings says dark; #000080 is a dark background, so the look counts
    // as dark even on a light system.
    EXPECT_TRUE(custom.dark);
    EXPECT_EQ(custom.background, MakeColourRef(0, 0, 0x80));
    EXPECT_EQ(custom.text, MakeColourRef(0xFF, 0xFF, 0));
    EXPECT_EQ(custom.font, (FontChoice{L"Mono", 14}));
    const Look customSystemFont = ResolveLook(ReadVisualsSettings(L"custom", L"#FFFFFF", L"#000000", L""), darkSystem);
    EXPECT_EQ(customSystemFont.font, lightSystem.messageFont);

    // The button stands apart from the background on either side.
    for (const Look& look : {autoLight, autoDark, custom}) EXPECT_NE(look.buttonFace, look.background);
    EXPECT_EQ(IsDarkColour(dark.buttonFace), true);
    EXPECT_EQ(IsDarkColour(light.buttonFace), false);
}

// The file manager's own state outranks the apps' setting, but only for
// Theme=auto; a fixed theme stays what it says.
TEST(Look, FileManagerStateDecidesAutoOnly) {
    SystemLook system;
    system.windowColour = MakeColourRef(250, 250, 240);
    system.windowTextColour = MakeColourRef(10, 10, 10);
    struct Case {
        const wchar_t* theme;
        bool appsLight;
        // Empty means the file manager has said nothing, and the apps' setting decides for auto.
        // That is different from false, which makes auto light even when the apps are dark.
        std::optional<bool> fileManagerDark;
        bool dark;
    } cases[] = {
        {L"auto", true, std::nullopt, false}, {L"auto", false, std::nullopt, true},
        {L"auto", true, true, true},          {L"auto", false, false, false},
        {L"auto", false, true, true},         {L"light", true, true, false},
        {L"dark", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.theme << " appsLight=" << c.appsLight << " fileManager="
                                          << (c.fileManagerDark ? (*c.fileManagerDark ? "dark" : "light") : "-"));
        system.appsUseLightTheme = c.appsLight;
        system.fileManagerDark = c.fileManagerDark;
        const Look look = ResolveLook(ReadVisualsSettings(c.theme, L"", L"", L""), system);
        EXPECT_EQ(look.dark, c.dark);
        // Theme=light would use kLightBackground instead of the window colour, so the background
        // is compared for auto alone.
        if (std::wstring(c.theme) == L"auto") {
            EXPECT_EQ(look.background, c.dark ? kDarkBackground : system.windowColour);
        }
    }
}

TEST(KeyNames, ReadLettersDigitsFunctionKeysNamesAndHex) {
    struct Case {
        const wchar_t* name;
        bool ok;
        // Windows virtual-key codes: a letter or digit has its upper-case ASCII code, and F1 to
        // F24 run from 0x70 to 0x70 + 23 = 0x87. F01 and key 0x00 are refused.
        int key;
    } cases[] = {
        {L"n", true, 0x4E},     {L"Q", true, 0x51},       {L"7", true, 0x37},    {L"F1", true, 0x70},
        {L"f24", true, 0x87},   {L"F25", false, 0},       {L"F0", false, 0},     {L"F01", false, 0},
        {L"esc", true, 0x1B},   {L"Escape", true, 0x1B},  {L"PgDn", true, 0x22}, {L"PageUp", true, 0x21},
        {L"Space", true, 0x20}, {L" Enter ", true, 0x0D}, {L"0x5d", true, 0x5D}, {L"0x00", false, 0},
        {L"0xZZ", false, 0},    {L"", false, 0},          {L"Ctrl+C", false, 0}, {L"!", false, 0},
    };
    for (const auto& c : cases) {
        std::uint8_t key = 0;
        EXPECT_EQ(ParseKeyName(c.name, &key), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(key, c.key) << c.name;
        }
    }
    // Esc is the one spelling written back for both esc and Escape; a key without a name comes out
    // as hex, in the form ParseKeyName reads.
    EXPECT_EQ(KeyNameOf(0x1B), L"Esc");
    EXPECT_EQ(KeyNameOf(0x74), L"F5");
    EXPECT_EQ(KeyNameOf('N'), L"N");
    EXPECT_EQ(KeyNameOf(0xE5), L"0xE5");
}

TEST(KeyboardSettings, AlwaysEscNPAndAddsListedKeysOnce) {
    const KeyboardSettings none = ReadKeyboardSettings(L"");
    EXPECT_EQ(ForwardKeysText(none), L"Esc,N,P");
    EXPECT_TRUE(none.problem.empty());
    EXPECT_TRUE(IsForwardedKey(none, 0x1B));
    EXPECT_FALSE(IsForwardedKey(none, 0x28)) << "Down stays with the preview";
    EXPECT_FALSE(IsForwardedKey(none, 'C'));

    // Empty items are skipped, esc is already in the fixed list and the second F3 is a repeat, so
    // F3 and q are added, in that order. Hyper and Ctrl+X are collected into the problem text
    // without stopping the rest.
    const KeyboardSettings more = ReadKeyboardSettings(L" F3, q ,,esc,Hyper,F3,Ctrl+X ");
    EXPECT_EQ(ForwardKeysText(more), L"Esc,N,P,F3,Q");
    EXPECT_EQ(more.problem, L"ForwardKeys skips unknown key name(s) 'Hyper', 'Ctrl+X'");
    EXPECT_TRUE(IsForwardedKey(more, 0x72));
    // 0x172 has 0x72, the code of F3, as its low byte; cutting it to 8 bits before the lookup
    // would make it match.
    EXPECT_FALSE(IsForwardedKey(more, 0x172)) << "only the low byte's key, not a wider value";
}

TEST(ConfigSummary, ShowsACustomThemeAndTheReasonABadOneWasDropped) {
    HostConfig config;
    config.visuals = ReadVisualsSettings(L"custom", L"#102030", L"#FFFFFF", L"Mono,9");
    config.keyboard = ReadKeyboardSettings(L"F3");
    std::vector<std::wstring> lines = ConfigSummaryLines(L"C:\\F.ini", config, {});
    // Indexing back from end() needs that many lines to exist, so the test stops here otherwise.
    // The keyboard line comes last with the visuals line before it; a problem adds a line after
    // its own setting, which moves the visuals line to fourth from the end further down.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.end()[-2],
              L"  [Visuals]       Theme=custom  BackgroundColor=#102030  TextColor=#FFFFFF  Font=Mono,9");
    EXPECT_EQ(lines.back(), L"  [Keyboard]      ForwardKeys=Esc,N,P,F3");

    config.visuals = ReadVisualsSettings(L"custom", L"#12", L"#FFFFFF", L"");
    config.keyboard = ReadKeyboardSettings(L"Nope");
    lines = ConfigSummaryLines(L"C:\\F.ini", config, {});
    ASSERT_GE(lines.size(), 4u);
    // The colours are left out along with the custom theme, since they do not apply after the
    // fallback to auto.
    EXPECT_EQ(lines.end()[-4], L"  [Visuals]       Theme=auto");
    EXPECT_EQ(lines.end()[-3], L"    BackgroundColor '#12' is not #RRGGBB: using Theme=auto");
    EXPECT_EQ(lines.end()[-2], L"  [Keyboard]      ForwardKeys=Esc,N,P");
    EXPECT_EQ(lines.back(), L"    ForwardKeys skips unknown key name(s) 'Nope'");
}
