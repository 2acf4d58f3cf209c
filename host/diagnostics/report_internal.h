// The report's parts, reached directly by its tests and benchmark.
#pragma once

// Host subsystems see only the base and themselves; the load orchestration
// does the hand-overs between them.
#if defined(FOLVANE_HOST_SUBSYSTEM) && !defined(FOLVANE_HOST_DIAGNOSTICS)
#error "host/diagnostics is not visible from another host subsystem"
#endif

#include <string>
#include <vector>

#include "host/diagnostics/report_layout.h"

namespace folvane {

// HKLM\...\PreviewHandlers: CLSID text (upper case) -> description. Empty when
// the key cannot be opened.
InstalledHandlerTable ListInstalledHandlers();

// Every HKCR subkey beginning with "." that resolves to a class (logging each
// resolution): lower-case key -> upper-case CLSID text.
ExtensionAssignmentTable ListExtensionAssignments();

// The report's bytes: byte-order mark, then every line in UTF-8 with CR LF.
std::string EncodeReportUtf8(const std::vector<std::wstring>& lines);

}  // namespace folvane
