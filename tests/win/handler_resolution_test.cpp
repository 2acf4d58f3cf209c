/*
 * Checks the lookup that turns a path's extension into a preview handler CLSID, and beside it
 * HasPreviewHandler, the plug-in's yes-or-no check on the same classes. Each test writes its own
 * extensions into the registry through the fixture and then asks one or both of them, so the
 * places where the two may disagree are pinned down as well. The lookup's log lines are compared
 * as a whole, which is why MemoryLog is cleared before such a comparison. The last two tests
 * change the settings file or the classes step by step, each step building on the state the one
 * before it left.
 */
#include <gtest/gtest.h>

#include <objbase.h>

#include <functional>
#include <string>
#include <vector>

#include "shared/win/handler_resolution.h"
#include "shared/win/handles.h"
#include "tests/win/support/test_support.h"

using namespace folvane;
using namespace folvane::test;

namespace {

// Starts with a backslash so that it can be appended straight to a class key, as in ".fvdirect" +
// kShellex. It is a std::wstring because two plain literals could not be joined with +.
const std::wstring kShellex = L"\\shellex\\{8895B1C6-B41F-4C1C-A562-0D564250836F}";
const wchar_t* kA = L"{A0000000-0000-0000-0000-00000000000A}";
const wchar_t* kB = L"{B0000000-0000-0000-0000-00000000000B}";
const wchar_t* kC = L"{C0000000-0000-0000-0000-00000000000C}";

// StringFromGUID2 writes the braced, upper-case form, 38 characters and a terminator, so 64 is
// ample. kA, kB and kC are spelt the same way, which lets the tests compare CLSIDs as text.
std::wstring ClsidText(const CLSID& clsid) {
    wchar_t text[64] = {};
    ::StringFromGUID2(clsid, text, 64);
    return text;
}

// Members are destroyed in reverse order of declaration, so env_ goes before appdata_, the folder
// whose path it was given. Keep that order when adding members.
class Resolution : public ::testing::Test {
protected:
    void SetUp() override {
        // The log is static and shared by the tests of this program, so lines left by an earlier
        // one have to go first.
        MemoryLog::Clear();
        // No configuration file for the plug-in's check unless a test writes one.
        env_ = std::make_unique<ScopedEnv>(L"APPDATA", appdata_.path().c_str());
        ::DeleteFileW((ProgramDirectory() + L"\\Folvane.ini").c_str());
    }

    // The text is filled in only when hr is exactly S_OK. With any other code it stays empty, so
    // comparing clsid alone also catches a failed lookup.
    struct Outcome {
        HRESULT hr;
        std::wstring clsid;
    };
    // Asks the registry alone, without denials or overrides.
    Outcome Registered(const std::wstring& path) {
        CLSID clsid{};
        const HRESULT hr = FindRegisteredPreviewHandler(path, &clsid, &MemoryLog::Write);
        return {hr, hr == S_OK ? ClsidText(clsid) : L""};
    }
    // Takes the full route, where the denials and overrides passed in come before the registry.
    Outcome Resolved(const std::wstring& path, const HandlerOverrides& overrides) {
        CLSID clsid{};
        const HRESULT hr = FindPreviewHandlerClsid(path, overrides, &clsid, &MemoryLog::Write);
        return {hr, hr == S_OK ? ClsidText(clsid) : L""};
    }

    ScopedRegistry reg_;
    TempDir appdata_;
    std::unique_ptr<ScopedEnv> env_;
};

}  // namespace

TEST_F(Resolution, EveryCandidateInItsOrder) {
    // Each extension is reachable through exactly one route.
    reg_.SetDefault(L".fvdirect" + kShellex, kA);
    reg_.SetDefault(L".fvprog", L"Folvane.Test.Prog");
    reg_.SetDefault(L"Folvane.Test.Prog" + kShellex, kB);
    // The ProgIDs are value names here and the data stays empty. NoHandler has a key but no
    // handler and must be passed over. Open1 must then win over Open2, so the expected CLSID is
    // kC, not kA.
    reg_.SetValue(L".fvopen\\OpenWithProgids", L"Folvane.Test.NoHandler", L"");
    reg_.SetValue(L".fvopen\\OpenWithProgids", L"Folvane.Test.Open1", L"");
    reg_.SetValue(L".fvopen\\OpenWithProgids", L"Folvane.Test.Open2", L"");
    reg_.SetDefault(L"Folvane.Test.NoHandler");
    reg_.SetDefault(L"Folvane.Test.Open1" + kShellex, kC);
    reg_.SetDefault(L"Folvane.Test.Open2" + kShellex, kA);
    reg_.SetDefault(L"SystemFileAssociations\\.fvassoc" + kShellex, kB);
    reg_.SetValue(L".fvperc", L"PerceivedType", L"fvkind");
    reg_.SetDefault(L"SystemFileAssociations\\fvkind" + kShellex, kC);

    // The last row repeats the ProgID route with a capitalised extension: the registry is matched
    // without regard to case, while the log line keeps the path's own spelling, '.FVPROG'.
    struct Case {
        const wchar_t* path;
        const wchar_t* clsid;
        std::wstring line;
    } cases[] = {
        {L"C:\\t\\a.fvdirect", kA, L"FindPreviewHandlerClsid: '.fvdirect' found via direct shellex"},
        {L"C:\\t\\a.fvprog", kB, L"FindPreviewHandlerClsid: '.fvprog' found via ProgID 'Folvane.Test.Prog'"},
        {L"C:\\t\\a.fvopen", kC, L"FindPreviewHandlerClsid: '.fvopen' found via OpenWithProgids 'Folvane.Test.Open1'"},
        {L"C:\\t\\a.fvassoc", kB, L"FindPreviewHandlerClsid: '.fvassoc' found via SystemFileAssociations\\<ext>"},
        {L"C:\\t\\a.fvperc", kC, L"FindPreviewHandlerClsid: '.fvperc' found via PerceivedType 'fvkind'"},
        {L"C:\\t\\A.FVPROG", kB, L"FindPreviewHandlerClsid: '.FVPROG' found via ProgID 'Folvane.Test.Prog'"},
    };
    for (const auto& c : cases) {
        MemoryLog::Clear();
        const Outcome o = Registered(c.path);
        EXPECT_EQ(o.hr, S_OK) << c.path;
        EXPECT_EQ(o.clsid, c.clsid) << c.path;
        // The whole log is compared, so a hit has to write exactly one line. A line about a
        // candidate that was tried and missed would fail here.
        EXPECT_EQ(MemoryLog::Lines(), std::vector<std::wstring>{c.line}) << c.path;
        EXPECT_TRUE(HasPreviewHandler(c.path)) << c.path;
    }
}

// Three routes lead to three different CLSIDs, so the answer shows which one was tried first: kA
// by the extension's own key, before kB by the ProgID and kC by SystemFileAssociations. The path
// is a bare name of a file that is never created, since only its text matters.
TEST_F(Resolution, EarlierCandidateWins) {
    reg_.SetDefault(L".fvboth" + kShellex, kA);
    reg_.SetDefault(L".fvboth", L"Folvane.Test.Both");
    reg_.SetDefault(L"Folvane.Test.Both" + kShellex, kB);
    reg_.SetDefault(L"SystemFileAssociations\\.fvboth" + kShellex, kC);
    EXPECT_EQ(Registered(L"x.fvboth").clsid, kA);
}

TEST_F(Resolution, HostAndPluginHitTestsDiffer) {
    // A handler key without a text default: the plug-in accepts at once, the
    // host passes over it.
    reg_.CreateKey(L".fvnotext" + kShellex);
    // Gives the host somewhere to go on to: it passes over the handler key without text, follows
    // the ProgID and ends at kB.
    reg_.SetDefault(L".fvnotext", L"Folvane.Test.Later");
    reg_.SetDefault(L"Folvane.Test.Later" + kShellex, kB);
    EXPECT_EQ(Registered(L"a.fvnotext").clsid, kB);
    EXPECT_TRUE(HasPreviewHandler(L"a.fvnotext"));

    // The same bare key with no later candidate: the host runs out of routes and reports the class
    // as not registered, while the plug-in still says yes.
    reg_.CreateKey(L".fvnothing" + kShellex);
    MemoryLog::Clear();
    EXPECT_EQ(Registered(L"a.fvnothing").hr, REGDB_E_CLASSNOTREG);
    EXPECT_EQ(MemoryLog::Lines(),
              std::vector<std::wstring>{L"FindPreviewHandlerClsid: no preview handler found for '.fvnothing'"});
    EXPECT_TRUE(HasPreviewHandler(L"a.fvnothing"));

    // A default value that is no CLSID stops the host with the conversion's
    // code, later candidates untried; the plug-in accepts.
    reg_.SetDefault(L".fvbad" + kShellex, L"not a clsid");
    // This valid entry on a later route must not rescue the lookup. If the host went on after the
    // failed conversion, it would return S_OK with kA.
    reg_.SetDefault(L"SystemFileAssociations\\.fvbad" + kShellex, kA);
    CLSID expectedFailure{};
    // The expected code is taken from the conversion itself, so the test holds whichever failure
    // code the platform gives for this text.
    const HRESULT conversion = ::CLSIDFromString(L"not a clsid", &expectedFailure);
    ASSERT_TRUE(FAILED(conversion));
    EXPECT_EQ(Registered(L"a.fvbad").hr, conversion);
    EXPECT_TRUE(HasPreviewHandler(L"a.fvbad"));

    // A REG_DWORD default is no text.
    reg_.CreateKey(L".fvdword" + kShellex);
    // A null value name addresses the key's default value. The host treats the number like a
    // missing text and finds no other candidate.
    reg_.SetDword(L".fvdword" + kShellex, nullptr, 5);
    EXPECT_EQ(Registered(L"a.fvdword").hr, REGDB_E_CLASSNOTREG);
}

TEST_F(Resolution, EmptyProgIdAndUnnamedOpenWithValuesAreSkipped) {
    reg_.SetDefault(L".fvempty", L"");
    // The ProgID would have to be the value's name, which is missing here. Its data does name a
    // ProgID with a handler, so code that read the data by mistake would return kA.
    reg_.SetValue(L".fvempty\\OpenWithProgids", nullptr, L"Folvane.Test.Unnamed");
    reg_.SetDefault(L"Folvane.Test.Unnamed" + kShellex, kA);
    EXPECT_EQ(Registered(L"a.fvempty").hr, REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(HasPreviewHandler(L"a.fvempty"));
}

TEST_F(Resolution, PathsWithoutUsableExtension) {
    // Registered so that the folder named dir.fvdirect below would give a hit if the extension
    // were cut off at the backslash.
    reg_.SetDefault(L".fvdirect" + kShellex, kA);
    MemoryLog::Clear();
    // "file." has nothing after its dot and "README" has no dot at all. Both are bad arguments,
    // not missing registrations, and are turned down before a line is logged.
    EXPECT_EQ(Registered(L"C:\\t\\file.").hr, E_INVALIDARG);
    EXPECT_EQ(Resolved(L"C:\\t\\README", {}).hr, E_INVALIDARG);
    EXPECT_TRUE(MemoryLog::Lines().empty());
    EXPECT_FALSE(HasPreviewHandler(L"C:\\t\\file."));
    // The plug-in's check takes a null path and answers no.
    EXPECT_FALSE(HasPreviewHandler(nullptr));
    // The last dot is in a folder name: the extension holds a backslash.
    EXPECT_EQ(Registered(L"C:\\t\\dir.fvdirect\\file").hr, REGDB_E_CLASSNOTREG);
    EXPECT_EQ(MemoryLog::Lines().back(), L"FindPreviewHandlerClsid: no preview handler found for '.fvdirect\\file'");
    EXPECT_FALSE(HasPreviewHandler(L"C:\\t\\dir.fvdirect\\file"));
}

TEST_F(Resolution, DenialBeatsOverrideAndOverridesNeedNoRegistration) {
    reg_.SetDefault(L".fvdirect" + kShellex, kA);
    HandlerOverrides overrides;
    // Denials and overrides are keyed by the lower-case extension with its dot. The paths below
    // are written in capitals and mixed case, so the lookup has to lower the extension before it
    // searches. Its log lines show the lowered form too.
    overrides.denials.insert(L".fvdirect");
    // With the registry giving kA and the override kB, both other sources have an answer for this
    // extension, so a failure can only come from the denial.
    overrides.overrides[L".fvdirect"] = kB;
    overrides.overrides[L".fvnothing"] = kC;
    MemoryLog::Clear();
    EXPECT_EQ(Resolved(L"C:\\X.FVDIRECT", overrides).hr, REGDB_E_CLASSNOTREG);
    EXPECT_EQ(MemoryLog::Lines(),
              std::vector<std::wstring>{L"FindPreviewHandlerClsid: '.fvdirect' DENIED via INI [PreviewHandlers]"});

    MemoryLog::Clear();
    const Outcome o = Resolved(L"C:\\doc.FvNothing", overrides);
    EXPECT_EQ(o.hr, S_OK);
    EXPECT_EQ(o.clsid, kC);
    EXPECT_EQ(MemoryLog::Lines(),
              std::vector<std::wstring>{std::wstring(L"FindPreviewHandlerClsid: '.fvnothing' resolved via INI "
                                                     L"override PreviewHandlers=") +
                                        kC + L" (0x00000000)"});
    // The plug-in never uses overrides.
    EXPECT_FALSE(HasPreviewHandler(L"C:\\doc.fvnothing"));

    // An override whose text does not convert falls through to the registry.
    HandlerOverrides broken;
    broken.overrides[L".fvdirect"] = L"junk";
    EXPECT_EQ(Resolved(L"a.fvdirect", broken).clsid, kA);
}

// The check keeps the parsed denials between calls; every way the file can
// change must still show on the very next check.
TEST_F(Resolution, PluginSeesEveryChangeOfTheSettingsFileOnTheNextCheck) {
    reg_.SetDefault(L".fvdirect" + kShellex, kA);
    const std::wstring ini = appdata_ / L"VORNHAL\\Folvane.ini";
    // The second place the settings are looked for, used only while the APPDATA file is absent. It
    // lies outside the temporary folder, so the test deletes it itself at the end.
    const std::wstring beside = ProgramDirectory() + L"\\Folvane.ini";
    // An editor saving a second later: same size, another last-write time.
    const auto rewriteSameSize = [&](const char* text) {
        WIN32_FILE_ATTRIBUTE_DATA before{};
        ASSERT_TRUE(::GetFileAttributesExW(ini.c_str(), GetFileExInfoStandard, &before));
        WriteFileBytes(ini, text);
        // Writing the file gives it the current time, which may be too close to the old one to
        // tell apart, so the time is set afterwards. The handle goes out of scope before the next
        // check reads the file.
        UniqueFile file(::CreateFileW(ini.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        // The two halves are joined into one 64-bit number so that a carry out of the low half
        // reaches the high one.
        ULARGE_INTEGER later{};
        later.LowPart = before.ftLastWriteTime.dwLowDateTime;
        later.HighPart = before.ftLastWriteTime.dwHighDateTime;
        // File times count units of 100 ns, so 10,000,000 of them are one second.
        later.QuadPart += 10'000'000;
        FILETIME written{later.LowPart, later.HighPart};
        ASSERT_TRUE(::SetFileTime(file.get(), nullptr, nullptr, &written));
    };
    struct Step {
        const char* what;
        std::function<void()> change;
        bool accepted;
        const wchar_t* path = L"C:\\a.fvdirect";
    };
    // The steps run in order on the same files, so moving or dropping one changes what the later
    // ones mean. Once the APPDATA file exists it replaces the other one completely: with only
    // ReportPath in it, the denial beside the program no longer counts. The entry "FVDirect=",
    // without a dot and in mixed case, still denies .fvdirect.
    const std::vector<Step> steps = {
        {"no settings file", [] {}, true},
        {"file appears with the denial", [&] { WriteFileBytes(ini, "[PreviewHandlers]\r\n.fvdirect=\r\n"); }, false},
        {"same check again", [] {}, false},
        {"denial replaced, same size", [&] { rewriteSameSize("[PreviewHandlers]\r\n.fvdxrect=\r\n"); }, true},
        {"denial back, same size", [&] { rewriteSameSize("[PreviewHandlers]\r\n.fvdirect=\r\n"); }, false},
        {"file deleted", [&] { ::DeleteFileW(ini.c_str()); }, true},
        {"only the file beside the program denies",
         [&] { WriteFileBytes(beside, "[PreviewHandlers]\r\n.fvdirect=\r\n"); }, false},
        {"the APPDATA file wins again", [&] { WriteFileBytes(ini, "[PreviewHandlers]\r\nReportPath=\r\n"); }, true},
        {"a capitalised path", [] {}, true, L"C:\\a.FVDIRECT"},
        {"a denial written in mixed case, a capitalised path",
         [&] { WriteFileBytes(ini, "[PreviewHandlers]\r\nFVDirect=\r\n"); }, false, L"C:\\a.FVDIRECT"},
        {"that denial gone again", [&] { WriteFileBytes(ini, "[PreviewHandlers]\r\nReportPath=\r\n"); }, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // The check follows at once, with no pause, so an answer kept for a fixed time would be
        // caught here.
        step.change();
        EXPECT_EQ(HasPreviewHandler(step.path), step.accepted);
    }
    ::DeleteFileW(beside.c_str());
}

// The check keeps the registry's answer per extension; every change of the
// classes, deep or shallow, must still show on the very next check.
TEST_F(Resolution, PluginSeesEveryRegistryChangeOnTheNextCheck) {
    // Deletes the key together with its subkeys, so the handler key below it goes as well.
    const auto remove = [](const wchar_t* key) { ::RegDeleteTreeW(HKEY_CLASSES_ROOT, key); };
    struct Step {
        const char* what;
        std::function<void()> change;
        bool accepted;
    };
    // A handler takes effect only when the chain to it is complete: Folvane.Test.Late has one from
    // the second step on, but the answer turns to yes only when .fvlate names it. Later steps rely
    // on .fvlate still naming Folvane.Test.Other, which has no handler.
    const std::vector<Step> steps = {
        {"nothing registered", [] {}, false},
        {"a handler for a ProgID nobody names", [&] { reg_.SetDefault(L"Folvane.Test.Late" + kShellex, kB); }, false},
        {"the extension names that ProgID", [&] { reg_.SetDefault(L".fvlate", L"Folvane.Test.Late"); }, true},
        {"same check again", [] {}, true},
        {"the extension names another ProgID", [&] { reg_.SetDefault(L".fvlate", L"Folvane.Test.Other"); }, false},
        {"a handler under SystemFileAssociations",
         [&] { reg_.SetDefault(L"SystemFileAssociations\\.fvlate" + kShellex, kA); }, true},
        {"that handler removed", [&] { remove(L"SystemFileAssociations\\.fvlate"); }, false},
        {"a handler key of the extension's own", [&] { reg_.CreateKey(L".fvlate" + kShellex); }, true},
        {"the extension removed", [&] { remove(L".fvlate"); }, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        EXPECT_EQ(HasPreviewHandler(L"C:\\t\\a.fvlate"), step.accepted);
        // Another file and another spelling of the same extension, asked right after the first,
        // must get the same answer, whether it is looked up again or kept.
        EXPECT_EQ(HasPreviewHandler(L"C:\\t\\b.FVLATE"), step.accepted);
    }
}
