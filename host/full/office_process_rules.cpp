/*
 * Decides from names and lists alone, without asking the system. ServerImageName reduces a
 * registered command line to the file name that FindStartedServers then looks for among the
 * processes that are new since the activation. CaptionNamesDocument separately matches window
 * titles with a document's name. Names are compared without regard to letter case.
 */
#include "host/full/office_process_rules.h"

#include <algorithm>

#include "shared/text_format.h"

namespace folvane {

namespace {

std::wstring_view FileNameOf(std::wstring_view path) {
    const std::size_t sep = path.find_last_of(L"\\/");
    return sep == std::wstring_view::npos ? path : path.substr(sep + 1);
}

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Where an unquoted program path ends: after the first ".exe" that a blank
// or the end follows, else at the first blank.
std::size_t UnquotedProgramEnd(std::wstring_view line) {
    // Offsets found in the lowered copy are used on `line`, so lowering must keep the length.
    const std::wstring lower = ToLowerText(line);
    // An ".exe" inside a longer name is passed over: in `C:\a.exec\b.exe -x` the first is followed
    // by "c", so the path ends after the second.
    for (std::size_t at = lower.find(L".exe"); at != std::wstring::npos; at = lower.find(L".exe", at + 1)) {
        const std::size_t end = at + 4;
        if (end == lower.size() || IsBlank(lower[end])) return end;
    }
    std::size_t end = 0;
    while (end < line.size() && !IsBlank(line[end])) ++end;
    return end;
}

bool StartsWithIgnoreCase(std::wstring_view text, std::wstring_view prefix) {
    return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

bool EndsWithIgnoreCase(std::wstring_view text, std::wstring_view suffix) {
    // The size test must come first: the unsigned subtraction would wrap for a text shorter than
    // the suffix.
    return text.size() >= suffix.size() && EqualsIgnoreCase(text.substr(text.size() - suffix.size()), suffix);
}

bool TitleNames(std::wstring_view caption, std::wstring_view name) {
    // An empty name would otherwise match an empty caption or one ending in " - ".
    if (name.empty()) return false;
    if (EqualsIgnoreCase(caption, name)) return true;
    if (StartsWithIgnoreCase(caption, name)) {
        const std::wstring_view rest = caption.substr(name.size());
        for (std::wstring_view separator : {L" - ", L" [", L" ("})
            if (rest.substr(0, separator.size()) == separator) return true;
    }
    return EndsWithIgnoreCase(caption, std::wstring(L" - ") + std::wstring(name));
}

}  // namespace

std::wstring ServerImageName(std::wstring_view commandLine) {
    std::size_t start = 0;
    while (start < commandLine.size() && IsBlank(commandLine[start])) ++start;
    std::wstring_view line = commandLine.substr(start);
    std::wstring_view program;
    if (!line.empty() && line.front() == L'"') {
        line.remove_prefix(1);
        // With no closing quote, the rest of the line is taken as the program.
        program = line.substr(0, line.find(L'"'));
    } else {
        program = line.substr(0, UnquotedProgramEnd(line));
    }
    return std::wstring(FileNameOf(program));
}

bool CaptionNamesDocument(std::wstring_view caption, std::wstring_view fileName) {
    if (TitleNames(caption, fileName)) return true;
    const std::size_t dot = fileName.find_last_of(L'.');
    // A leading dot leaves no name to look for, so ".docx" is tried only whole; "report.v2.docx"
    // is also tried as "report.v2".
    return dot != std::wstring_view::npos && dot > 0 && TitleNames(caption, fileName.substr(0, dot));
}

StartedServers FindStartedServers(const std::vector<unsigned long>& before, const std::vector<RunningProcess>& after,
                                  std::wstring_view image) {
    StartedServers found;
    // Without a known program no process can be attributed, so the count stays 0.
    if (image.empty()) return found;
    for (const RunningProcess& process : after) {
        if (!EqualsIgnoreCase(process.image, image)) continue;
        if (std::find(before.begin(), before.end(), process.id) != before.end()) continue;
        ++found.count;
        found.id = process.id;
    }
    // With several matches `id` holds just the last one. If 812 ran before and 812 and 1300 run
    // now, the result is 1300; a further 1440 makes the count 2 and the id 0.
    if (found.count != 1) found.id = 0;
    return found;
}

}  // namespace folvane
