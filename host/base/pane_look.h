// The colours and font of everything the host draws in the pane (render
// window, status label, panel, buttons) and hands to preview handlers, from
// [Visuals] and the system's own look.
#pragma once

#include <windows.h>

#include "shared/visuals.h"
#include "shared/win/handles.h"

namespace folvane {

struct PaneLookState {
    bool resolved = false;
    bool appsUseLightTheme = true;
    Look look;
    Unique<HBRUSH, detail::DeleteGdiObject> background;
    Unique<HBRUSH, detail::DeleteGdiObject> buttonFace;
};

// Reads Config().visuals and the system's look again and logs the result;
// the render window does it when it is made.
void ResolvePaneLookSta();
// The resolved look (resolved silently on first use when nothing did yet).
const Look& PaneLookSta();
HBRUSH PaneBackgroundBrushSta();
HBRUSH PaneButtonFaceBrushSta();
// Forgets the resolved look, so the next use reads the settings again.
void ForgetPaneLookSta();
// Records the file manager's light/dark state for every later resolution
// (it outlives ForgetPaneLookSta); true when the resolved look changed.
bool SetFileManagerDarkSta(bool dark);

// What the system says about its look: the apps' light/dark choice, the
// window colours and the message font.
SystemLook ReadSystemLook();

// Colours a child control's device context for WM_CTLCOLOR* of its parent;
// returns the brush the parent hands back.
LRESULT ColourControlSta(HDC dc);

// The look's font as a LOGFONTW for `dpi`; false when the look names none.
bool LookFontFor(const Look& look, UINT dpi, LOGFONTW* font);

// Draws an owner-drawn push button (the mode button) in the pane's colours.
void DrawPaneButtonSta(const DRAWITEMSTRUCT& item);

}  // namespace folvane
