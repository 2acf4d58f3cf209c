// What differs between Word, Excel and PowerPoint under automation.
#pragma once

// Host subsystems see only the base and themselves; the load orchestration
// does the hand-overs between them.
#if defined(FOLVANE_HOST_SUBSYSTEM) && !defined(FOLVANE_HOST_FULL)
#error "host/full is not visible from another host subsystem"
#endif

#include <windows.h>

#include <oaidl.h>

#include "host/full/automation.h"
#include "host/full/full_state.h"
#include "shared/config.h"

namespace folvane {

inline constexpr UINT kMaxOpenArguments = 8;

// What differs between the three applications.
struct OfficeTraits {
    OfficeApp app;
    const wchar_t* loadName;  // the name the log gives the load
    const wchar_t* progId;
    const wchar_t* collection;  // of the open documents
    const wchar_t* windowClass;
    const wchar_t* windowProperty;               // the main window's handle
    const wchar_t* alternateWindowProperty;      // asked when the first gives none; may be null
    int displayAlerts;                           // as a number; -1: as the Boolean false
    bool hiddenWhileOpening;                     // invisible until the document is open
    bool mayBeShared;                            // a running instance is reused, never quit
    void (*beforeOpen)(IDispatch* application);  // may be null
    UINT (*openArguments)(Variant (&args)[kMaxOpenArguments]);
    void (*setupView)(OfficeSession& office, IDispatch* application);
    HRESULT (*closeDocument)(IDispatch* document);  // RPC_E_CALL_CANCELED: Office did not answer
};

// Null for OfficeApp::None.
const OfficeTraits* TraitsOf(OfficeApp app);

}  // namespace folvane
