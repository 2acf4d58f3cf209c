// The report of installed preview handlers and per-extension assignments.
#pragma once

#include <windows.h>

namespace folvane {

DWORD WINAPI AvailableHandlersThread(void* parameter);
void WriteAvailableHandlersReport();

}  // namespace folvane
