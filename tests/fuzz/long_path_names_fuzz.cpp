// libFuzzer entry for the names of long-path aliases: which paths get one,
// the temporary folder read from TEMP, and the sweep's reading of junction
// names it finds there (a foreign name must never be taken for ours).
#include "fuzz_check.h"
#include "host/files/long_path_rules.h"

using namespace folvane;

namespace {

std::uint32_t Number32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size && i < 4; ++i) value |= static_cast<std::uint32_t>(data[i]) << (8 * i);
    return value;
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
