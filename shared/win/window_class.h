// The window class of a child window that fills a lister pane.
#pragma once

#include <windows.h>

namespace folvane {

// Registers `name` for windows that fill a pane: repainted whole on every
// size change, the system's window colour behind what they draw. True when
// the class is there now (registered by this call or before it).
bool RegisterPaneWindowClass(HINSTANCE instance, const wchar_t* name, WNDPROC procedure);

}  // namespace folvane
