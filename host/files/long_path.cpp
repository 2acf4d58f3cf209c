// Placeholder until long-path aliases land: paths are used as they are.
#include "host/files/long_path.h"

#include <windows.h>

#include "host/session.h"

namespace folvane {

std::wstring MakeLongPathAlias(const std::wstring& path) { return path; }
bool CreateJunction(const std::wstring&, const std::wstring&) { return false; }
void TryRemoveJunction(const std::wstring& junction) {
    if (!::RemoveDirectoryW(junction.c_str())) Session().staleJunctions.push_back(junction);
}
void RetryStaleJunctions() {}
void StartupSweep() {}

}  // namespace folvane
