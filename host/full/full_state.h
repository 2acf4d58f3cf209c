// What full mode keeps between loads: the three applications under
// automation, the overlay's tracking record and the job their processes run in.
#pragma once

// Host subsystems see only the base and themselves; the load orchestration
// does the hand-overs between them.
#if defined(FOLVANE_HOST_SUBSYSTEM) && !defined(FOLVANE_HOST_FULL)
#error "host/full is not visible from another host subsystem"
#endif

#include <windows.h>

#include <oaidl.h>

#include <atomic>
#include <memory>

#include "host/base/call_thread.h"

#include "shared/config.h"
#include "shared/win/handles.h"

namespace folvane {

// An application-wide setting as the host found it, to be put back on an
// instance that outlives the host's use of it.
struct SavedSetting {
    VARTYPE type = VT_EMPTY;  // VT_I4 or VT_BOOL; VT_EMPTY: not read, not changed
    LONG value = 0;
};

// How an Office window looked before it was made the overlay.
struct SavedWindowLook {
    HWND window = nullptr;  // null: nothing saved
    LONG_PTR style = 0;
    LONG_PTR exStyle = 0;
    RECT rect{};
};

// One Office application under automation.
struct OfficeSession {
    ComPtr<IDispatch> application;
    ComPtr<IDispatch> document;
    HWND overlayWindow = nullptr;  // not owned: the application's own window
    bool overlayInstalled = false;
    // While the instance is kept for its next document: `overlayWindow` is
    // still the overlay (its styles, no taskbar button), on show but out of
    // sight below every screen and not topmost, so that the next document
    // puts it back by a move.
    bool overlayStowed = false;
    // Where the host left the stowed overlay: anywhere else is the person's
    // doing.
    RECT stowedAt{};
    bool shared = false;  // PowerPoint only: existed before the host connected
    // The process the host's own activation started; 0 for a shared
    // PowerPoint that was running already. Only its windows are ever taken.
    unsigned long serverProcessId = 0;
    // That process, opened once when it was told from the others: the job
    // and a termination act through this handle, never through the id again
    // (which may name another process by then).
    UniqueHandle serverProcess;
    SavedSetting displayAlerts;
    SavedSetting automationSecurity;
    SavedWindowLook windowBefore;
    // Set while the host's own instance waits, hidden and with no document,
    // for the next document of its application: the tick at which it is
    // quit. 0: not waiting.
    ULONGLONG keptUntil = 0;
    // A call on it was given up: it gets no further call, nor a release,
    // and its window nothing that waits for an answer.
    bool unanswering = false;
};

// Kept on the thread of Office's Open calls, one per application: that
// apartment's proxies of the application, its document collection and the
// shown document, and Open's dispatch id. Every call into Office after the
// application is made goes through them, so that the host can give a call
// up that Office does not answer; the next document costs one call, not
// three. Touched on that thread only, and let go there when the application
// goes (ForgetOpenCache).
struct OpenCache {
    // Owned, and released by Drop() on that thread only: one still held when
    // the record is reset is left unreleased rather than released from
    // another apartment.
    IDispatch* application = nullptr;
    // The STA's proxy `application` was handed over from: compared, never
    // called, so that a call meant for one instance never reaches another.
    const IDispatch* handedFrom = nullptr;
    IDispatch* collection = nullptr;
    DISPID open = DISPID_UNKNOWN;
    DISPID count = DISPID_UNKNOWN;
    // The document the last Open gave, as this apartment sees it: closing it
    // here lets the host give the call up when Office does not answer.
    IDispatch* document = nullptr;

    // On the call thread.
    void DropDocument() {
        if (document) document->Release();
        document = nullptr;
    }
    void DropCollection() {
        DropDocument();
        if (collection) collection->Release();
        collection = nullptr;
        open = DISPID_UNKNOWN;
        count = DISPID_UNKNOWN;
    }
    void Drop() {
        DropCollection();
        if (application) application->Release();
        application = nullptr;
    }
};

// Whether the host's own instance has come to hold documents that are not
// the host's, asked on the Open calls' thread while a document is shown.
struct PersonsDocumentsWatch {
    std::atomic<bool> asking{false};
    // Set once the job was told to let its processes outlive the host.
    std::atomic<bool> jobReleased{false};
    // The application found holding the person's documents.
    std::atomic<OfficeApp> heldFor{OfficeApp::None};
    ULONGLONG nextAsk = 0;  // tick; STA only
};

// Where the Office overlay was last put and what was last done to it.
struct OverlayTracker {
    RECT lastPane{};
    UniqueBitmap snapshot;
    SIZE snapshotSize{};
    HWND lastLoggedOverlay = nullptr;
    int lastLoggedShow = -1;
    HWND driftOverlay = nullptr;
    RECT refusedPane{};
    HWND regionOverlay = nullptr;
    RECT regionPane{};
    bool regionButtonShown = false;
    RECT regionButtonRect{};
};

struct FullState {
    // First, so that resetting the record ends the processes before the
    // references to them are let go.
    UniqueHandle officeJob;
    OfficeSession word;
    OfficeSession excel;
    OfficeSession powerPoint;
    OverlayTracker overlay;
    // Where Office's Open calls run; kept from one document to the next
    // (starting a thread and its apartment per Open is a visible share of
    // a second document's time), replaced once a call on it is given up.
    std::shared_ptr<CallThread> openCalls;
    // What that thread keeps of each application (Word, Excel, PowerPoint).
    std::shared_ptr<OpenCache> openCaches[3];
    // Made when first asked; shared with the answer on its way.
    std::shared_ptr<PersonsDocumentsWatch> personsWatch;

    // word, excel or powerPoint; null for OfficeApp::None.
    OfficeSession* Office(OfficeApp app);
    // The slot of openCaches that is `app`'s; null for OfficeApp::None.
    std::shared_ptr<OpenCache>* OpenCacheSlot(OfficeApp app);
};

FullState& FullModeState();

}  // namespace folvane
