// Letting go of an Office application: the one place that decides whether
// it may be quit, and that gives back whatever the host changed when it is
// not the host's alone.
#pragma once

#if defined(FOLVANE_HOST_SUBSYSTEM) && !defined(FOLVANE_HOST_FULL)
#error "host/full is not visible from another host subsystem"
#endif

#include <windows.h>

#include <oaidl.h>

#include "host/full/full_state.h"
#include "shared/config.h"

namespace folvane {

// Why the host lets go of an application.
enum class LetGoReason {
    // The host is done with it (another type, CLOSE, another mode): quit it
    // unless it holds documents that are not the host's, or its window is
    // gone (and the application with it).
    HostIsDone,
    // The person hid its window: the same, a process nobody sees is not left.
    WindowHidden,
    // The person closed its window, and the application with it: nothing to quit.
    WindowGone,
};

// Takes the application out of the session before any call that can pump
// messages, detaches its window, closes the host's document and then either
// quits the application or, when it holds documents that are not the
// host's (or cannot tell), puts back what the host changed application-wide
// and lets its process outlive the host. A shared instance is never quit.
void LetGoOfOfficeSta(OfficeApp app, LetGoReason reason);

// Reads DisplayAlerts and AutomationSecurity before the host changes them.
void SaveApplicationSettings(IDispatch* application, OfficeSession& office);

}  // namespace folvane
