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

// Open's arguments by their position in the call (1 is the document's
// path). Invoke takes them last first: position p of n lies at index n - p.
class OpenArguments {
public:
    static constexpr UINT kMax = 8;

    // `count` is at most kMax.
    explicit OpenArguments(UINT count) : count_(count) {}
    OpenArguments(const OpenArguments&) = delete;
    OpenArguments& operator=(const OpenArguments&) = delete;

    // `position` from 1 to count().
    Variant& operator[](UINT position) { return slots_[count_ - position]; }
    // The argument is left out, as a caller that skips an optional one.
    void Omit(UINT position);
    UINT count() const { return count_; }
    VARIANT* InvokeOrder() { return slots_[0].get(); }
    void Clear();

private:
    Variant slots_[kMax];
    UINT count_;
};

// DisplayAlerts of an application that takes it as a Boolean (false), not
// as a number.
inline constexpr int kAlertsOffAsBoolean = -1;

// What differs between the three applications.
struct OfficeTraits {
    OfficeApp app = OfficeApp::None;
    const wchar_t* loadName = nullptr;  // the name the log gives the load
    const wchar_t* progId = nullptr;
    const wchar_t* collection = nullptr;  // of the open documents
    const wchar_t* windowClass = nullptr;
    const wchar_t* windowProperty = nullptr;           // the main window's handle
    const wchar_t* alternateWindowProperty = nullptr;  // asked when the first gives none
    int displayAlerts = 0;                             // the number that turns alerts off, or kAlertsOffAsBoolean
    bool hiddenWhileOpening = false;                   // invisible until the document is open
    bool mayBeShared = false;                          // a running instance is reused, never quit
    // Both run on the Open calls' thread: `pane` is the render window,
    // `document` the one just opened (null when there is none).
    void (*beforeOpen)(IDispatch* application, HWND pane) = nullptr;
    UINT openArgumentCount = 1;  // the path's and those openArguments fills
    void (*openArguments)(OpenArguments& args) = nullptr;
    void (*setupView)(IDispatch* application, IDispatch* document) = nullptr;
    HRESULT (*closeDocument)(IDispatch* document) = nullptr;  // RPC_E_CALL_CANCELED: Office did not answer
};

// Null for OfficeApp::None.
const OfficeTraits* TraitsOf(OfficeApp app);

}  // namespace folvane
