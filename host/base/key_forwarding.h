// Keys the file manager's lister uses for itself (Esc, N, P and those of
// [Keyboard] ForwardKeys) typed into anything the host shows go to the
// lister window, as if typed there.
#pragma once

#include <windows.h>

namespace folvane {

// The file manager's window that holds the plug-in's window; null when none.
HWND ListerWindow();

// Posts a key message of a forwarded key to the lister window. True when it
// was forwarded (the caller then drops it), false for every other message.
bool ForwardListerKey(const MSG& message);

// Makes a child control of the host hand its forwarded keys to the lister;
// the control keeps every other key. The hook goes with the window.
void ForwardKeysOfControl(HWND control);

}  // namespace folvane
