// Colours and font for a preview handler that accepts them.
#pragma once

// Host subsystems see only the base and themselves; the load orchestration
// does the hand-overs between them.
#if defined(FOLVANE_HOST_SUBSYSTEM) && !defined(FOLVANE_HOST_QUICK)
#error "host/quick is not visible from another host subsystem"
#endif

#include <windows.h>

#include <shobjidl.h>

#include "shared/visuals.h"
#include "shared/win/handles.h"

namespace folvane {

// Between SetWindow and DoPreview: a handler offering IPreviewHandlerVisuals
// gets the look's background, text colour and (when it names one) font at
// the render window's dpi; any other handler is left alone. Failures of the
// calls are logged and never stop the load. False when the handler does not
// offer the interface.
bool ApplyVisuals(const ComPtr<IPreviewHandler>& handler, const Look& look, HWND render);

}  // namespace folvane
