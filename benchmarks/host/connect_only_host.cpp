// The least a host can do before the plug-in's ListLoadW returns: open the
// pipe. Stays until the plug-in closes its end, so the launch is measured
// without anything the real host does before or after connecting.
#include <windows.h>

#include <string>

#include "shared/win/handles.h"

int wmain(int argc, wchar_t** argv) {
    std::wstring pipeName;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::wstring(argv[i]) == L"--pipe") pipeName = argv[i + 1];
    folvane::UniqueFile pipe(::CreateFileW(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                           0, nullptr));
    if (!pipe) return 3;
    char buffer[4096];
    DWORD got = 0;
    // Every read ends with the channel; replies are not needed.
    while (::ReadFile(pipe.get(), buffer, sizeof buffer, &got, nullptr) || ::GetLastError() == ERROR_MORE_DATA) {
    }
    return 0;
}
