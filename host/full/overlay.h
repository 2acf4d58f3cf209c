// The Office window kept as a borderless topmost overlay over the pane.
#pragma once

#include <windows.h>

#include "shared/config.h"

namespace folvane {

bool ShowOfficeOverlaySta(HWND window, int app);
void TrackOfficeOverlay();
void ApplyOverlayRegionSta(HWND window, const RECT& pane);
void DetachOfficeOverlay(OfficeApp app);

}  // namespace folvane
