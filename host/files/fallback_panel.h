// The text panel that explains why nothing could be shown.
#pragma once

// Host subsystems see only the base and themselves; the load orchestration
// does the hand-overs between them.
#if defined(FOLVANE_HOST_SUBSYSTEM) && !defined(FOLVANE_HOST_FILES)
#error "host/files is not visible from another host subsystem"
#endif

#include <windows.h>

#include <string>

#include "shared/win/handles.h"

namespace folvane {

// The panel on show and its unblock button; empty when none is. The button
// comes first: it goes before the panel when the record is reset.
struct PanelState {
    UniqueWindow unblockButton;
    UniqueFont unblockButtonFont;
    UniqueWindow fallbackPanel;
    UniqueFont fallbackFont;
};

PanelState& Panel();

bool ShowFallbackSta(const std::wstring& path, HRESULT hr);
void DestroyFallbackPanel();
void PlaceUnblockButton(int width, int height);
// Paints the owner-drawn unblock button (WM_DRAWITEM of the render window).
void DrawUnblockButton(const DRAWITEMSTRUCT& item);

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
