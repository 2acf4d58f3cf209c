// libFuzzer entry for the host's arguments: any number of arguments of any
// text, split at UTF-16 NUL characters.
#include <algorithm>
#include <climits>
#include <cwchar>

#include "fuzz_check.h"
#include "shared/channel.h"

using namespace folvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::wstring> args = fuzz::SplitText(fuzz::TextOf(data, size), L'\0');
    const HostArguments parsed = ParseHostArguments(args);
    FUZZ_CHECK(parsed.enough == (args.size() >= 2));

    // The last keyword with a value after it wins; a keyword as the last
    // argument has none.
    std::int64_t window = 0;
    std::wstring pipe;
    for (std::size_t i = 0; parsed.enough && i + 1 < args.size(); ++i) {
        if (args[i] == L"--hwnd") {
            // The number is read as the C library reads it.
            window = std::wcstoll(args[i + 1].c_str(), nullptr, 10);
            FUZZ_CHECK(ParseDecimalInt64(args[i + 1]) == window);
            // The 32-bit reading saturates where the 64-bit one does, at its own bounds.
            FUZZ_CHECK(ParseDecimalInt32(args[i + 1]) == std::clamp<std::int64_t>(window, INT32_MIN, INT32_MAX));
        } else if (args[i] == L"--pipe") {
            pipe = args[i + 1];
        }
    }
    FUZZ_CHECK(parsed.window == window);
    FUZZ_CHECK(parsed.pipeName == pipe);

    // A command line built from what was read names the same window, as the
    // whole token after the program's name (a pipe name holding digits or
    // "--hwnd" cannot stand in for it).
    const std::wstring program = L"\"C:\\FolvaneHost.exe\"";
    const std::wstring line =
        BuildHostCommandLine(L"C:\\FolvaneHost.exe", static_cast<std::uint64_t>(parsed.window), parsed.pipeName);
    const std::wstring token = L" --hwnd " + std::to_wstring(static_cast<std::uint32_t>(parsed.window)) + L" ";
    FUZZ_CHECK(line.compare(0, program.size(), program) == 0);
    FUZZ_CHECK(line.compare(program.size(), token.size(), token) == 0);
    FUZZ_CHECK(line.compare(program.size() + token.size(), 8, L"--pipe \"") == 0);
    return 0;
}
