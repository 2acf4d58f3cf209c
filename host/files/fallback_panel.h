// The text panel that explains why nothing could be shown.
#pragma once

// Host subsystems see only the base and themselves; the load orchestration
// does the hand-overs between them.
#if defined(FOLVANE_HOST_SUBSYSTEM) && !defined(FOLVANE_HOST_FILES)
#error "host/files is not visible from another host subsystem"
#endif

#include <windows.h>

#include <optional>
#include <string>

#include "host/files/file_identity.h"
#include "shared/win/handles.h"

namespace folvane {

// The panel on show and its unblock button; empty when none is. The button
// comes first: it goes before the panel when the record is reset.
struct PanelState {
    UniqueWindow unblockButton;
    UniqueFont unblockButtonFont;
    UniqueWindow fallbackPanel;
    UniqueFont fallbackFont;
    // The file the button offers to unblock, as it was when the panel showed
    // it; empty without a button or when it could not be read.
    std::optional<FileIdentity> shownFile;
};

enum class UnblockOutcome { Removed, RemoveFailed, FileChanged };

struct UnblockResult {
    UnblockOutcome outcome = UnblockOutcome::RemoveFailed;
    FileSameness why = FileSameness::Same;  // for FileChanged
};

PanelState& FallbackPanelState();

bool ShowFallbackSta(const std::wstring& path, HRESULT hr);
void DestroyFallbackPanelSta();
void PlaceUnblockButtonSta(int width, int height);
// Paints the owner-drawn unblock button (WM_DRAWITEM of the render window).
void DrawUnblockButtonSta(const DRAWITEMSTRUCT& item);
// The button's click: removes the mark of `path` only while it is still the
// file the panel described. Otherwise the mark stays, the button goes and the
// panel says why at its top; the user sees the file as it is now before
// trusting it.
UnblockResult UnblockShownFileSta(const std::wstring& path);

// What the file manager asks of the panel's text; false when no panel is
// shown or it cannot: copy needs a selection, find a match (which it then
// selects and scrolls to). Flags and the matching rule: FindInText.
bool CopyFromPanelSta();
bool SelectAllInPanelSta();
bool ScrollPanelSta(int percent);
bool FindInPanelSta(const std::wstring& text, int flags);

}  // namespace folvane
