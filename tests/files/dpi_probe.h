// Shows the fallback panel for a file in a window of its own, in a process
// that is aware of the monitor's dpi, and writes what came out.
#pragma once

#include <string>

namespace folvane::test {

// Writes "dpi=N font=H button=L,T,W,H client=W,H" to `resultPath`; 0 on success.
int RunDpiProbe(const std::wstring& filePath, const std::wstring& resultPath);

}  // namespace folvane::test
