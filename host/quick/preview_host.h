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
#include <set>
#include <string>

#include "host/base/call_thread.h"
#include "host/quick/handler_pool.h"

namespace folvane {

class HandlerCalls;

// The preview on show (its handler and the thread that calls it); empty when
// none is. With [Speed] ReuseHandlers, the idle handlers kept loaded for
// later files of their class, and the classes that may not be reused.
struct QuickState {
    std::shared_ptr<HandlerCalls> preview;
    std::wstring previewClass;                 // the shown handler's class, as text
    std::set<std::wstring> previewExtensions;  // lower case, every one it showed
    HandlerPool<std::shared_ptr<HandlerCalls>> kept;
    ReuseRefusals refusedForReuse;
    // The thread of the last handler that was let go in time, kept for the
    // next one (see HandlerCalls::Start).
    std::shared_ptr<CallThread> idleCalls;
};

QuickState& Quick();

// Shows `path` (the path in use, a junction alias when one was made) through
// its preview handler. S_OK when shown; else the failing step's code.
HRESULT TryLoadHandlerSta(const std::wstring& path);

// Takes the active preview down, if any. With ReuseHandlers and KeptHandlers
// above 0 its handler stays loaded, idle, for a later file of its class;
// once the host is closing it and every kept handler are let go. With
// `previewFollows` (and ReuseHandlers) it stays on show, untouched, for the
// next TryLoadHandlerSta: a file of its class goes to it (Unload first, in
// the same job), any other file takes it down as above.
void UnloadPreviewSta(bool previewFollows = false);

// Lets go of every idle handler kept loaded; `why` goes to the log.
void ReleaseKeptHandlersSta(const wchar_t* why);

// Gives the preview on show the keyboard focus: false when there is none,
// else `*hr` holds the handler's answer.
bool FocusPreviewSta(HRESULT* hr);

// Hands the pane's current look to the preview on show, as a load does.
// False when there is no preview or its handler takes no colours (it then
// needs the file again to look different).
bool RestylePreviewSta();

// Passes the pane's new size to the preview on show, if any, without
// waiting for the handler.
void ResizePreviewSta(int width, int height);

// Delivers Ctrl and `letter` ('C' copy, 'A' select all) to the window of the
// preview on show that has the keyboard focus, giving the preview the focus
// first when none of its windows has it. False when there is no preview or
// none of its windows takes the focus.
bool SendControlChordToPreviewSta(wchar_t letter);

}  // namespace folvane
