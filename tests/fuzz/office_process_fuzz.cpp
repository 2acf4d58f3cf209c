// libFuzzer entry for what full mode reads from other programs to tell its
// own Office process and window apart: a class's registered local-server
// command line (a registry value) and window captions. Three texts split at
// UTF-16 NUL characters: the command line, a caption, a document's name.
#include <algorithm>

#include "fuzz_check.h"
#include "host/full/office_process_rules.h"
#include "shared/text_format.h"

using namespace folvane;

namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

void CheckServerImage(const std::wstring& commandLine) {
    const std::wstring image = ServerImageName(commandLine);
    // A file name out of the line, never a folder of it.
    FUZZ_CHECK(image.find_first_of(L"\\/") == std::wstring::npos);
    FUZZ_CHECK(commandLine.find(image) != std::wstring::npos);
    if (image.empty() || image.find(L'"') != std::wstring::npos) return;
    // The same program registered with its folder, quoted, with arguments.
    FUZZ_CHECK(ServerImageName(L"  \"C:\\Program Files\\Office\\" + image + L"\" /Automation") == image);
    // A bare name without blanks reads as itself.
    if (image.find_first_of(L" \t") == std::wstring::npos) FUZZ_CHECK(ServerImageName(image) == image);
}

void CheckCaption(const std::wstring& caption, const std::wstring& fileName) {
    if (fileName.empty()) {
        FUZZ_CHECK(!CaptionNamesDocument(caption, fileName));
        return;
    }
    FUZZ_CHECK(CaptionNamesDocument(fileName, fileName));
    FUZZ_CHECK(CaptionNamesDocument(fileName + L" - Word", fileName));
    FUZZ_CHECK(CaptionNamesDocument(L"Microsoft Excel - " + fileName, fileName));
    if (!CaptionNamesDocument(caption, fileName)) return;
    // A caption that names the document holds its name, or the name without
    // its extension, whatever the letter case.
    const std::size_t dot = fileName.find_last_of(L'.');
    const std::wstring stem = dot == std::wstring::npos || dot == 0 ? fileName : fileName.substr(0, dot);
    FUZZ_CHECK(ToLowerText(caption).find(ToLowerText(stem)) != std::wstring::npos);
    // A longer name that merely ends in this one is another document.
    if (std::none_of(fileName.begin(), fileName.end(), IsBlank))
        FUZZ_CHECK(!CaptionNamesDocument(L"data" + fileName + L" [Compatibility Mode]", fileName));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::wstring> fields = fuzz::SplitText(fuzz::TextOf(data, size), L'\0');
    fields.resize(std::max<std::size_t>(fields.size(), 3));
    CheckServerImage(fields[0]);
    CheckCaption(fields[1], fields[2]);
    return 0;
}
