// Plays a host started in the folder being browsed, which holds planted DLLs:
//
//   folvane_dll_search_probe.exe FOLDER
//
// makes FOLDER the current directory, loads folvane_planted_a.dll from it by
// name (the plant works), restricts the DLL search as the host does, then
// asks for folvane_planted_b.dll the same way and for a system DLL. Exit code:
// 0 as the host needs it; bit 1: the plant did not load before, bit 2: it
// loaded after, bit 4: the system DLL did not load after, 8: bad arguments.
#include <windows.h>

#include "host/base/dll_search.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 2 || !::SetCurrentDirectoryW(argv[1])) return 8;
    int result = 0;
    if (!::LoadLibraryW(L"folvane_planted_a.dll")) result |= 1;
    folvane::RestrictDllSearch();
    if (::LoadLibraryW(L"folvane_planted_b.dll")) result |= 2;
    if (!::LoadLibraryW(L"version.dll")) result |= 4;
    return result;
}
