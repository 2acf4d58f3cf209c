// The report's parts, reached directly by its tests and benchmark.
#pragma once

// Host subsystems see only the base and themselves; the load orchestration
// does the hand-overs between them.
#if defined(FOLVANE_HOST_SUBSYSTEM) && !defined(FOLVANE_HOST_DIAGNOSTICS)
#error "host/diagnostics is not visible from another host subsystem"
#endif

#include <atomic>
#include <string>
#include <vector>

#include "host/diagnostics/report_layout.h"

namespace folvane {

// HKLM\...\PreviewHandlers: CLSID text (upper case) -> description. Empty when
// the key cannot be opened. Logs one summary line for the key.
InstalledHandlerTable ListInstalledHandlers();

// Every HKCR subkey beginning with "." that resolves to a class: lower-case
// key -> upper-case CLSID text. Logs one summary line for the root and one
// line per key whose registered handler is no class; a set `stop` ends the
// walk at the next key (the table is then incomplete).
ExtensionAssignmentTable ListExtensionAssignments(const std::atomic<bool>* stop = nullptr);

// The report's bytes: byte-order mark, then every line in UTF-8 with CR LF.
std::string EncodeReportUtf8(const std::vector<std::wstring>& lines);

}  // namespace folvane
