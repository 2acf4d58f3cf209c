// The panel's text and font, reached directly by its tests.
#pragma once

// Host subsystems see only the base and themselves; the load orchestration
// does the hand-overs between them.
#if defined(FOLVANE_HOST_SUBSYSTEM) && !defined(FOLVANE_HOST_FILES)
#error "host/files is not visible from another host subsystem"
#endif

#include <windows.h>

#include <string>

namespace folvane {

// The panel's text for `path` after a load that ended with `hr`.
std::wstring BuildFallbackText(const std::wstring& path, HRESULT hr);
// Local time as "YYYY-MM-DD hh:mm:ss"; "(not set)" for zero, "(?)" when it
// cannot be converted.
std::wstring FormatFileTime(const FILETIME& time);

// The configured FontFamily, else the first installed fixed-pitch candidate,
// else "Courier New".
std::wstring ChooseFallbackFace();
// The panel's font for `dpi` (0 counts as 96); null when it cannot be made.
HFONT CreateFallbackFont(UINT dpi);

}  // namespace folvane
