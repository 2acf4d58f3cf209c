/*
 * Turns the two handler tables into the lines of the report, without touching the registry or any
 * file. ReportLines puts the header, the installed handlers and the extension assignments in
 * order, and calls the two section builders for the tables. Sorting and column widths both count
 * UTF-16 units, so the layout does not depend on the size of wchar_t.
 */
#include "host/diagnostics/report_layout.h"

#include <algorithm>
#include <cwctype>
#include <type_traits>
#include <utility>

#include "shared/text_format.h"

namespace folvane {

namespace {

using WideUnit = std::make_unsigned_t<wchar_t>;

// Walks a text as UTF-16 code units. Where wchar_t holds whole code points,
// a supplementary character yields its surrogate pair, so that sorting and
// widths agree with the Windows build.
class Utf16Units {
public:
    explicit Utf16Units(std::wstring_view text) : text_(text) {}
    // Gives the next unit, or false at the end. A supplementary character takes two calls: the
    // first returns the high surrogate and keeps the low one in `trail_`.
    bool Next(unsigned long* unit) {
        if (trail_ != 0) {
            *unit = trail_;
            // Zero can mean "nothing pending" because a low surrogate is at least 0xDC00.
            trail_ = 0;
            return true;
        }
        if (index_ >= text_.size()) return false;
        // Going through the unsigned type keeps a signed wchar_t from being sign-extended into a
        // huge value.
        unsigned long c = static_cast<WideUnit>(text_[index_++]);
        // U+1F600, for example, leaves 0xF600 after the subtraction and yields 0xD83D, then
        // 0xDE00. Where wchar_t has 16 bits this branch is not taken and stored surrogates pass
        // through unchanged.
        if (c > 0xFFFF && c <= 0x10FFFF) {
            c -= 0x10000;
            *unit = 0xD800 + (c >> 10);
            trail_ = 0xDC00 + (c & 0x3FF);
        } else {
            *unit = c;
        }
        return true;
    }

private:
    // Only a view: the text must outlive the walker.
    std::wstring_view text_;
    std::size_t index_ = 0;
    unsigned long trail_ = 0;
};

int CompareUnits(std::wstring_view a, std::wstring_view b) {
    Utf16Units left(a);
    Utf16Units right(b);
    for (;;) {
        unsigned long x = 0;
        unsigned long y = 0;
        const bool hasX = left.Next(&x);
        const bool hasY = right.Next(&y);
        // When one text ends first it sorts first, so "ab" comes before "abc"; both ending
        // together means equal.
        if (!hasX || !hasY) return hasX ? 1 : (hasY ? -1 : 0);
        if (x != y) return x < y ? -1 : 1;
    }
}

void AppendSpacesTo(std::wstring& line, std::size_t width) {
    const std::size_t length = Utf16Length(line);
    // Pads only: a line already at or past `width` stays as it is.
    if (length < width) line.append(width - length, L' ');
}

const std::wstring kRule(64, L'=');

}  // namespace

// Equal texts give false, as an ordered container requires of its comparison.
bool Utf16Less::operator()(std::wstring_view a, std::wstring_view b) const { return CompareUnits(a, b) < 0; }

std::size_t Utf16Length(std::wstring_view text) {
    std::size_t length = text.size();
    if constexpr (sizeof(wchar_t) > 2) {
        for (const wchar_t c : text) {
            const unsigned long value = static_cast<WideUnit>(c);
            // The same range test as in Utf16Units, so a length equals the number of units that
            // class would yield.
            if (value > 0xFFFF && value <= 0x10FFFF) ++length;
        }
    }
    return length;
}

int CompareUtf16(std::wstring_view a, std::wstring_view b) { return CompareUnits(a, b); }

int CompareIgnoreCase(std::wstring_view a, std::wstring_view b) { return CompareUnits(ToLowerText(a), ToLowerText(b)); }

std::wstring ToUpperText(std::wstring_view text) {
    std::wstring result(text);
    // Maps one wchar_t at a time, so the text keeps its length.
    for (wchar_t& c : result) c = static_cast<wchar_t>(std::towupper(static_cast<std::wint_t>(c)));
    return result;
}

std::wstring FormatReportHeader(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                                unsigned second) {
    // The lines end in CR LF because ReportLines splits the header there. Zero padding gives times
    // such as 07:08:09.
    return FormatCapped(kReportHeaderCapacity,
                        L"Folvane \u2014 installed preview handlers and current per-extension assignments\r\n"
                        L"Regenerated automatically every time the plugin host starts.\r\n"
                        L"Last update: %04u-%02u-%02u %02u:%02u:%02u local time.\r\n",
                        year, month, day, hour, minute, second);
}

std::vector<std::wstring> InstalledHandlerLines(const InstalledHandlerTable& installed) {
    std::vector<std::pair<std::wstring, std::wstring>> byDescription;  // (description, CLSID)
    byDescription.reserve(installed.size());
    std::size_t longest = 0;
    for (const auto& [clsid, description] : installed) {
        byDescription.emplace_back(description, clsid);
        // Measured over all descriptions before any line is built, since the column's position
        // depends on the longest.
        longest = std::max(longest, Utf16Length(description));
    }
    // Stable, so equal descriptions keep the table's CLSID order and the
    // report does not change from one start to the next.
    std::stable_sort(byDescription.begin(), byDescription.end(),
                     [](const auto& a, const auto& b) { return CompareIgnoreCase(a.first, b.first) < 0; });
    // Six covers the indent of three and a gap of three: a longest description of 20 puts the
    // CLSID after 26 units. The cap keeps one very long description from pushing the column far to
    // the right.
    const std::size_t width = std::min(longest, kReportDescriptionCap) + 6;

    std::vector<std::wstring> lines;
    lines.reserve(byDescription.size());
    for (const auto& [description, clsid] : byDescription) {
        std::wstring line = L"   " + description;
        AppendSpacesTo(line, width);
        line += clsid;
        lines.push_back(std::move(line));
    }
    return lines;
}

std::vector<std::wstring> ExtensionAssignmentLines(const ExtensionAssignmentTable& assignments,
                                                   const InstalledHandlerTable& installed) {
    std::size_t widest = 0;
    // The 2 stands for the ';' and '=' added to each line below.
    for (const auto& [extension, clsid] : assignments)
        widest = std::max(widest, Utf16Length(extension) + Utf16Length(clsid) + 2);
    // With ".docx" as the longest extension and 38-character CLSIDs, widest is 45 and width 48; a
    // line for ".md" has 43 units and gets five spaces.
    const std::size_t width = widest + 3;

    std::vector<std::wstring> lines;
    lines.reserve(assignments.size());
    for (const auto& [extension, clsid] : assignments) {
        std::wstring line = L";" + extension + L"=" + clsid;
        AppendSpacesTo(line, width);
        // The registry scans store CLSID text in upper case in both tables, so letter case cannot
        // make this lookup miss. A handler that is not installed, or has no description, just gets
        // no trailing note.
        const auto handler = installed.find(clsid);
        if (handler != installed.end() && !handler->second.empty()) line += L" ; " + handler->second;
        lines.push_back(std::move(line));
    }
    return lines;
}

std::vector<std::wstring> ReportLines(std::wstring_view header, const InstalledHandlerTable& installed,
                                      const ExtensionAssignmentTable& assignments) {
    std::vector<std::wstring> lines;
    // The fixed text takes 20 lines, the two "none" notes at most 2 and the standard header 3, so
    // 32 spare places avoid a reallocation.
    lines.reserve(installed.size() + assignments.size() + 32);

    std::size_t start = 0;
    while (start < header.size()) {
        const std::size_t end = header.find(L"\r\n", start);
        if (end == std::wstring_view::npos) {
            // A last piece without CR LF is still kept as a line.
            lines.emplace_back(header.substr(start));
            break;
        }
        lines.emplace_back(header.substr(start, end - start));
        // Skips both characters of the CR LF. A header ending in one adds no empty line, while two
        // in a row inside it do.
        start = end + 2;
    }

    lines.emplace_back();
    lines.push_back(kRule);
    lines.emplace_back(L"1) Installed preview handlers on this machine");
    lines.push_back(kRule);
    lines.emplace_back(L"   Source: HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PreviewHandlers");
    lines.emplace_back(L"   Pick a CLSID below to override an extension's default handler");
    lines.emplace_back(L"   (use the value from the second column inside [PreviewHandlers]).");
    lines.emplace_back();
    if (installed.empty()) {
        lines.emplace_back(L"   (no preview handlers are registered on this machine)");
    } else {
        // The returned vector lives until the loop ends, so its strings can be moved out instead
        // of copied.
        for (std::wstring& line : InstalledHandlerLines(installed)) lines.push_back(std::move(line));
    }

    lines.emplace_back();
    lines.push_back(kRule);
    lines.emplace_back(L"2) Current per-extension assignments (system-wide defaults)");
    lines.push_back(kRule);
    lines.emplace_back(L"   These are the handlers Folvane picks today for each file");
    lines.emplace_back(L"   type that has any preview handler registered, before any of");
    lines.emplace_back(L"   your INI overrides apply.  Each line is preformatted as a");
    lines.emplace_back(L"   commented-out INI entry \u2014 copy any line into");
    lines.emplace_back(L"   [PreviewHandlers] in %APPDATA%\\VORNHAL\\Folvane.ini,");
    lines.emplace_back(L"   remove the leading ';', then change the CLSID to one of the");
    lines.emplace_back(L"   handlers listed in section 1 above.");
    lines.emplace_back();
    if (assignments.empty()) {
        lines.emplace_back(L"   (no extensions have a registered preview handler)");
    } else {
        for (std::wstring& line : ExtensionAssignmentLines(assignments, installed)) lines.push_back(std::move(line));
    }
    return lines;
}

std::wstring JoinReportLines(const std::vector<std::wstring>& lines) {
    std::size_t size = 0;
    // Two more per line for the CR LF, so the text is built in a single allocation.
    for (const std::wstring& line : lines) size += line.size() + 2;
    std::wstring text;
    text.reserve(size);
    for (const std::wstring& line : lines) {
        text += line;
        // The last line gets its CR LF too; no lines at all give an empty text.
        text += L"\r\n";
    }
    return text;
}

// Appends to the full report path, so the temporary file lies in the same directory: "r.txt",
// process 1234 and attempt 0 give "r.txt.1234-0.tmp". The id and the attempt number keep names of
// different processes and tries apart.
std::wstring ReportTemporaryPath(std::wstring_view reportPath, unsigned long processId, unsigned attempt) {
    std::wstring path(reportPath);
    path += L'.';
    path += std::to_wstring(processId);
    path += L'-';
    path += std::to_wstring(attempt);
    path += L".tmp";
    return path;
}

}  // namespace folvane
