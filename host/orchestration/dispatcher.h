// The message-only dispatcher window: every command the pipe brings runs
// here, on the STA thread.
#pragma once

#include <windows.h>

#include <functional>

namespace folvane {

LRESULT CALLBACK HostDispatchProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// `step` runs once on this thread right after the first LOAD has been
// answered (whatever the answer); an empty one withdraws a pending step.
void RunAfterFirstLoadAnswered(std::function<void()> step);

}  // namespace folvane
