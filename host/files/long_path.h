// Long paths opened through a temporary directory junction.
#pragma once

#include <string>

namespace folvane {

// The alias when a junction was made (then stored in currentJunction), else
// the path itself.
std::wstring MakeLongPathAlias(const std::wstring& path);
// The file as it was asked for when `path` is the current load's alias (the
// mark and other facts of a file are read from the file itself), else `path`.
std::wstring RealPathOfAlias(const std::wstring& path);
bool CreateJunction(const std::wstring& junction, const std::wstring& target);
void TryRemoveJunction(const std::wstring& junction);
void RetryStaleJunctions();
void StartupSweep();

}  // namespace folvane
