// Quick mode: the file type's preview handler, activated out of process and
// drawing into the render window.
#pragma once

// Host subsystems see only the base and themselves; the load orchestration
// does the hand-overs between them.
#if defined(FOLVANE_HOST_SUBSYSTEM) && !defined(FOLVANE_HOST_QUICK)
#error "host/quick is not visible from another host subsystem"
#endif

#include <windows.h>

#include <shobjidl.h>

#include <memory>
#include <string>

#include "host/base/call_thread.h"

namespace folvane {

class HandlerCalls;

// The preview on show (its handler and the thread that calls it); empty when
// none is.
struct QuickState {
    std::shared_ptr<HandlerCalls> preview;
    // The thread of the last handler that was let go in time, kept for the
    // next one (see HandlerCalls::Start).
    std::shared_ptr<CallThread> idleCalls;
};

QuickState& Quick();

// Shows `path` (the path in use, a junction alias when one was made) through
// its preview handler. S_OK when shown; else the failing step's code.
HRESULT TryLoadHandlerSta(const std::wstring& path);

// Lets go of the active preview, if any.
void UnloadPreviewSta();

// Gives the preview on show the keyboard focus: false when there is none,
// else `*hr` holds the handler's answer.
bool FocusPreviewSta(HRESULT* hr);

// Passes the pane's new size to the preview on show, if any, without
// waiting for the handler.
void ResizePreviewSta(int width, int height);

}  // namespace folvane
