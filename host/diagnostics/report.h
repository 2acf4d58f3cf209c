// The report of installed preview handlers and per-extension assignments,
// written at every host start when ReportPath is set.
#pragma once

// Host subsystems see only the base and themselves; the load orchestration
// does the hand-overs between them.
#if defined(FOLVANE_HOST_SUBSYSTEM) && !defined(FOLVANE_HOST_DIAGNOSTICS)
#error "host/diagnostics is not visible from another host subsystem"
#endif

#include <windows.h>

#include "host/diagnostics/report_layout.h"

namespace folvane {

// Thread routine: below-normal priority, writes the report, returns 0. Does
// not initialise COM.
DWORD WINAPI AvailableHandlersThread(void* parameter);

// Writes the report at Config().reportPath through a ".tmp" file moved over
// it; does nothing when the path is empty. Every outcome goes to the log.
void WriteAvailableHandlersReport();

// Starts AvailableHandlersThread and closes its handle at once, only when
// ReportPath is set; true when a thread was started. Nobody waits for it.
bool StartAvailableHandlersReport();

// HKLM\...\PreviewHandlers: CLSID text (upper case) -> description. Empty when
// the key cannot be opened.
InstalledHandlerTable ListInstalledHandlers();

// Every HKCR subkey beginning with "." that resolves to a class (logging each
// resolution): lower-case key -> upper-case CLSID text.
ExtensionAssignmentTable ListExtensionAssignments();

// The report's bytes: byte-order mark, then every line in UTF-8 with CR LF.
std::string EncodeReportUtf8(const std::vector<std::wstring>& lines);

}  // namespace folvane
