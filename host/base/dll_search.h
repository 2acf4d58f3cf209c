// Where the host looks for DLLs that are loaded by name at run time.
#pragma once

namespace folvane {

// Only the system directory and the host's own directory from now on: a DLL
// planted in the current directory (the folder being browsed, when a host is
// started there) or on PATH is never loaded. Logged when it fails.
void RestrictDllSearch();

}  // namespace folvane
