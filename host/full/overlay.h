// The Office window kept as a borderless topmost overlay over the pane.
#pragma once

// Host subsystems see only the base and themselves; the load orchestration
// does the hand-overs between them.
#if defined(FOLVANE_HOST_SUBSYSTEM) && !defined(FOLVANE_HOST_FULL)
#error "host/full is not visible from another host subsystem"
#endif

#include <windows.h>

#include "host/full/full_state.h"
#include "shared/config.h"

namespace folvane {

// Installs `window` as `app`'s overlay; false only when the window or the
// render window is missing.
bool ShowOfficeOverlaySta(HWND window, OfficeApp app);
// One tracking pass; does nothing when no overlay is installed.
void TrackOfficeOverlaySta();
// Gives the window back its own styles and place, hidden (an installed or a
// stowed overlay); a window whose thread does not answer is only hidden.
void DetachOfficeOverlaySta(OfficeApp app);
// The same for the window of `office`, a session already taken out of the
// record.
void DetachOfficeOverlaySta(OfficeApp app, OfficeSession& office);
// `app`'s installed overlay, on show but out of sight below every screen
// and still the overlay, while its instance waits for the next document; a
// window that does not answer is detached instead.
void StowOfficeOverlaySta(OfficeApp app);
// Whether the stowed overlay of `office` is still where and as the host left
// it: a window moved, sized, restyled or made topmost since, or gone, is
// not.
bool StowedOverlayAsLeftSta(const OfficeSession& office);

// No tracking pass runs while one of these lives (they nest).
class OverlayTrackingPaused {
public:
    OverlayTrackingPaused();
    ~OverlayTrackingPaused();
    OverlayTrackingPaused(const OverlayTrackingPaused&) = delete;
    OverlayTrackingPaused& operator=(const OverlayTrackingPaused&) = delete;
};

}  // namespace folvane
