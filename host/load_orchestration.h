// Every load: mode choice, queuing of the newest request, fallbacks between
// the modes and the fallback panel at the end.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "host/files/zone_mark.h"
#include "shared/config.h"

namespace folvane {

// A load the dispatcher's timer starts later.
struct DeferredLoad {
    std::wstring path;
    bool isAutoFallback = false;  // quick mode failed: full mode is tried next
    OfficeApp app = OfficeApp::None;
};

struct LoadState {
    std::wstring currentPath;  // as the plug-in sent it, never the alias
    OfficeApp currentApp = OfficeApp::None;
    bool currentIsFull = false;
    bool busy = false;
    std::wstring queuedPath;
    std::optional<DeferredLoad> deferred;
    // Each LoadFileWithModeSta call is numbered. A click carries the number
    // of the load whose view it was made on, so that it never acts on a later
    // file (see ClickIsForCurrentLoad).
    std::uint32_t loadNumber = 0;  // the latest call, running or done
    std::uint32_t shownLoad = 0;   // the latest call that has finished: the pane shows its view
};

LoadState& Loading();

// A LOAD newer than the current load waits: queued behind a running load,
// delayed by the full-mode timer, or still in the dispatcher's queue.
bool NewerLoadWaiting();

HRESULT LoadFileSta(const std::wstring& path);
HRESULT LoadFileWithModeSta(const std::wstring& path, OfficeApp app, bool full, bool allowAutoFallback);
// Loads what arrived while a load ran: the newest request, unless it is the
// file now shown, and then again whatever arrived during that one.
void DrainQueuedLoadsSta();

// What the loads and the dispatcher ask of the views. The real ones are the
// quick, full and files subsystems; tests put scripted ones in their place to
// drive the state machine on its own (including views that re-enter the
// dispatcher while they run, as a cross-process COM call does).
class LoadViews {
public:
    virtual ~LoadViews() = default;
    virtual std::wstring MakeLongPathAlias(const std::wstring& path) = 0;
    virtual void TryRemoveJunction(const std::wstring& junction) = 0;
    virtual void RetryStaleJunctions() = 0;
    virtual ZoneMark ReadZoneMark(const std::wstring& path) = 0;
    virtual bool RemoveZoneMark(const std::wstring& path) = 0;
    virtual HRESULT LoadFull(OfficeApp app, const std::wstring& pathInUse) = 0;
    virtual void ShutdownOfficeApp(OfficeApp app, bool quit) = 0;
    virtual void CloseDocument(OfficeApp app) = 0;
    virtual void DetachOfficeOverlay(OfficeApp app) = 0;
    virtual HRESULT TryLoadHandler(const std::wstring& pathInUse) = 0;
    virtual void UnloadPreview() = 0;
    virtual bool ShowFallback(const std::wstring& path, HRESULT hr) = 0;
    virtual void RemoveFallbackPanel() = 0;
    virtual void ShowStatusLabel(const std::wstring& text) = 0;
    virtual void RemoveStatusLabel() = 0;
};

LoadViews& Views();
// Replaces the views (null restores the real ones).
void SetLoadViews(LoadViews* views);

// Takes every view off the pane before another one is shown: the Office
// overlays (their documents closed, the applications quit), the preview
// handler, the fallback panel and the status label. Only what is there is
// handed to the views.
void ClearPaneSta(LoadViews& views);

}  // namespace folvane
