// libFuzzer entry for the handlers report: random registry facts in (CLSIDs,
// descriptions, extensions of any text and length), the report's text out.
#include "fuzz_check.h"
#include "host/diagnostics/report_layout.h"

using namespace folvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Line pairs: a name and its value. A name beginning with "." is an
    // extension assignment, anything else an installed handler.
    const std::vector<std::wstring> fields = fuzz::SplitText(fuzz::TextOf(data, size), L'\n');
    InstalledHandlerTable installed;
    ExtensionAssignmentTable assignments;
    for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
        if (!fields[i].empty() && fields[i].front() == L'.')
            assignments[fields[i]] = ToUpperText(fields[i + 1]);
        else
            installed[ToUpperText(fields[i])] = fields[i + 1];
    }

    const std::wstring header = FormatReportHeader(2026, 12, 17, 4, 5, 6);
    FUZZ_CHECK(header.size() < kReportHeaderCapacity);
    const std::vector<std::wstring> lines = ReportLines(header, installed, assignments);
    FUZZ_CHECK(lines.size() >= installed.size() + assignments.size());

    // Every CLSID stands in one column, unless a description is longer than the cap.
    std::size_t longest = 0;
    for (const auto& [clsid, description] : installed) longest = std::max(longest, Utf16Length(description));
    const std::size_t column = std::min(longest, kReportDescriptionCap) + 6;
    const std::vector<std::wstring> handlerLines = InstalledHandlerLines(installed);
    FUZZ_CHECK(handlerLines.size() == installed.size());
    for (const std::wstring& line : handlerLines) FUZZ_CHECK(Utf16Length(line) >= column);

    const std::vector<std::wstring> assignmentLines = ExtensionAssignmentLines(assignments, installed);
    FUZZ_CHECK(assignmentLines.size() == assignments.size());
    for (const std::wstring& line : assignmentLines) FUZZ_CHECK(!line.empty() && line.front() == L';');

    std::size_t total = 0;
    for (const std::wstring& line : lines) total += line.size() + 2;
    FUZZ_CHECK(JoinReportLines(lines).size() == total);
    return 0;
}
