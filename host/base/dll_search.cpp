/*
 * Narrows the process-wide default DLL search, which applies to later loads that pass no search
 * flags of their own.
 */
#include "host/base/dll_search.h"

#include <windows.h>

#include "host/base/log.h"

namespace folvane {

void RestrictDllSearch() {
    ::SetDllDirectoryW(L"");
    if (!::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_APPLICATION_DIR))
        HostLog(L"wmain: SetDefaultDllDirectories failed err=%lu", ::GetLastError());
}

}  // namespace folvane
