// The state machine of one load: the mode it runs in, the fallbacks between
// the modes and the fallback panel at the end.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "host/orchestration/load_views.h"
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

LoadState& LoadingState();

HRESULT LoadFileWithModeSta(const std::wstring& path, OfficeApp app, bool full, bool allowAutoFallback);

// Takes every view off the pane before another one is shown: the Office
// overlays (their documents closed, the applications quit), the preview
// handler, the fallback panel and the status label. Only what is there is
// handed to the views. With `previewFollows`, a quick load comes next and
// the preview handler is taken down for it to reuse or let go.
void ClearPaneSta(LoadViews& views, bool previewFollows = false);

}  // namespace folvane
