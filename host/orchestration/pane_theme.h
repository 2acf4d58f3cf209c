// The file manager switching between light and dark while the pane shows a
// file: the pane takes the new look without the file being loaded again,
// unless its preview handler takes no colours.
#pragma once

#include <windows.h>

namespace folvane {

// THEME from the plug-in: records the file manager's state, repaints the
// host's windows in the look it gives and hands that look to the view on
// show. While a load runs, the view is restyled once it has ended
// (kRestyleTimer on `dispatcher`).
void ApplyFileManagerThemeSta(HWND dispatcher, bool dark);

// kRestyleTimer: restyles the view once no load runs any more.
void RunPendingRestyleSta(HWND dispatcher);

}  // namespace folvane
