// Handing the keyboard focus to whatever the pane shows, when the plug-in
// says its window received it (FOCUS).
#pragma once

namespace folvane {

// The preview handler (IPreviewHandler::SetFocus), the panel's text, the
// Office window in full mode, else the render window.
void FocusCurrentViewSta();

}  // namespace folvane
