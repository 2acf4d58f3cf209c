// The least a host can do before the plug-in's ListLoadW returns: open the
// pipe. Stays until the plug-in closes its end, so the launch is measured
// without anything the real host does before or after connecting.
//
// Built four ways, to split the real host's extra time: as it stands; with
// FOLVANE_COM_FIRST, initialising COM before the pipe as the host must (the
// least the real host can do); with FOLVANE_HOST_IMPORTS, loading every
// system DLL the host links at start; and with both.
#include <windows.h>

#if defined(FOLVANE_HOST_IMPORTS) || defined(FOLVANE_COM_FIRST)
#include <objbase.h>
#endif
#if defined(FOLVANE_HOST_IMPORTS)
#include <oleauto.h>
#include <shlobj.h>
#include <shlwapi.h>
#endif

#include <string>

#include "shared/win/handles.h"

#if defined(FOLVANE_HOST_IMPORTS)
// One function of each DLL the host imports makes the loader map them all.
extern const void* const g_hostImports[];
const void* const g_hostImports[] = {reinterpret_cast<const void*>(&::CreateWindowExW),
                                     reinterpret_cast<const void*>(&::CreateSolidBrush),
                                     reinterpret_cast<const void*>(&::CoTaskMemFree),
                                     reinterpret_cast<const void*>(&::SysFreeString),
                                     reinterpret_cast<const void*>(&::SHGetFolderPathW),
                                     reinterpret_cast<const void*>(&::PathFileExistsW),
                                     reinterpret_cast<const void*>(&::RegCloseKey)};
#endif

int wmain(int argc, wchar_t** argv) {
#if defined(FOLVANE_COM_FIRST)
    // The same calls as the host makes before its pipe.
    if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) return 1;
    ::CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE,
                           nullptr, EOAC_NONE, nullptr);
#endif
    std::wstring pipeName;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::wstring(argv[i]) == L"--pipe") pipeName = argv[i + 1];
    folvane::UniqueFile pipe(
        ::CreateFileW(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!pipe) return 3;
    char buffer[4096];
    DWORD got = 0;
    // Every read ends with the channel; replies are not needed.
    while (::ReadFile(pipe.get(), buffer, sizeof buffer, &got, nullptr) || ::GetLastError() == ERROR_MORE_DATA) {
    }
    return 0;
}
