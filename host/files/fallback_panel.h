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

PanelState& FallbackPanelState();

bool ShowFallbackSta(const std::wstring& path, HRESULT hr);
void DestroyFallbackPanelSta();
void PlaceUnblockButtonSta(int width, int height);
// Paints the owner-drawn unblock button (WM_DRAWITEM of the render window).
void DrawUnblockButtonSta(const DRAWITEMSTRUCT& item);

// What the file manager asks of the panel's text; false when no panel is
// shown or it cannot: copy needs a selection, find a match (which it then
// selects and scrolls to). Flags and the matching rule: FindInText.
bool CopyFromPanelSta();
bool SelectAllInPanelSta();
bool ScrollPanelSta(int percent);
bool FindInPanelSta(const std::wstring& text, int flags);

}  // namespace folvane
