// Handing the keyboard focus to whatever the pane shows, when the plug-in
// says its window received it (FOCUS).
#pragma once

#include <windows.h>

namespace folvane {

// The preview handler (IPreviewHandler::SetFocus), the panel's text, the
// Office window in full mode, else the render window.
void FocusCurrentViewSta();

// Where the file manager's keyboard focus was when a load began: in the
// thread that owns the plug-in's window. Empty without that window.
struct FocusBeforeLoad {
    HWND window = nullptr;
    DWORD thread = 0;
    bool insidePane = false;  // the plug-in's window or one inside it
};
FocusBeforeLoad NoteFocusBeforeLoadSta();

// A handler or Office that took the keyboard focus while it loaded does not
// keep it: the focus goes back where it was, unless it was inside the pane
// (then the view keeps it) or that window is gone.
void RestoreFocusAfterLoadSta(const FocusBeforeLoad& before);

}  // namespace folvane
