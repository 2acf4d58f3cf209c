// Which process and which window full mode may take: the rules on their own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/full/office_process_rules.h"

using namespace folvane;

// The table pins how the program is cut out of a command line. A quoted path runs to its closing
// quote, or to the end if there is none. An unquoted path may hold spaces, so the EXCEL.EXE line
// must not stop at "C:\Program", and ".exe" inside a folder name, as in odd.exe.dir, must not end
// it either. Without any ".exe" the name ends at the space before the arguments. Blank input gives
// an empty name.
TEST(ServerImageName, FileNameOfTheProgramTheCommandLineStarts) {
    struct Case {
        const wchar_t* line;
        const wchar_t* image;
    } cases[] = {
        {LR"("C:\Program Files\Microsoft Office\root\Office16\WINWORD.EXE" /Automation)", L"WINWORD.EXE"},
        {LR"(C:\Program Files\Microsoft Office\root\Office16\EXCEL.EXE /automation)", L"EXCEL.EXE"},
        {LR"(C:\Program Files (x86)\Office\POWERPNT.EXE)", L"POWERPNT.EXE"},
        {LR"(  "C:\x\folvane_office_standin.exe" word)", L"folvane_office_standin.exe"},
        {LR"(C:\odd.exe.dir\server.exe -Embedding)", L"server.exe"},
        {LR"(C:/forward/slashes.exe)", L"slashes.exe"},
        {LR"(server.exe)", L"server.exe"},
        {LR"(C:\NoExtension\server /x)", L"server"},
        {LR"("C:\unterminated\quote.exe)", L"quote.exe"},
        {LR"("")", L""},
        {L"", L""},
        {L"   ", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ServerImageName(c.line), c.image) << testing::PrintToString(std::wstring(c.line));
}

// The whole title must match, ignoring case, with or without the extension: "data.docx" is refused
// for a.docx although it ends in the same letters, and so is "a.docx.bak", which begins with them.
// The title may stand before or after the program's name. An empty file name or a bare extension
// matches nothing.
TEST(CaptionNamesDocument, TheDocumentsOwnTitleNotASubstring) {
    struct Case {
        const wchar_t* caption;
        const wchar_t* file;
        bool names;
    } cases[] = {
        {L"a.docx - Word", L"a.docx", true},
        {L"a - Word", L"a.docx", true},  // extensions hidden
        {L"A.DOCX - Word", L"a.docx", true},
        {L"a.docx [Read-Only] - Word", L"a.docx", true},
        {L"a.docx (Protected View) - Word", L"a.docx", true},
        {L"a.docx", L"a.docx", true},
        {L"Microsoft Excel - budget.xlsx", L"budget.xlsx", true},
        {L"data.docx - Word", L"a.docx", false},
        {L"data - Word", L"a.docx", false},
        {L"a.docx.bak - Word", L"a.docx", false},
        {L"a.docxx - Word", L"a.docx", false},
        {L"Word", L"a.docx", false},
        {L"", L"a.docx", false},
        {L"a.docx - Word", L"", false},
        {L" - Word", L".docx", false},  // no name before the extension
    };
    for (const auto& c : cases)
        EXPECT_EQ(CaptionNamesDocument(c.caption, c.file), c.names)
            << testing::PrintToString(std::wstring(c.caption)) << " / " << testing::PrintToString(std::wstring(c.file));
}

TEST(FindStartedServers, OnlyNewProcessesOfTheServersProgram) {
    // In the first case 100 was already running and 310 is another program, which leaves 300,
    // matched although its letter case differs.
    const std::vector<unsigned long> before = {4, 100, 200};
    struct Case {
        const char* name;
        std::vector<RunningProcess> after;
        const wchar_t* image;
        std::size_t count;
        // Stays 0 unless exactly one process qualifies: two new ones give count 2 and id 0, so
        // neither is picked by chance.
        unsigned long id;
    } cases[] = {
        {"one new", {{100, L"WINWORD.EXE"}, {300, L"winword.exe"}, {310, L"other.exe"}}, L"WINWORD.EXE", 1, 300},
        {"the user's one only", {{100, L"WINWORD.EXE"}, {200, L"x.exe"}}, L"WINWORD.EXE", 0, 0},
        {"two new", {{300, L"WINWORD.EXE"}, {301, L"WINWORD.EXE"}}, L"WINWORD.EXE", 2, 0},
        {"another program new", {{300, L"EXCEL.EXE"}}, L"WINWORD.EXE", 0, 0},
        {"no image known", {{300, L"WINWORD.EXE"}}, L"", 0, 0},
        {"nothing runs", {}, L"WINWORD.EXE", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const StartedServers found = FindStartedServers(before, c.after, c.image);
        EXPECT_EQ(found.count, c.count);
        EXPECT_EQ(found.id, c.id);
    }
}
