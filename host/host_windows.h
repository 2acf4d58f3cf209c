// The render window inside the plug-in's pane, the message-only dispatcher
// and the mode switch button.
#pragma once

#include <windows.h>

#include <functional>

namespace folvane {

bool CreateRenderWindowSta(HINSTANCE instance);
void DestroyRenderWindowSta();
void LayoutModeButtonSta();
LRESULT CALLBACK RenderWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK HostDispatchProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// `step` runs once on this thread right after the first LOAD has been
// answered (whatever the answer); an empty one withdraws a pending step.
void RunAfterFirstLoadAnswered(std::function<void()> step);

// Where the message loop takes its next message (GetMessageW's contract:
// positive for a message, 0 for the quit message, -1 for an error).
using MessageSource = BOOL (*)(MSG* message);

// Dispatches this thread's messages until the quit message or an error from
// `next` (null: GetMessageW). However the loop ends, the close path has run
// when this returns.
void RunMessageLoopSta(MessageSource next = nullptr);

}  // namespace folvane
