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
#include <optional>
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
// window still lived and it is not a shared PowerPoint) and releases it;
// the host's own instance is kept running instead while KeepOfficeSeconds
// allows (office_keep.h), and one kept already stays so until the close.
void ShutdownOfficeAppSta(OfficeApp app, bool quit);

// `app`'s overlay leaves the pane: while its instance may be kept for the
// next document its window stays the overlay, hidden and off every screen
// (letting the instance go gives the window back its look); else the
// window is given back its look at once.
void TakeOfficeOverlayOffPaneSta(OfficeApp app);

// How an application's references go when it leaves full mode.
enum class OfficeLetGo {
    // The host's document is closed, then the application asked to quit:
    // never a shared instance, nor one that holds documents that are not the
    // host's, which gets back what the host changed and outlives the host
    // (one that does not say is quit with its own alerts put back).
    Quit,
    // As Quit, but the host's own instance that holds no document any more
    // stays running, hidden, for the next document when KeepOfficeSeconds
    // allows it (office_keep.h).
    QuitOrKeep,
    // Never quit: the person has taken the instance over (a window of it is
    // on show), so it gets back what the host changed, as one that holds
    // their documents.
    HandBack,
    Release,  // released: the application ended, or its window went with it
    Abandon,  // left unreleased: its server hangs, and a release is a call too
};

// The one way an application leaves full mode's record, which is empty
// afterwards: its window is forgotten (not detached), its document and the
// Open thread's collection let go (both left as they are when abandoned),
// and the application itself goes as `how` says. Quit's result, when it was
// asked to quit.
std::optional<HRESULT> LetGoOfOfficeSta(OfficeApp app, OfficeLetGo how);

// Closes the application's document without saving; S_OK when none is open,
// RPC_E_CALL_CANCELED when Office did not answer within OfficeCallMs.
HRESULT CloseOfficeDocumentSta(OfficeApp app);

}  // namespace folvane
