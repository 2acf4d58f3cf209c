// Placeholder until full mode lands.
#include "host/full/overlay.h"

namespace folvane {

bool ShowOfficeOverlaySta(HWND, int) { return false; }
void TrackOfficeOverlay() {}
void ApplyOverlayRegionSta(HWND, const RECT&) {}
void DetachOfficeOverlay(OfficeApp) {}

}  // namespace folvane
