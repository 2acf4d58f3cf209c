// The Office window kept as a borderless topmost overlay over the pane.
#pragma once

// Host subsystems see only the base and themselves; the load orchestration
// does the hand-overs between them.
#if defined(FOLVANE_HOST_SUBSYSTEM) && !defined(FOLVANE_HOST_FULL)
#error "host/full is not visible from another host subsystem"
#endif

#include <windows.h>

#include "shared/config.h"

namespace folvane {

// Installs `window` (application number 1 Word, 2 Excel, 3 PowerPoint) as the
// overlay; false only when the window or the render window is missing.
bool ShowOfficeOverlaySta(HWND window, int app);
// One tracking pass; does nothing when no overlay is installed.
void TrackOfficeOverlay();
// Clips the overlay to the file manager's client area, with a hole for the
// mode button.
void ApplyOverlayRegionSta(HWND window, const RECT& pane);
void DetachOfficeOverlay(OfficeApp app);

// Moves children the render window should not hold (windows left behind by
// an earlier view) out to the message-only parent.
void PurgeOrphanRenderChildrenSta();
// Keeps a picture of the overlay for the pane while the overlay is parked.
void CaptureOverlaySnapshotSta(HWND window);

// How far below the virtual screen a parked overlay waits.
inline constexpr int kOverlayParkGap = 64;

}  // namespace folvane
