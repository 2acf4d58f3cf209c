/*
 * Checks how Folvane.ini is found, parsed, logged and turned into settings. The fixture points
 * APPDATA at a temporary folder and also controls a second file beside the test program, so a test
 * decides which of the two exists. Most tests write ini text, pass its path to ReadConfigFile and
 * compare the filled HostConfig and HandlerOverrides, or the lines collected in MemoryLog, with
 * exact expectations. ReadHandlerDenials takes no path and is checked against the same file. The
 * last two tests cover the path and environment helpers without the fixture.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/win/config_file.h"
#include "tests/win/support/test_support.h"

using namespace folvane;
using namespace folvane::test;

namespace {

// Puts Folvane.ini files in the two places the system looks and removes them.
class ConfigFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // MemoryLog is shared between tests, and some of them compare its whole content, so lines
        // from an earlier test must go first.
        MemoryLog::Clear();
        appdataEnv_ = std::make_unique<ScopedEnv>(L"APPDATA", appdata_.path().c_str());
        // This file lies in the program's real folder, not in a temporary one. It is deleted
        // before each test as well as after, because a run that was cut short could have left one.
        // Tests of this fixture share the path and must not run at the same time from one folder.
        besidePath_ = ProgramDirectory() + L"\\Folvane.ini";
        ::DeleteFileW(besidePath_.c_str());
    }
    void TearDown() override { ::DeleteFileW(besidePath_.c_str()); }

    // Every call writes the same path, so the table loop further down relies on a later text
    // replacing the earlier one.
    std::wstring WriteAppData(const std::string& text) {
        const std::wstring path = appdata_ / L"VORNHAL\\Folvane.ini";
        WriteFileBytes(path, text);
        return path;
    }
    std::wstring WriteBeside(const std::string& text) {
        WriteFileBytes(besidePath_, text);
        return besidePath_;
    }

    TempDir appdata_;
    // Declared after appdata_, so it is destroyed before the folder its value names.
    std::unique_ptr<ScopedEnv> appdataEnv_;
    std::wstring besidePath_;
};

}  // namespace

TEST_F(ConfigFiles, AppDataFileWinsEvenForKeysItLacks) {
    const std::wstring first = WriteAppData("[Mode]\r\nWord=full\r\n");
    WriteBeside("[FallbackUI]\r\nFontSize=20\r\n[Mode]\r\nExcel=full\r\n");
    // The two files are not merged. The one under APPDATA sets only Word, so Excel and FontSize
    // come out as the defaults, quick-switchable and 12, and not as the full and 20 written beside
    // the program.
    ASSERT_EQ(FindConfigFile(), first);
    HostConfig config;
    HandlerOverrides overrides;
    ASSERT_TRUE(ReadConfigFile(FindConfigFile(), config, overrides, nullptr));
    EXPECT_EQ(config.mode[0], LoadMode::Full);
    EXPECT_EQ(config.mode[1], LoadMode::QuickSwitchable);
    EXPECT_EQ(config.fontSize, 12);
}

TEST_F(ConfigFiles, BesideTheModuleWhenAppDataHasNoneOrIsUnset) {
    const std::wstring beside = WriteBeside("[Mode]\r\nWord=quick\r\n");
    // APPDATA is set here, but its folder holds no ini file. The two blocks below then try the
    // variable unset and empty; each override ends with its block, so they do not overlap.
    EXPECT_EQ(FindConfigFile(), beside);
    {
        ScopedEnv unset(L"APPDATA", nullptr);
        EXPECT_EQ(FindConfigFile(), beside);
    }
    {
        ScopedEnv empty(L"APPDATA", L"");
        EXPECT_EQ(FindConfigFile(), beside);
    }
    ::DeleteFileW(beside.c_str());
    // With neither file present the result is an empty path, not a default location.
    EXPECT_EQ(FindConfigFile(), L"");
}

TEST_F(ConfigFiles, MissingFileChangesNothing) {
    HostConfig config;
    // 33 is not the default, so finding it again shows that a failed read leaves the caller's
    // settings alone instead of resetting them. The logger is passed to show that nothing is
    // reported either.
    config.fontSize = 33;
    HandlerOverrides overrides;
    EXPECT_FALSE(ReadConfigFile(appdata_ / L"nothing.ini", config, overrides, &MemoryLog::Write));
    EXPECT_EQ(config.fontSize, 33);
    EXPECT_TRUE(MemoryLog::Lines().empty());
}

TEST_F(ConfigFiles, EmptyFileGivesDefaultsAndTheSummary) {
    const std::wstring path = WriteAppData("");
    HostConfig config;
    // These fields start with values other than the defaults, and the denial set starts filled. A
    // file that exists but is empty must reset them all, unlike a missing file, which leaves them
    // as they were.
    config.fontSize = 40;
    config.mode[2] = LoadMode::Full;
    config.autoFallback[0] = false;
    HandlerOverrides overrides;
    overrides.denials.insert(L".old");
    ASSERT_TRUE(ReadConfigFile(path, config, overrides, &MemoryLog::Write));
    EXPECT_EQ(config.fontSize, 12);
    EXPECT_EQ(config.mode[2], LoadMode::QuickSwitchable);
    EXPECT_TRUE(config.autoFallback[0]);
    EXPECT_EQ(config.fullLoadDelayMs, 1000);
    EXPECT_EQ(config.handlerCallMs, 8000);
    EXPECT_EQ(config.officeCallMs, 30000);
    EXPECT_EQ(config.supersedeMs, 250);
    EXPECT_TRUE(config.reuseHandlers);
    EXPECT_EQ(config.keptHandlers, 2);
    EXPECT_EQ(config.keepOfficeSeconds, 60);
    EXPECT_TRUE(overrides.denials.empty());
    // The whole log is compared, so text, column spacing and order all count, and a new summary
    // line has to be added here too. KeepHostSeconds is checked in this test only through its
    // line.
    const std::vector<std::wstring> expected = {
        L"Config loaded: " + path,
        L"  [Logging]       LogPath=''",
        L"  [FallbackUI]    FontFamily=''  FontSize=12",
        L"  [Mode]          Word=quick-switchable    Excel=quick-switchable    PowerPoint=quick-switchable",
        L"  [AutoFallback]  Word=true   Excel=true   PowerPoint=true",
        L"  [Mode]          FullLoadDelayMs=1000",
        L"  [Timeouts]      HandlerCallMs=8000  OfficeCallMs=30000  SupersedeMs=250",
        L"  [Speed]         ReuseHandlers=true  KeptHandlers=2  KeepOfficeSeconds=60",
        L"  [Speed]         KeepHostSeconds=30",
        L"  [PreviewHandlers] 0 override(s), 0 denial(s), ReportPath=''",
        L"  [Visuals]       Theme=auto",
        L"  [Keyboard]      ForwardKeys=Esc,N,P",
    };
    EXPECT_EQ(MemoryLog::Lines(), expected);
}

TEST_F(ConfigFiles, ValuesAreClampedMappedAndExpanded) {
    ScopedEnv dir(L"FOLVANE_TEST_DIR", L"C:\\fv");
    // Rows are filled by position and the member defaults equal the config defaults, so a row can
    // stop after the last value it changes. New members belong at the end, or the existing rows
    // shift.
    struct Case {
        std::string ini;
        // Font size is held to 6..72 and the delay to 0..10000. Text that is no number counts as 0
        // before the limits apply, so FontSize=abc gives 6, not the default 12.
        int fontSize, delay;
        // For the two call limits 0 is kept as 0, while other values are held to 1000..600000: 5
        // and -1 both give 1000. Supersede has no such gap and runs from 0 to 10000. An empty
        // value means the default, as OfficeCallMs= gives 30000.
        int handlerCall = 8000, officeCall = 30000, supersede = 250;
        // off and No turn it off in either case of letters; an unknown word such as maybe, or an
        // empty value, keeps the default true.
        bool reuse = true;
        // Held to 0..8, so 9 gives 8 and -3 gives 0.
        int kept = 2;
        // Both keep times are held to 0..3600 seconds: 3601 gives 3600 and -5 gives 0. An empty
        // value gives the default, 60 here and 30 for keepHost.
        int keepOffice = 60;
        int keepHost = 30;
    } cases[] = {
        {"[FallbackUI]\r\nFontSize=3\r\n[Mode]\r\nFullLoadDelayMs=-1\r\n", 6, 0},
        {"[FallbackUI]\r\nFontSize=200\r\n[Mode]\r\nFullLoadDelayMs=20000\r\n", 72, 10000},
        {"[FallbackUI]\r\nFontSize=abc\r\n[Mode]\r\nFullLoadDelayMs=250\r\n", 6, 250},
        {"[Timeouts]\r\nHandlerCallMs=0\r\nOfficeCallMs=0\r\nSupersedeMs=0\r\n", 12, 1000, 0, 0, 0},
        {"[Timeouts]\r\nHandlerCallMs=5\r\nOfficeCallMs=-1\r\nSupersedeMs=-1\r\n", 12, 1000, 1000, 1000, 0},
        {"[Timeouts]\r\nHandlerCallMs=9999999\r\nOfficeCallMs=2500\r\nSupersedeMs=20000\r\n", 12, 1000, 600000, 2500,
         10000},
        {"[timeouts]\r\nhandlercallms=abc\r\nOfficeCallMs=\r\nSupersedeMs=400\r\n", 12, 1000, 0, 30000, 400},
        {"[Speed]\r\nReuseHandlers=off\r\nKeptHandlers=0\r\n", 12, 1000, 8000, 30000, 250, false, 0},
        {"[speed]\r\nreusehandlers=No\r\nkepthandlers=9\r\n", 12, 1000, 8000, 30000, 250, false, 8},
        {"[Speed]\r\nReuseHandlers=maybe\r\nKeptHandlers=-3\r\n", 12, 1000, 8000, 30000, 250, true, 0},
        {"[Speed]\r\nReuseHandlers=\r\nKeptHandlers=many\r\n", 12, 1000, 8000, 30000, 250, true, 0},
        {"[Speed]\r\nReuseHandlers=1\r\nKeptHandlers=5\r\n", 12, 1000, 8000, 30000, 250, true, 5},
        {"[Speed]\r\nKeepOfficeSeconds=0\r\n", 12, 1000, 8000, 30000, 250, true, 2, 0, 30},
        {"[speed]\r\nkeepofficeseconds=3601\r\n", 12, 1000, 8000, 30000, 250, true, 2, 3600, 30},
        {"[Speed]\r\nKeepOfficeSeconds=-5\r\n", 12, 1000, 8000, 30000, 250, true, 2, 0, 30},
        {"[Speed]\r\nKeepOfficeSeconds=\r\n", 12, 1000, 8000, 30000, 250, true, 2, 60, 30},
        {"[Speed]\r\nKeepOfficeSeconds=90\r\n", 12, 1000, 8000, 30000, 250, true, 2, 90, 30},
        {"[Speed]\r\nKeepHostSeconds=0\r\n", 12, 1000, 8000, 30000, 250, true, 2, 60, 0},
        {"[speed]\r\nkeephostseconds=3601\r\n", 12, 1000, 8000, 30000, 250, true, 2, 60, 3600},
        {"[Speed]\r\nKeepHostSeconds=-5\r\n", 12, 1000, 8000, 30000, 250, true, 2, 60, 0},
        {"[Speed]\r\nKeepHostSeconds=soon\r\n", 12, 1000, 8000, 30000, 250, true, 2, 60, 0},
        {"[Speed]\r\nKeepHostSeconds=\r\n", 12, 1000, 8000, 30000, 250, true, 2, 60, 30},
        {"[Speed]\r\nKeepHostSeconds=90\r\n", 12, 1000, 8000, 30000, 250, true, 2, 60, 90},
    };
    for (const auto& c : cases) {
        // Fresh objects for each row, so that no value carries over from the row before.
        HostConfig config;
        HandlerOverrides overrides;
        ASSERT_TRUE(ReadConfigFile(WriteAppData(c.ini), config, overrides, nullptr));
        EXPECT_EQ(config.fontSize, c.fontSize) << c.ini;
        EXPECT_EQ(config.fullLoadDelayMs, c.delay) << c.ini;
        EXPECT_EQ(config.handlerCallMs, c.handlerCall) << c.ini;
        EXPECT_EQ(config.officeCallMs, c.officeCall) << c.ini;
        EXPECT_EQ(config.supersedeMs, c.supersede) << c.ini;
        EXPECT_EQ(config.reuseHandlers, c.reuse) << c.ini;
        EXPECT_EQ(config.keptHandlers, c.kept) << c.ini;
        EXPECT_EQ(config.keepOfficeSeconds, c.keepOffice) << c.ini;
        EXPECT_EQ(config.keepHostSeconds, c.keepHost) << c.ini;
    }

    HostConfig config;
    HandlerOverrides overrides;
    ASSERT_TRUE(ReadConfigFile(WriteAppData("[Logging]\r\nLogPath=%FOLVANE_TEST_DIR%\\host.log\r\n"
                                            "[FallbackUI]\r\nFontFamily=  DejaVu Sans Mono\r\n"
                                            "[Mode]\r\nWord=FULL\r\nExcel=Full-Switchable\r\nPowerPoint=fast\r\n"
                                            "[AutoFallback]\r\nWord=OFF\r\nExcel=maybe\r\nPowerPoint=no\r\n"
                                            "[PreviewHandlers]\r\nReportPath=%FOLVANE_TEST_DIR%\\r.txt\r\n"),
                               config, overrides, nullptr));
    EXPECT_EQ(config.logPath, L"C:\\fv\\host.log");
    EXPECT_EQ(config.reportPath, L"C:\\fv\\r.txt");
    EXPECT_EQ(config.fontFamily, L"DejaVu Sans Mono");
    EXPECT_EQ(config.mode[0], LoadMode::Full);
    EXPECT_EQ(config.mode[1], LoadMode::FullSwitchable);
    // "fast" is no known mode, so the default stays; the two modes above are recognised whatever
    // their case.
    EXPECT_EQ(config.mode[2], LoadMode::QuickSwitchable);
    EXPECT_FALSE(config.autoFallback[0]);
    EXPECT_TRUE(config.autoFallback[1]);
    EXPECT_FALSE(config.autoFallback[2]);
    EXPECT_TRUE(overrides.denials.empty()) << "ReportPath is no denial";
}

TEST_F(ConfigFiles, PreviewHandlerEntriesAreLoggedAndApplied) {
    const std::string a = "{11111111-2222-3333-4444-555555555555}";
    const std::string b = "{66666666-7777-8888-9999-AAAAAAAAAAAA}";
    const std::wstring path = WriteAppData(
        "[PreviewHandlers]\r\n"
        "docx=" +
        a +
        "   ; Word's own\r\n"
        "pdf=\r\n"
        "txt=; comment only\r\n"
        "=orphan\r\n"
        "x=\r\n"
        ".=" +
        a +
        "\r\n"
        "rtf=not-a-clsid\r\n"
        ".DOCX=" +
        b +
        "\r\n"
        "pdf=\r\n"
        "ReportPath=\r\n");
    HostConfig config;
    HandlerOverrides overrides;
    ASSERT_TRUE(ReadConfigFile(path, config, overrides, &MemoryLog::Write));
    const std::wstring wa = FromUtf8(a), wb = FromUtf8(b);
    // The entry lines are logged before the summary. Building the summary again from the same
    // inputs gives its length, and cutting that many lines off the end leaves just the entry
    // lines.
    const auto summaryLines = static_cast<std::ptrdiff_t>(ConfigSummaryLines(path, config, overrides).size());
    // begin and end come from separate calls, so Lines has to return a reference to one container;
    // copies would not form a valid range.
    const std::vector<std::wstring> entryLines(MemoryLog::Lines().begin(), MemoryLog::Lines().end() - summaryLines);
    // Entries are logged in file order, repeats included, with the key lowercased and given its
    // dot. The text after ";" is dropped, so "txt=; comment only" counts as empty and becomes a
    // denial. "=orphan" has no key and leaves no line.
    const std::vector<std::wstring> expected = {
        L"  PreviewHandlers override: .docx -> " + wa,
        L"  PreviewHandlers deny: .pdf (treated as no handler)",
        L"  PreviewHandlers deny: .txt (treated as no handler)",
        L"  PreviewHandlers deny: .x (treated as no handler)",
        L"  PreviewHandlers: skipping malformed key '.'",
        L"  PreviewHandlers: REJECTED (bad CLSID) .rtf = not-a-clsid",
        L"  PreviewHandlers override: .docx -> " + wb,
        L"  PreviewHandlers deny: .pdf (treated as no handler)",
    };
    EXPECT_EQ(entryLines, expected);
    // Both docx entries end up under one key and the later one wins. The size is asserted first
    // because at() throws when the key is absent.
    ASSERT_EQ(overrides.overrides.size(), 1u);
    EXPECT_EQ(overrides.overrides.at(L".docx"), wb);
    // pdf was logged twice but is held once, which makes the three denials in the summary. The
    // empty ReportPath= is a setting and must not turn into a denial, and the rejected rtf entry
    // is in neither collection.
    EXPECT_EQ(overrides.denials, (std::set<std::wstring>{L".pdf", L".txt", L".x"}));
    // Third from the end because the Visuals and Keyboard lines follow; a summary line added after
    // it moves this index.
    EXPECT_EQ(MemoryLog::Lines().end()[-3], L"  [PreviewHandlers] 1 override(s), 3 denial(s), ReportPath=''");

    // The plug-in sees the same denials, and only those.
    EXPECT_EQ(ReadHandlerDenials(), (std::set<std::wstring>{L".pdf", L".txt", L".x"}));
}

TEST_F(ConfigFiles, EntriesBeyondTheSectionBufferAreNotSeen) {
    std::string ini = "[PreviewHandlers]\r\n";
    // 8,192 characters hold about 700 lines of "eNNNN=\0"; the last ones fall off.
    for (int i = 0; i < 1400; ++i) ini += "e" + std::to_string(10000 + i) + "=\r\n";
    const std::wstring path = WriteAppData(ini);
    HostConfig config;
    HandlerOverrides overrides;
    ASSERT_TRUE(ReadConfigFile(path, config, overrides, nullptr));
    // Numbering from 10000 keeps every entry at eight characters, seven for "e10000=" and one
    // terminator. 8,192 characters therefore hold about 1,024 of the 1,400 entries, which lies
    // between the two bounds.
    EXPECT_GT(overrides.denials.size(), 1000u);
    EXPECT_LT(overrides.denials.size(), 1400u);
    EXPECT_EQ(overrides.denials.count(L".e10000"), 1u);
    EXPECT_EQ(overrides.denials.count(L".e11399"), 0u);
    const auto denials = ReadHandlerDenials();
    // Both readers must cut the section at the same entry, or the host and the plug-in would
    // disagree about which extensions are denied.
    EXPECT_EQ(denials, overrides.denials);
}

TEST(ModuleDirectory, IsTheProgramsFolderAndDotWithoutSeparator) {
    EXPECT_EQ(GetModuleDirectory(), ProgramDirectory());
    // A null module stands for the running program.
    EXPECT_EQ(GetModuleDirectoryOf(nullptr), ProgramDirectory());
    // A bare file name gives "." rather than an empty string, so that appending "\\name" still
    // yields a relative path. Either slash counts as a separator, and those that remain are not
    // converted.
    EXPECT_EQ(DirectoryOfPath(L"FolvaneHost.exe"), L".");
    EXPECT_EQ(DirectoryOfPath(L"C:/a/b.dll"), L"C:/a");
    EXPECT_EQ(DirectoryOfPath(L"C:\\a\\b.dll"), L"C:\\a");
}

TEST(EnvironmentText, ExpandsAndKeepsUnknownReferences) {
    ScopedEnv v(L"FOLVANE_X", L"abc");
    EXPECT_EQ(ExpandEnvironmentText(L""), L"");
    EXPECT_EQ(ExpandEnvironmentText(L"%FOLVANE_X%\\y"), L"abc\\y");
    // An unknown name keeps its percent signs instead of turning into empty text.
    EXPECT_EQ(ExpandEnvironmentText(L"%FOLVANE_UNSET_VARIABLE%"), L"%FOLVANE_UNSET_VARIABLE%");
}
