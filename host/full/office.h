// Full mode: Word, Excel and PowerPoint through late-bound automation.
#pragma once

// Host subsystems see only the base and themselves; the load orchestration
// does the hand-overs between them.
#if defined(FOLVANE_HOST_SUBSYSTEM) && !defined(FOLVANE_HOST_FULL)
#error "host/full is not visible from another host subsystem"
#endif

#include <windows.h>

#include <oaidl.h>

#include <functional>
#include <string>

#include "shared/config.h"
#include "shared/win/handles.h"

namespace folvane {

// Asked right before the document is opened, with the application running;
// false stops the load with E_ACCESSDENIED and nothing is opened. Empty: open.
using OpenGate = std::function<bool()>;

// Shows `path` in `app` as an overlay over the pane; E_FAIL for OfficeApp::None.
HRESULT LoadOfficeFullSta(OfficeApp app, const std::wstring& path, const OpenGate& mayOpen = {});

// Closes the document, detaches the overlay and, with quit, quits (when its
// window still lived and it is not a shared PowerPoint) and releases it.
void ShutdownOfficeApp(OfficeApp app, bool quit);

// Closes the application's document without saving; S_OK when none is open,
// RPC_E_CALL_CANCELED when Office did not answer within OfficeCallMs.
HRESULT CloseOfficeDocument(OfficeApp app);

}  // namespace folvane
