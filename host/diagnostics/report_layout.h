// The text of the available-handlers report, from its two tables: everything
// that needs no Windows API, so that the column rules are tested everywhere.
// Widths are counted in UTF-16 code units, as the file is composed in UTF-16.
#pragma once

// Host subsystems see only the base and themselves; the load orchestration
// does the hand-overs between them.
#if defined(FOLVANE_HOST_SUBSYSTEM) && !defined(FOLVANE_HOST_DIAGNOSTICS)
#error "host/diagnostics is not visible from another host subsystem"
#endif

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace folvane {

// Orders text by its UTF-16 code units (also where wchar_t is 32 bits wide).
struct Utf16Less {
    using is_transparent = void;
    bool operator()(std::wstring_view a, std::wstring_view b) const;
};

// CLSID text (upper case) -> the handler's description as stored.
using InstalledHandlerTable = std::map<std::wstring, std::wstring, Utf16Less>;
// Extension key (lower case, leading ".") -> CLSID text (upper case).
using ExtensionAssignmentTable = std::map<std::wstring, std::wstring, Utf16Less>;

inline constexpr std::size_t kReportHeaderCapacity = 256;
inline constexpr std::size_t kReportDescriptionCap = 60;

// Number of UTF-16 code units the text takes.
std::size_t Utf16Length(std::wstring_view text);
// Three-way comparison by UTF-16 code units.
int CompareUtf16(std::wstring_view a, std::wstring_view b);
// Three-way comparison after folding every character with towlower.
int CompareIgnoreCase(std::wstring_view a, std::wstring_view b);

// Upper-cases character by character with towupper.
std::wstring ToUpperText(std::wstring_view text);

// The first three lines, each ending in CR LF, cut to 255 characters.
std::wstring FormatReportHeader(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                                unsigned second);

// One line per handler, sorted by description without regard to case, the
// CLSIDs in one column after the longest description (capped at 60).
std::vector<std::wstring> InstalledHandlerLines(const InstalledHandlerTable& installed);

// One line per assignment in table order, each a commented-out INI entry
// padded to one column, with the description of an installed class after it.
std::vector<std::wstring> ExtensionAssignmentLines(const ExtensionAssignmentTable& assignments,
                                                   const InstalledHandlerTable& installed);

// Every line of the report, without line ends; `header` is the text of
// FormatReportHeader, split at its CR LF.
std::vector<std::wstring> ReportLines(std::wstring_view header, const InstalledHandlerTable& installed,
                                      const ExtensionAssignmentTable& assignments);

// The lines joined, each followed by CR LF.
std::wstring JoinReportLines(const std::vector<std::wstring>& lines);

// How many names the report's temporary file is tried under.
inline constexpr unsigned kReportTemporaryAttempts = 8;

// "<report>.<pid>-<attempt>.tmp": the temporary file of one host, beside the
// report so that the final move stays on its volume.
std::wstring ReportTemporaryPath(std::wstring_view reportPath, unsigned long processId, unsigned attempt);

}  // namespace folvane
