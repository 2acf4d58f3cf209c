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

// Installs `window` as `app`'s overlay; false only when the window or the
// render window is missing.
bool ShowOfficeOverlaySta(HWND window, OfficeApp app);
// One tracking pass; does nothing when no overlay is installed.
void TrackOfficeOverlaySta();
void DetachOfficeOverlaySta(OfficeApp app);

// No tracking pass runs while one of these lives (they nest).
class OverlayTrackingPaused {
public:
    OverlayTrackingPaused();
    ~OverlayTrackingPaused();
    OverlayTrackingPaused(const OverlayTrackingPaused&) = delete;
    OverlayTrackingPaused& operator=(const OverlayTrackingPaused&) = delete;
};

}  // namespace folvane
