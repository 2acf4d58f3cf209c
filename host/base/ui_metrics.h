// Sizes and fonts of the host's own controls at the pane's dpi.
#pragma once

#include <windows.h>

#include "shared/win/handles.h"

namespace folvane {

// Destroys a child window held in `window` and then deletes its font.
void DestroyWindowAndFont(UniqueWindow& window, UniqueFont& font);

// Gives `window` the user-interface face ("Segoe UI") with a character
// height of `heightAt96` at 96 dpi, scaled to `dpi`; returns the font (null
// when it could not be made), which must outlive the window's use of it.
UniqueFont SetUiFont(HWND window, int heightAt96, UINT dpi, int weight = FW_NORMAL,
                     DWORD outputPrecision = OUT_DEFAULT_PRECIS);

// Scales a size given at 96 dpi for `window` (96 when the dpi reads as 0).
int ScaleForWindow(HWND window, int value);
UINT DpiForWindowOr96(HWND window);

}  // namespace folvane
