// The render window inside the plug-in's pane, the message-only dispatcher
// and the mode switch button.
#pragma once

#include <windows.h>

namespace folvane {

bool CreateRenderWindowSta(HINSTANCE instance);
void DestroyRenderWindowSta();
void LayoutModeButtonSta();
LRESULT CALLBACK RenderWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK HostDispatchProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Where the message loop takes its next message (GetMessageW's contract:
// positive for a message, 0 for the quit message, -1 for an error).
using MessageSource = BOOL (*)(MSG* message);

// Dispatches this thread's messages until the quit message or an error from
// `next` (null: GetMessageW). However the loop ends, the close path has run
// when this returns.
void RunMessageLoopSta(MessageSource next = nullptr);

}  // namespace folvane
