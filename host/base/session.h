// The host's windows and pipe. Every field is touched on the STA thread
// only, except `pipe` and `staWindow`, which the command server thread reads.
#pragma once

#include <windows.h>

#include <atomic>

#include "shared/win/handles.h"

namespace folvane {

// The process's windows and the command pipe. What each subsystem keeps
// about its own work lives with that subsystem (LoadState, QuickState,
// FullState, PanelState, JunctionState) and is reset by assigning `{}`.
struct HostSession {
    HWND pluginWindow = nullptr;  // the plug-in's window; never destroyed by the host
    HWND renderWindow = nullptr;  // taken out of pluginWindow before it is destroyed
    std::atomic<HWND> staWindow{nullptr};
    bool renderClassRegistered = false;
    HWND modeButton = nullptr;  // a child of renderWindow: dies with it
    UniqueFont modeButtonFont;
    std::atomic<HANDLE> pipe{INVALID_HANDLE_VALUE};

    UniqueWindow statusLabel;
    UniqueFont statusLabelFont;

    // A CLOSE was read: nothing new (no Office instance, no handler) is
    // started from then on.
    bool closing = false;
    // The close path has run.
    bool closed = false;

    // The lister window closed and the host waits, hidden, out of any
    // plug-in window, for the next one to adopt it (pluginWindow is null).
    bool parked = false;
    ULONGLONG parkedAt = 0;  // tick count when it was parked
    // The window an ADOPT named, left by the command server for the STA: a
    // message any process can post must not carry a window to move into.
    std::atomic<HWND> adoptWindow{nullptr};
};

// The process's one record.
HostSession& Session();

}  // namespace folvane
