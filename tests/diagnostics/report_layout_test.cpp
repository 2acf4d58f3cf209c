/*
 * Pins the exact text of the preview handler report by calling the layout functions with literal
 * tables and comparing the lines they return. The two list builders, one for installed handlers
 * and one for extension assignments, are tested alone for padding, order and descriptions.
 * ReportLines is then tested for how it places those lists between the header and the fixed
 * section text. Expected values are spelled out here rather than computed by the code under test,
 * so a change of wording or of a column width has to be made in both places. The tests need no
 * registry or file access and share nothing but constants.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/diagnostics/report_layout.h"

using namespace folvane;

namespace {

// Each CLSID text is 38 characters long, a length the column arithmetic below relies on. The
// leading letters rise from A to F, so the order of the names is also the key order of a table.
const std::wstring kA = L"{A0000000-0000-0000-0000-00000000000A}";
const std::wstring kB = L"{B0000000-0000-0000-0000-00000000000B}";
const std::wstring kC = L"{C0000000-0000-0000-0000-00000000000C}";
const std::wstring kD = L"{D0000000-0000-0000-0000-00000000000D}";
const std::wstring kE = L"{E0000000-0000-0000-0000-00000000000E}";
const std::wstring kF = L"{F0000000-0000-0000-0000-00000000000F}";

std::wstring Spaces(std::size_t n) { return std::wstring(n, L' '); }

const std::wstring kRule(64, L'=');

// The fixed lines of the report around its two lists.
std::vector<std::wstring> FixedSectionOne() {
    // Eight lines. After the three header lines they take indexes 3 to 10, so the handler list
    // starts at index 11.
    return {L"",
            kRule,
            L"1) Installed preview handlers on this machine",
            kRule,
            L"   Source: HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PreviewHandlers",
            L"   Pick a CLSID below to override an extension's default handler",
            L"   (use the value from the second column inside [PreviewHandlers]).",
            L""};
}

std::vector<std::wstring> FixedSectionTwo() {
    // Twelve lines. With a single handler line at index 11 they take 12 to 23, and the assignments
    // start at 24.
    return {L"",
            kRule,
            L"2) Current per-extension assignments (system-wide defaults)",
            kRule,
            L"   These are the handlers Folvane picks today for each file",
            L"   type that has any preview handler registered, before any of",
            L"   your INI overrides apply.  Each line is preformatted as a",
            L"   commented-out INI entry \u2014 copy any line into",
            L"   [PreviewHandlers] in %APPDATA%\\VORNHAL\\Folvane.ini,",
            L"   remove the leading ';', then change the CLSID to one of the",
            L"   handlers listed in section 1 above.",
            L""};
}

}  // namespace

TEST(ReportLayout, HeaderIsThreeLinesEachEndingInCrLf) {
    // Single-digit fields are padded with a zero: month 3 becomes 03 and second 1 becomes 01.
    EXPECT_EQ(FormatReportHeader(2026, 3, 7, 9, 5, 1),
              L"Folvane \u2014 installed preview handlers and current per-extension assignments\r\n"
              L"Regenerated automatically every time the plugin host starts.\r\n"
              L"Last update: 2026-03-07 09:05:01 local time.\r\n");
}

TEST(ReportLayout, NothingRegisteredStillGivesBothSectionsWithTheirNoneLines) {
    const std::wstring header = FormatReportHeader(2026, 12, 31, 23, 59, 58);
    // The header goes in as one string with CR LF inside and must come out as three separate
    // lines, without line ends and without an extra empty line after the last.
    std::vector<std::wstring> expected = {
        L"Folvane \u2014 installed preview handlers and current per-extension assignments",
        L"Regenerated automatically every time the plugin host starts.",
        L"Last update: 2026-12-31 23:59:58 local time."};
    for (const auto& line : FixedSectionOne()) expected.push_back(line);
    expected.push_back(L"   (no preview handlers are registered on this machine)");
    for (const auto& line : FixedSectionTwo()) expected.push_back(line);
    expected.push_back(L"   (no extensions have a registered preview handler)");

    const auto lines = ReportLines(header, {}, {});
    EXPECT_EQ(lines, expected);
    // 3 header lines + 8 + 1 none line + 12 + 1 none line = 25.
    ASSERT_EQ(lines.size(), 25u);
}

TEST(ReportLayout, ListsComeAfterTheirFixedLines) {
    const InstalledHandlerTable installed = {{kA, L"Alpha"}};
    const ExtensionAssignmentTable assignments = {{L".a", kA}};
    const auto lines = ReportLines(FormatReportHeader(2026, 1, 1, 0, 0, 0), installed, assignments);
    // The same 25 as for the empty report, because one entry takes the place of each none line.
    // ASSERT stops the test here if the size is wrong, before the indexes below could run past the
    // end.
    ASSERT_EQ(lines.size(), 25u);
    EXPECT_EQ(lines[10], L"");
    EXPECT_EQ(lines[11], L"   Alpha" + Spaces(3) + kA);
    EXPECT_EQ(lines[14], L"2) Current per-extension assignments (system-wide defaults)");
    EXPECT_EQ(lines[23], L"");
    EXPECT_EQ(lines[24], L";.a=" + kA + Spaces(3) + L" ; Alpha");
}

TEST(ReportLayout, JoinedTextEndsEveryLineWithCrLf) {
    EXPECT_EQ(JoinReportLines({L"a", L"", L"b"}), L"a\r\n\r\nb\r\n");
    // No lines give empty text, not a lone CR LF.
    EXPECT_EQ(JoinReportLines({}), L"");
}

// Descriptions around the 60-character cap: the column sits three blanks
// after the longest description, never further right than 66.
TEST(ReportLayout, HandlerColumnIsCappedAtSixtyCharacters) {
    struct Case {
        std::size_t longest;   // length of the longest description on the report
        std::size_t shortGap;  // blanks after the 10-character description
        std::size_t longGap;   // blanks after the longest description
    };
    // The CLSID starts at 3 + min(longest, 60) + 3. For 61 that is 66: the short line has 3 + 10 +
    // 53, the long one 3 + 61 + 2. From 63 on the description itself reaches the column, so the
    // gap is 0 and the CLSID follows directly. For 20 the column is 26, giving gaps of 13 and 3.
    const Case cases[] = {
        {60, 53, 3}, {61, 53, 2}, {62, 53, 1}, {63, 53, 0}, {90, 53, 0}, {20, 13, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.longest);
        // The leading "Z" sorts after "Short text", which keeps the long description at index 1
        // for every length.
        const std::wstring longDescription = L"Z" + std::wstring(c.longest - 1, L'x');
        const InstalledHandlerTable installed = {{kA, L"Short text"}, {kB, longDescription}};
        const auto lines = InstalledHandlerLines(installed);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], L"   Short text" + Spaces(c.shortGap) + kA);
        EXPECT_EQ(lines[1], L"   " + longDescription + Spaces(c.longGap) + kB);
    }
}

TEST(ReportLayout, AllCappedDescriptionsTogether) {
    const InstalledHandlerTable installed = {
        {kA, L"a" + std::wstring(59, L'.')},  // 60
        {kB, L"b" + std::wstring(60, L'.')},  // 61
        {kC, L"c" + std::wstring(61, L'.')},  // 62
        {kD, L"d" + std::wstring(62, L'.')},  // 63
        {kE, L"e" + std::wstring(99, L'.')},  // 100
    };
    const auto lines = InstalledHandlerLines(installed);
    ASSERT_EQ(lines.size(), 5u);
    // Each offset is 3 leading blanks plus the length of that description, so what remains is the
    // gap and the CLSID. A description over 63 characters is neither cut nor separated from its
    // CLSID.
    EXPECT_EQ(lines[0].substr(63), Spaces(3) + kA);
    EXPECT_EQ(lines[1].substr(64), Spaces(2) + kB);
    EXPECT_EQ(lines[2].substr(65), Spaces(1) + kC);
    EXPECT_EQ(lines[3].substr(66), kD);
    EXPECT_EQ(lines[4].substr(103), kE);
}

TEST(ReportLayout, HandlersAreSortedByDescriptionWithoutRegardToCase) {
    // Descriptions are deliberately out of step with the CLSID order, so output left in table
    // order would fail. The widest, "Charlie" with 7 characters, puts the column at 13, and the
    // empty description is padded to it as well.
    const InstalledHandlerTable installed = {
        {kA, L"delta"}, {kB, L"Bravo"}, {kC, L"alpha"}, {kD, L"Charlie"}, {kE, L"_under"}, {kF, L""},
    };
    const auto lines = InstalledHandlerLines(installed);
    // Folded to lower case, "_" (0x5F) sorts before the letters (0x61...).
    const std::vector<std::wstring> expected = {
        L"   " + Spaces(7) + Spaces(3) + kF, L"   _under" + Spaces(4) + kE,  L"   alpha" + Spaces(5) + kC,
        L"   Bravo" + Spaces(5) + kB,        L"   Charlie" + Spaces(3) + kD, L"   delta" + Spaces(5) + kA,
    };
    EXPECT_EQ(lines, expected);
}

TEST(ReportLayout, EqualDescriptionsKeepTheirClsidOrder) {
    // The three texts differ in case alone and so compare equal. The table iterates as kA, kB, kC
    // whatever the order of this initializer, and the sort must leave ties in that order.
    const InstalledHandlerTable installed = {{kC, L"Same"}, {kA, L"SAME"}, {kB, L"same"}};
    const auto lines = InstalledHandlerLines(installed);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], L"   SAME   " + kA);
    EXPECT_EQ(lines[1], L"   same   " + kB);
    EXPECT_EQ(lines[2], L"   Same   " + kC);
}

TEST(ReportLayout, AssignmentLinesArePaddedToOneColumnAndDescribedOnlyByAnExactMatch) {
    const std::wstring lowerA = L"{a0000000-0000-0000-0000-00000000000a}";
    const InstalledHandlerTable installed = {{kA, L"Alpha handler"}, {kB, L""}};
    const ExtensionAssignmentTable assignments = {
        {L".a", kA},       // installed with a description
        {L".bb", kB},      // installed, empty description
        {L".longer", kC},  // assigned but not installed
        {L".tar.gz", kA},
    };
    // Widest: ".longer" (7) + 38 + 2 = 47, so the column is 50.
    const auto lines = ExtensionAssignmentLines(assignments, installed);
    // The line for ".a" is 1 + 2 + 1 + 38 = 42 characters and gets 8 blanks to reach 50. Lines
    // without a description keep their padding as trailing blanks and drop the " ; " part, whether
    // the description is empty or the handler is not installed.
    const std::vector<std::wstring> expected = {
        L";.a=" + kA + Spaces(8) + L" ; Alpha handler",
        L";.bb=" + kB + Spaces(7),
        L";.longer=" + kC + Spaces(3),
        L";.tar.gz=" + kA + Spaces(3) + L" ; Alpha handler",
    };
    EXPECT_EQ(lines, expected);

    // The match is exact: a CLSID text in other letters is not described.
    const ExtensionAssignmentTable lowerAssigned = {{L".x", lowerA}};
    EXPECT_EQ(ExtensionAssignmentLines(lowerAssigned, installed),
              std::vector<std::wstring>{L";.x=" + lowerA + Spaces(3)});
}

TEST(ReportLayout, TablesOrderByUtf16CodeUnits) {
    // Keys are case-sensitive: ".B" and ".b" stay two entries, and the capital (0x42) comes before
    // ".a" (0x61).
    ExtensionAssignmentTable table = {{L".b", kA}, {L".B", kA}, {L".a", kA}, {L".\uFF41", kA}, {L".\U0001F600", kA}};
    std::vector<std::wstring> keys;
    for (const auto& entry : table) keys.push_back(entry.first);
    // A supplementary character is a surrogate pair (0xD83D...), below 0xFF41.
    const std::vector<std::wstring> expected = {L".B", L".a", L".b", L".\U0001F600", L".\uFF41"};
    EXPECT_EQ(keys, expected);
    // By code point U+1F600 would be the greater one; by code units its first surrogate 0xD83D is
    // below 0xFFFF.
    EXPECT_LT(CompareUtf16(L"\U0001F600", L"\uFFFF"), 0);
    EXPECT_EQ(CompareUtf16(L"abc", L"abc"), 0);
    EXPECT_GT(CompareUtf16(L"abcd", L"abc"), 0);
}

TEST(ReportLayout, WidthsCountUtf16CodeUnits) {
    EXPECT_EQ(Utf16Length(L"\U0001F600x"), 3u);
    EXPECT_EQ(Utf16Length(L"\u00E9t\u00E9"), 3u);
    // A description with a supplementary character is two units wider.
    const InstalledHandlerTable installed = {{kA, L"\U0001F600"}, {kB, L"abc"}};
    const auto lines = InstalledHandlerLines(installed);
    ASSERT_EQ(lines.size(), 2u);
    // Folded, "abc" sorts before the surrogate pair.
    EXPECT_EQ(lines[0], L"   abc" + Spaces(3) + kB);
    // The column is 3 + 3 + 3 = 9, set by "abc". The pair counts as 2, so 4 blanks follow it;
    // counted as one character it would get 5.
    EXPECT_EQ(lines[1], L"   \U0001F600" + Spaces(4) + kA);
}

TEST(ReportLayout, CaseHelpers) {
    EXPECT_EQ(ToUpperText(L"{abcdef12-x}"), L"{ABCDEF12-X}");
    // Without folding this would turn round, since "a" (0x61) is greater than "B" (0x42).
    EXPECT_LT(CompareIgnoreCase(L"alpha", L"BRAVO"), 0);
    EXPECT_EQ(CompareIgnoreCase(L"MiXeD", L"mixed"), 0);
    EXPECT_GT(CompareIgnoreCase(L"b", L"A"), 0);
}
