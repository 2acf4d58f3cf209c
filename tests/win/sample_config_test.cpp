// The sample Folvane.ini shipped in the release archive (release/Folvane.ini,
// with Windows line ends as configured into <build>/release): copying it beside
// the plug-in must change nothing, and it and the README's settings table must
// document every key the configuration reader knows.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "shared/win/config_file.h"
#include "tests/win/support/test_support.h"

using namespace folvane;
using namespace folvane::test;

namespace {

// Folds the "..\\.." steps, so <build>\tests\win\..\..\release\Folvane.ini becomes
// <build>\release\Folvane.ini. The profile functions need a full path, as they search the Windows
// directory for a bare file name.
std::wstring FullPathOf(const std::wstring& path) {
    wchar_t full[MAX_PATH] = {};
    ::GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
    return full;
}

// <build>/release/Folvane.ini; the test programs live in <build>/tests/win.
std::wstring SamplePath() { return FullPathOf(ProgramDirectory() + L"\\..\\..\\release\\Folvane.ini"); }

// A null key stands for a section of free entries, which is named by its section alone.
std::string Name(const ConfigKey& k) {
    return "[" + ToUtf8(k.section) + "]" + (k.key != nullptr ? " " + ToUtf8(k.key) : std::string());
}

// What the platform reader returns for a key; `missing` when it is absent.
std::wstring SampleValue(const ConfigKey& k, const wchar_t* missing = L"\x1(missing)") {
    // The fallback text begins with a control character, so an absent key cannot be mistaken for
    // one that is present but empty: "Key=" gives an empty string.
    wchar_t value[kConfigValueCapacity] = {};
    ::GetPrivateProfileStringW(k.section, k.key, missing, value, kConfigValueCapacity, SamplePath().c_str());
    return value;
}

// The NUL-separated lists the profile reader gives for section names and for
// one section's lines.
std::vector<std::wstring> SplitNulList(const std::vector<wchar_t>& buffer) {
    std::vector<std::wstring> items;
    // An empty string ends the list, so "A", NUL, "B", NUL, NUL gives A and B, and a buffer that
    // starts with NUL gives nothing. The buffer therefore has to hold that final NUL, which the
    // callers ensure by filling it with zeros first.
    for (const wchar_t* p = buffer.data(); *p != L'\0'; p += wcslen(p) + 1) items.emplace_back(p);
    return items;
}

std::vector<std::wstring> SampleSections() {
    std::vector<wchar_t> buffer(8192, L'\0');
    ::GetPrivateProfileSectionNamesW(buffer.data(), static_cast<DWORD>(buffer.size()), SamplePath().c_str());
    return SplitNulList(buffer);
}

std::vector<std::wstring> SampleSectionLines(const std::wstring& section) {
    std::vector<wchar_t> buffer(kHandlerSectionCapacity, L'\0');
    ::GetPrivateProfileSectionW(section.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                SamplePath().c_str());
    return SplitNulList(buffer);
}

// Section and key names in a profile are matched without regard to case, so the tests compare them
// the same way.
bool SameName(const std::wstring& a, const wchar_t* b) { return ::lstrcmpiW(a.c_str(), b) == 0; }

class SampleConfig : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running. Without it, a missing file
        // would show up as a long list of absent keys rather than as the one real cause.
        ASSERT_TRUE(FileExists(SamplePath())) << ToUtf8(SamplePath()) << " is missing: it is configured from "
                                              << "release/Folvane.ini by cmake/release.cmake";
    }
};

}  // namespace

TEST_F(SampleConfig, ReadsAsTheDefaultsExactly) {
    // Start far from the defaults so that every field has to be written by the read.
    HostConfig config;
    config.logPath = L"C:\\old.log";
    config.fontFamily = L"Old";
    config.fontSize = 40;
    for (LoadMode& m : config.mode) m = LoadMode::Full;
    config.fullLoadDelayMs = 7;
    for (bool& b : config.autoFallback) b = false;
    config.reportPath = L"C:\\old.txt";
    config.visuals.theme = Theme::Custom;
    config.visuals.background = MakeColourRef(1, 2, 3);
    config.visuals.text = MakeColourRef(4, 5, 6);
    config.visuals.font = FontChoice{L"Old", 30};
    config.visuals.problem = L"old";
    config.keyboard.forwardKeys = {0x70};
    config.keyboard.problem = L"old";
    HandlerOverrides overrides;
    // The override and the denial have to disappear in the read as well: both containers are
    // compared with empty ones below.
    overrides.overrides[L".old"] = L"{00000000-0000-0000-0000-000000000001}";
    overrides.denials.insert(L".old");

    MemoryLog::Clear();
    ASSERT_TRUE(ReadConfigFile(SamplePath(), config, overrides, &MemoryLog::Write));

    const HostConfig defaults;
    const HandlerOverrides none;
    // Only needed for the failure message: it lists what was actually read next to the statement
    // that it differs.
    std::wostringstream read;
    for (const std::wstring& line : ConfigSummaryLines(SamplePath(), config, overrides)) read << line << L"\n";
    EXPECT_TRUE(config == defaults) << "the sample's settings differ from the defaults:\n" << ToUtf8(read.str());
    EXPECT_EQ(overrides.overrides, none.overrides);
    EXPECT_EQ(overrides.denials, none.denials);
    // Nothing but the summary: no entry, malformed line or rejected CLSID.
    EXPECT_EQ(MemoryLog::Lines(), ConfigSummaryLines(SamplePath(), defaults, none));
}

TEST_F(SampleConfig, PreviewHandlerCommentsAreNoEntriesWhereverCommentsAreReturned) {
    // Some profile readers hand a section's comment lines over with its
    // entries; a comment with "=" in [PreviewHandlers] would then become an
    // override or a denial. Feed the section's raw lines, comments included.
    const std::string text = ReadFileBytes(SamplePath());
    const std::wstring section = KnownConfigKey(ConfigKeyId::HandlerEntries).section;
    std::wstring raw;
    bool inside = false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // The sample has Windows line ends and getline stops at '\n', so the '\r' is still there.
        // Left in place, it would keep "[PreviewHandlers]\r" from matching the header.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '[') {
            // Decided afresh at each header, so the next section's header also ends the
            // collecting.
            inside = SameName(FromUtf8(line), (L"[" + section + L"]").c_str());
            continue;
        }
        // Adds the NUL as a character. Appending it as a string literal would add nothing, and the
        // lines would run together.
        if (inside && !line.empty()) raw += FromUtf8(line) + L'\0';
    }
    // The second NUL in a row closes the list, in the form the profile reader uses.
    raw += L'\0';
    // The sample is meant to hold no entries here, so whatever the parser returns is a failure. A
    // comment such as ";.abc=" is the kind of line that could turn into one.
    for (const HandlerEntry& entry : ParseHandlerSection(raw.c_str(), raw.size()))
        ADD_FAILURE() << "[" << ToUtf8(section) << "] of the sample yields an entry for '" << ToUtf8(entry.key)
                      << "': its comment lines must not contain '='";
}

// Goes from the reader's key table to the sample; HoldsNoKeyTheReaderDoesNotKnow goes the other
// way. Together they keep the two in step.
TEST_F(SampleConfig, DocumentsEveryKeyTheReaderKnows) {
    const std::vector<std::wstring> sections = SampleSections();
    for (const ConfigKey& k : kConfigKeys) {
        bool present = false;
        for (const std::wstring& s : sections) present = present || SameName(s, k.section);
        // For a section of free entries the section's presence is enough, as there is no fixed key
        // to look up. An empty value counts as present.
        if (k.key != nullptr) present = present && SampleValue(k) != L"\x1(missing)";
        EXPECT_TRUE(present) << Name(k) << " is read by the configuration reader (kConfigKeys in shared/config.h) "
                             << "but missing from the sample release/Folvane.ini. Add it to its section there at its "
                             << "default value, above it a comment saying what it does, its default, its range or "
                             << "words and an example; add its row to the Settings table in README.md and a line "
                             << "to CHANGELOG.md.";
    }
}

TEST_F(SampleConfig, HoldsNoKeyTheReaderDoesNotKnow) {
    for (const std::wstring& section : SampleSections()) {
        // A section can occur in several rows of kConfigKeys, so all rows are looked at before
        // judging: one row with a null key makes the whole section free-form.
        bool knownSection = false, freeEntries = false;
        for (const ConfigKey& k : kConfigKeys) {
            if (!SameName(section, k.section)) continue;
            knownSection = true;
            freeEntries = freeEntries || k.key == nullptr;
        }
        EXPECT_TRUE(knownSection) << "the sample release/Folvane.ini has a section [" << ToUtf8(section)
                                  << "] that the configuration reader does not read (kConfigKeys in shared/config.h)";
        if (!knownSection || freeEntries) continue;  // free entries are covered by ReadsAsTheDefaultsExactly
        for (const std::wstring& line : SampleSectionLines(section)) {
            if (line.empty() || line.front() == L';') continue;
            // A line without '=' is taken whole as the key, because substr cuts a length of npos
            // at the end of the text.
            const std::wstring key = line.substr(0, line.find(L'='));
            bool known = false;
            // The section has to match too: a key that is known only in another section is
            // reported.
            for (const ConfigKey& k : kConfigKeys)
                known = known || (SameName(section, k.section) && k.key != nullptr && SameName(key, k.key));
            EXPECT_TRUE(known) << "the sample release/Folvane.ini sets [" << ToUtf8(section) << "] " << ToUtf8(key)
                               << ", which the configuration reader does not read: a misspelt or retired key";
        }
    }
}

TEST_F(SampleConfig, ReadmeSettingsTableAgreesWithTheSample) {
    // README.md of the source tree, copied beside this program at configure time.
    const std::string readme = ReadFileBytes(ProgramDirectory() + L"\\README.md");
    ASSERT_FALSE(readme.empty()) << "README.md was not copied beside the test program";
    for (const ConfigKey& k : kConfigKeys) {
        const std::string section = "[" + ToUtf8(k.section) + "]";
        const std::string key = k.key != nullptr ? "`" + ToUtf8(k.key) + "`" : std::string("*extension*");
        // For a key this is the start of a row such as "| [Section] | `Key` | ", with the default
        // expected right behind it. The spacing counts, as the text is searched for literally.
        const std::string row = "| " + section + " | " + key + " | ";
        // The leading line break ties the match to the start of a line, so the same words in the
        // middle of one are not taken for a row.
        const std::size_t at = readme.find("\n" + row);
        if (at == std::string::npos) {
            ADD_FAILURE() << "README.md's Settings table has no row for " << Name(k) << ": add '" << row
                          << "default | meaning |'";
            continue;
        }
        // Free entries have no default to compare, so finding the row is enough.
        if (k.key == nullptr) continue;
        // The match begins at the line break, so the row starts one character later and its
        // default cell follows the searched text.
        const std::size_t start = at + 1 + row.size();
        std::string cell = readme.substr(start, readme.find(" |", start) - start);
        const std::wstring value = SampleValue(k);
        if (value == L"\x1(missing)") continue;  // reported by DocumentsEveryKeyTheReaderKnows
        // A value of 12 must be shown in the table as `12` in backquotes, and an empty one as
        // (empty).
        const std::string expected = value.empty() ? "(empty)" : "`" + ToUtf8(value) + "`";
        EXPECT_EQ(cell, expected) << "the default of " << Name(k) << " in README.md's Settings table differs from "
                                  << "the sample release/Folvane.ini";
    }
}
