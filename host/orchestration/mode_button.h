// The button in the pane's corner that switches a file between quick and
// full mode.
#pragma once

#include <windows.h>

namespace folvane {

// Made hidden with the render window; nothing when it exists already.
void CreateModeButtonSta(HINSTANCE instance);
// Shown, labelled and placed for the current file, or hidden when the file
// cannot switch or an automatic fallback is pending.
void LayoutModeButtonSta();
// Now and once more after `delayMs`, when the new view has settled.
void LayoutModeButtonNowAndLaterSta(UINT delayMs);

}  // namespace folvane
