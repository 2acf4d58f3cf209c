// The least a host can do before the plug-in's ListLoadW returns: open the
// pipe. Stays until the plug-in closes its end, so the launch is measured
// without anything the real host does before or after connecting.
//
// Built three ways, to split the real host's extra time: as it stands; with
// FOLVANE_HOST_IMPORTS, loading the same system DLLs as the host at start;
// and with FOLVANE_COM_FIRST as well, initialising COM before the pipe as
// the host must.
#include <windows.h>

#if defined(FOLVANE_HOST_IMPORTS)
#include <objbase.h>
#include <oleauto.h>
#include <shlobj.h>
#include <shlwapi.h>
#endif

#include <string>

#include "shared/win/handles.h"

#if defined(FOLVANE_HOST_IMPORTS)
// One function of each DLL the host imports makes the loader map them all.
extern const void* const g_hostImports[];
const void* const g_hostImports[] = {
    reinterpret_cast<const void*>(&::CreateWindowExW),    reinterpret_cast<const void*>(&::CreateSolidBrush),
    reinterpret_cast<const void*>(&::CoTaskMemFree),      reinterpret_cast<const void*>(&::SysFreeString),
    reinterpret_cast<const void*>(&::SHGetFolderPathW),   reinterpret_cast<const void*>(&::PathFileExistsW),
    reinterpret_cast<const void*>(&::RegCloseKey)};
#endif

int wmain(int argc, wchar_t** argv) {
#if defined(FOLVANE_COM_FIRST)
    if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
#endif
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
