// The host's diagnostic log: one UTF-16LE line per event, on exactly when
// LogPath is set.
#pragma once

#include <windows.h>

#include <string>

namespace folvane {

// Turns logging on; first step of the host.
void LogStartup();
// Closes the log file; lines logged afterwards, by any thread, are dropped.
// Last step of the host, on every path out of wmain.
void LogShutdown();

// printf-style, "%ls" for wide strings. Never fails visibly; callable from any
// thread at any time (it writes between LogStartup and LogShutdown), also
// while the process exits. Each line is one write.
void HostLog(const wchar_t* format, ...);

// Logs one step of a load and its result as "  <step> -> 0x<hr>" and hands
// the result on.
HRESULT LogStep(const wchar_t* step, HRESULT hr);

// Creates every missing directory above the file named by `path`.
void EnsureParentDirectory(const std::wstring& path);

}  // namespace folvane
