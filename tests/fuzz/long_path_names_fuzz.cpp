// libFuzzer entry for the names of long-path aliases: which paths get one,
// the temporary folder read from TEMP, and the sweep's reading of junction
// names it finds there (a foreign name must never be taken for ours); and the
// extended-length forms a LOAD path is read through (its download mark, its
// attributes for the panel).
#include "fuzz_check.h"
#include "host/files/fallback_text.h"
#include "host/files/long_path_rules.h"

using namespace folvane;

namespace {

std::uint32_t Number32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size && i < 4; ++i) value |= static_cast<std::uint32_t>(data[i]) << (8 * i);
    return value;
}

bool StartsWith(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }

bool IsDriveAbsolute(const std::wstring& path) {
    const wchar_t letter = path.empty() ? L'\0' : path[0];
    return path.size() >= 3 && ((letter >= L'A' && letter <= L'Z') || (letter >= L'a' && letter <= L'z')) &&
           path[1] == L':' && path[2] == L'\\';
}

// A form is the path itself, the path behind "\\?\" or a UNC path's server
// behind "\\?\UNC\"; asked again, it stays as it is.
void CheckExtendedForm(const std::wstring& path, const std::wstring& form, std::wstring (*again)(std::wstring_view)) {
    FUZZ_CHECK(form == path || form == L"\\\\?\\" + path ||
               (StartsWith(path, L"\\\\") && form == L"\\\\?\\UNC\\" + path.substr(2)));
    FUZZ_CHECK(again(form) == form);
    if (StartsWith(path, L"\\\\?\\") || StartsWith(path, L"\\\\.\\")) FUZZ_CHECK(form == path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring text = fuzz::TextOf(data, size);

    std::wstring directory, fileName;
    if (SplitForAlias(text, &directory, &fileName)) {
        FUZZ_CHECK(text.size() > kLongPathLimit);
        FUZZ_CHECK(directory + L'\\' + fileName == text);
        FUZZ_CHECK(fileName.find(L'\\') == std::wstring::npos);
    } else {
        FUZZ_CHECK(text.size() <= kLongPathLimit || text.find(L'\\') == std::wstring::npos);
    }

    std::wstring folder;
    if (NormaliseTempFolder(text, &folder)) {
        FUZZ_CHECK(!folder.empty());
        FUZZ_CHECK(folder == text || folder + L'\\' == text);
        // Our own junction's name is read back as ours, with our process id.
        const std::uint32_t pid = Number32(data, size);
        const std::wstring junction = JunctionName(folder, pid, size, static_cast<unsigned long>(size));
        const std::wstring leaf = junction.substr(junction.rfind(L'\\') + 1);
        std::uint32_t owner = 0;
        FUZZ_CHECK(JunctionOwnerPid(leaf, &owner) == (pid != 0));
        FUZZ_CHECK(pid == 0 || owner == pid);
    }

    const std::wstring form = ExtendedLengthForm(text);
    CheckExtendedForm(text, form, ExtendedLengthForm);
    // Only a full path is put into the form: a relative one would name another file.
    if (form != text) FUZZ_CHECK(IsDriveAbsolute(text) || StartsWith(text, L"\\\\"));
    const std::wstring longForm = ToExtendedLengthPath(text);
    CheckExtendedForm(text, longForm, ToExtendedLengthPath);
    if (text.size() <= 247) FUZZ_CHECK(longForm == text);
    // A long full path is read in the same form for its mark as for its attributes.
    if (text.size() > 247 && (IsDriveAbsolute(text) || StartsWith(text, L"\\\\"))) FUZZ_CHECK(longForm == form);

    std::uint32_t owner = 0;
    if (JunctionOwnerPid(text, &owner)) {
        FUZZ_CHECK(owner != 0);
        FUZZ_CHECK(text.substr(0, 5) == L"FOLV_");
        const std::wstring digits = std::to_wstring(owner);
        // Leading zeros are the only other spelling of the same number.
        std::size_t i = 5;
        while (i < text.size() && text[i] == L'0') ++i;
        FUZZ_CHECK(text.compare(i, digits.size(), digits) == 0);
        FUZZ_CHECK(text[i + digits.size()] == L'_');
    }
    return 0;
}
