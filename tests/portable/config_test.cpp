/*
 * Checks how settings text turns into values: words into load modes and booleans, numbers clamped
 * into range, the handler section into a list of entries, and the finished configuration into
 * summary lines. Two helpers build the raw section buffer and pass it to ParseHandlerSection, so a
 * test can state its input as plain lines. Unusable input is expected to end in a default, a
 * clamped value, a marked entry or a skipped line.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/config.h"

using namespace folvane;

namespace {

// A section as the profile reader hands it over: NUL after every line, an
// empty line at the end.
std::wstring Section(const std::vector<std::wstring>& lines) {
    std::wstring s;
    for (const auto& l : lines) {
        s += l;
        s.push_back(L'\0');
    }
    // An empty section comes out as a single NUL, and a filled one ends in two.
    s.push_back(L'\0');
    return s;
}

std::vector<HandlerEntry> Parse(const std::vector<std::wstring>& lines) {
    // The buffer dies when this function returns, so the entries have to own their key and value
    // and not point into it. The length passed includes the closing NULs.
    const std::wstring s = Section(lines);
    return ParseHandlerSection(s.data(), s.size());
}

}  // namespace

TEST(LoadModeWords, MapAnyCaseAndFallBackOnUnknown) {
    struct Case {
        const wchar_t* word;
        LoadMode expected;
    } cases[] = {
        {L"quick", LoadMode::Quick},
        {L"FULL", LoadMode::Full},
        {L"Full-Switchable", LoadMode::FullSwitchable},
        {L"quick-SWITCHABLE", LoadMode::QuickSwitchable},
        {L"fast", LoadMode::QuickSwitchable},
        {L"", LoadMode::QuickSwitchable},
        {L" full", LoadMode::QuickSwitchable},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseLoadMode(c.word, LoadMode::QuickSwitchable), c.expected) << c.word;
    // An integer outside 0 to 3 gives a question mark, so a broken setting still shows up in the
    // summary.
    EXPECT_STREQ(LoadModeWord(3), L"full-switchable");
    EXPECT_STREQ(LoadModeWord(4), L"?");
    EXPECT_STREQ(LoadModeWord(-1), L"?");
    EXPECT_TRUE(IsFullMode(LoadMode::Full));
    EXPECT_TRUE(IsFullMode(LoadMode::FullSwitchable));
    EXPECT_FALSE(IsFullMode(LoadMode::QuickSwitchable));
    EXPECT_TRUE(IsSwitchableMode(LoadMode::QuickSwitchable));
    EXPECT_FALSE(IsSwitchableMode(LoadMode::Full));
}

TEST(BoolWords, RecogniseBothSetsAndKeepDefaultOtherwise) {
    // The default passed in is the opposite of the expected result, so a word that was not
    // recognised would fail here. The unknown words further down are tried with both defaults.
    for (const wchar_t* w : {L"true", L"YES", L"On", L"1"}) EXPECT_TRUE(ParseBoolWord(w, false)) << w;
    for (const wchar_t* w : {L"false", L"no", L"OFF", L"0"}) EXPECT_FALSE(ParseBoolWord(w, true)) << w;
    for (const wchar_t* w : {L"maybe", L"", L"2", L"truee"}) {
        EXPECT_TRUE(ParseBoolWord(w, true)) << w;
        EXPECT_FALSE(ParseBoolWord(w, false)) << w;
    }
}

TEST(Clamp, KeepsValuesInRange) {
    EXPECT_EQ(ClampInt(3, 6, 72), 6);
    EXPECT_EQ(ClampInt(200, 6, 72), 72);
    EXPECT_EQ(ClampInt(-1, 0, 10000), 0);
    EXPECT_EQ(ClampInt(10001, 0, 10000), 10000);
    EXPECT_EQ(ClampInt(500, 0, 10000), 500);
}

TEST(Clamp, CallLimitKeepsZeroAsNoLimitAndClampsTheRest) {
    const struct {
        std::int32_t in, out;
    } cases[] = {{0, 0},       {1, 1000},        {999, 1000},      {-5, 1000},        {1000, 1000},
                 {2000, 2000}, {600000, 600000}, {600001, 600000}, {INT32_MIN, 1000}, {INT32_MAX, 600000}};
    // 0 stands for no limit and must not be raised to the minimum; other values are held between
    // 1000 and 600000 ms, so 1 and -5 both become 1000.
    for (const auto& c : cases) EXPECT_EQ(ClampCallLimitMs(c.in), c.out) << c.in;
}

TEST(Extension, IsTakenFromTheLastDotOfTheWholePath) {
    EXPECT_EQ(ExtensionOf(L"C:\\docs\\Report.DOCX"), L".DOCX");
    EXPECT_EQ(ExtensionOf(L"C:\\a\\archive.tar.gz"), L".gz");
    // The path is not split into folder and file first, so a dot in a folder name counts when the
    // file name has none. Letter case is kept, as .DOCX above shows.
    EXPECT_EQ(ExtensionOf(L"C:\\dir.v2\\README"), L".v2\\README");
    EXPECT_EQ(ExtensionOf(L"C:\\dir\\file."), L"");
    EXPECT_EQ(ExtensionOf(L"C:\\dir\\README"), L"");
    EXPECT_EQ(ExtensionOf(L""), L"");
}

TEST(OfficeAppSettings, NoneIsQuickWithoutFallback) {
    HostConfig config;
    // Index 0 is Word, 1 Excel and 2 PowerPoint. OfficeApp::None has no slot of its own and gets
    // fixed answers; PowerPoint's true is the default, as it is not set here.
    config.mode[0] = LoadMode::Full;
    config.autoFallback[1] = false;
    EXPECT_EQ(config.ModeOf(OfficeApp::Word), LoadMode::Full);
    EXPECT_EQ(config.ModeOf(OfficeApp::None), LoadMode::Quick);
    EXPECT_FALSE(config.AutoFallbackOf(OfficeApp::None));
    EXPECT_FALSE(config.AutoFallbackOf(OfficeApp::Excel));
    EXPECT_TRUE(config.AutoFallbackOf(OfficeApp::PowerPoint));
}

TEST(HandlerSection, AppliesEveryRuleOfALine) {
    const wchar_t* clsid = L"{11111111-2222-3333-4444-555555555555}";
    // Eleven lines go in and seven entries come out, in their original order. A repeated key is
    // not merged: docx and DOCX both yield a .docx entry, and the choice between them is left to
    // the user of the list.
    const auto entries = Parse({
        std::wstring(L"docx=") + clsid + L"   ; Word handler",  // cut at ";" and trimmed
        L" \tDOCX\t = x",                                       // key trimmed, lowered, dotted
        L".Pdf=",                                               // denial
        L"xls=;only a comment",                                 // denial
        L"=nokey",                                              // skipped silently
        L"no equals sign",                                      // skipped silently
        L"x=",                                                  // one letter plus dot: denial of ".x"
        L".=abc",                                               // malformed "."
        L"   =abc",                                             // "=" is not first, key empty: malformed
        L"ReportPath=",                                         // the setting, not a denial
        L"REPORTPATH=C:\\r.txt",                                // likewise
    });
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_EQ(entries[0].kind, HandlerEntry::Kind::Override);
    EXPECT_EQ(entries[0].key, L".docx");
    EXPECT_EQ(entries[0].value, clsid);
    EXPECT_EQ(entries[1].kind, HandlerEntry::Kind::Override);
    EXPECT_EQ(entries[1].key, L".docx");
    EXPECT_EQ(entries[1].value, L"x");
    EXPECT_EQ(entries[2].kind, HandlerEntry::Kind::Denial);
    EXPECT_EQ(entries[2].key, L".pdf");
    EXPECT_EQ(entries[3].kind, HandlerEntry::Kind::Denial);
    EXPECT_EQ(entries[3].key, L".xls");
    EXPECT_EQ(entries[4].kind, HandlerEntry::Kind::Denial);
    EXPECT_EQ(entries[4].key, L".x");
    EXPECT_EQ(entries[5].kind, HandlerEntry::Kind::Malformed);
    EXPECT_EQ(entries[5].key, L".");
    EXPECT_EQ(entries[6].kind, HandlerEntry::Kind::Malformed);
    EXPECT_EQ(entries[6].key, L"");
}

TEST(HandlerSection, StopsAtTheBufferEnd) {
    // A line cut by the buffer is still seen up to the cut, later lines never.
    std::wstring s = Section({L"a1=", L"a2=", L"a3="});
    const std::size_t capacity = 8;  // "a1=\0a2=\0" fits, "a3" does not
    // The capacity counts characters. The string itself goes on with a3= past the eighth, so a
    // reader that looked for the closing NUL instead of the limit would return three entries.
    const auto entries = ParseHandlerSection(s.data(), capacity);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].key, L".a2");
    EXPECT_TRUE(ParseHandlerSection(nullptr, 10).empty());
}

TEST(ConfigSummary, HasTheExactLinesInOrder) {
    HostConfig config;
    config.logPath = L"C:\\logs\\f.log";
    config.fontFamily = L"Mono";
    config.fontSize = 6;
    config.mode[0] = LoadMode::Full;
    // A number outside the enum has to print as a question mark and leave the rest of the line
    // intact.
    config.mode[2] = static_cast<LoadMode>(7);
    config.autoFallback[1] = false;
    config.fullLoadDelayMs = 0;
    config.handlerCallMs = 0;
    config.officeCallMs = 600000;
    config.reuseHandlers = false;
    config.keptHandlers = 0;
    config.keepOfficeSeconds = 3600;
    config.keepHostSeconds = 3600;
    HandlerOverrides overrides;
    overrides.overrides[L".docx"] = L"{x}";
    overrides.denials.insert(L".pdf");
    overrides.denials.insert(L".x");
    const auto lines = ConfigSummaryLines(L"C:\\cfg\\Folvane.ini", config, overrides);
    // Settings not touched above appear with their defaults: Excel's quick-switchable,
    // SupersedeMs=250, Theme=auto and ForwardKeys=Esc,N,P. Changing such a default therefore
    // changes these lines. Short words are padded so that the columns line up, and the handlers
    // appear as counts.
    const std::vector<std::wstring> expected = {
        L"Config loaded: C:\\cfg\\Folvane.ini",
        L"  [Logging]       LogPath='C:\\logs\\f.log'",
        L"  [FallbackUI]    FontFamily='Mono'  FontSize=6",
        L"  [Mode]          Word=full                Excel=quick-switchable    PowerPoint=?",
        L"  [AutoFallback]  Word=true   Excel=false  PowerPoint=true",
        L"  [Mode]          FullLoadDelayMs=0",
        L"  [Timeouts]      HandlerCallMs=0  OfficeCallMs=600000  SupersedeMs=250",
        L"  [Speed]         ReuseHandlers=false  KeptHandlers=0  KeepOfficeSeconds=3600",
        L"  [Speed]         KeepHostSeconds=3600",
        L"  [PreviewHandlers] 1 override(s), 2 denial(s), ReportPath=''",
        L"  [Visuals]       Theme=auto",
        L"  [Keyboard]      ForwardKeys=Esc,N,P",
    };
    EXPECT_EQ(lines, expected);
}
