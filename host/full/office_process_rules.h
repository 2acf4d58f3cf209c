// Which Office process and which of its windows belong to the host: the rules
// on names and process lists, without the Windows calls that gather them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace folvane {

// The file name of the program a class's registered local-server command
// line starts ("WINWORD.EXE" for `"C:\…\WINWORD.EXE" /Automation`, also
// when the path is not quoted and holds blanks); empty when there is none.
std::wstring ServerImageName(std::wstring_view commandLine);

// True when `caption` is the title of the window that shows the document
// `fileName`: the name (or the name without its extension, as Office writes
// it when extensions are hidden) as the whole title, at its start followed by
// " - ", " [" or " (", or at its end after " - ". Letter case does not count.
// "data.docx - Word" does not name "a.docx".
bool CaptionNamesDocument(std::wstring_view caption, std::wstring_view fileName);

struct RunningProcess {
    unsigned long id = 0;
    std::wstring image;  // file name of its program
};

// The server processes that an activation started: those running after it
// whose program is `image` and whose id did not run before it.
struct StartedServers {
    std::size_t count = 0;
    unsigned long id = 0;  // the only one when count == 1, else 0
};
StartedServers FindStartedServers(const std::vector<unsigned long>& before, const std::vector<RunningProcess>& after,
                                  std::wstring_view image);

}  // namespace folvane
