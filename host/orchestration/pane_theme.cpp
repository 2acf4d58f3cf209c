#include "host/orchestration/pane_theme.h"

#include "host/base/log.h"
#include "host/base/messages.h"
#include "host/base/pane_look.h"
#include "host/base/session.h"
#include "host/orchestration/load_orchestration.h"
#include "host/orchestration/load_queue.h"
#include "host/quick/preview_host.h"

namespace folvane {

namespace {

constexpr UINT kRestyleRetryMs = 100;

// Everything the host draws reads the look when it paints.
void RepaintHostWindowsSta() {
    const HWND render = Session().renderWindow;
    if (render != nullptr)
        ::RedrawWindow(render, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
}

// A handler that takes colours gets them as a load hands them; one that does
// not is given the file again, the only way it may look different. Office
// keeps its own look, and the panel is the host's own.
void RestyleViewSta() {
    const LoadState& load = LoadingState();
    if (load.currentPath.empty() || load.currentIsFull || !Quick().preview) return;
    if (RestylePreviewSta()) {
        HostLog(L"ApplyFileManagerThemeSta: the handler took the new colours");
        return;
    }
    if (!Quick().preview) return;
    HostLog(L"ApplyFileManagerThemeSta: the handler takes no colours, loading '%ls' again", load.currentPath.c_str());
    const std::wstring path = load.currentPath;
    const HRESULT hr = LoadFileWithModeSta(path, load.currentApp, false, false);
    if (FAILED(hr)) {
        HostLog(L"ApplyFileManagerThemeSta: reload failed hr=0x%08lX", static_cast<unsigned long>(hr));
        return;
    }
    // A LOAD read during the reload names the file the user went to since.
    DrainQueuedLoadsSta();
}

}  // namespace

void ApplyFileManagerThemeSta(HWND dispatcher, bool dark) {
    if (Session().closing) return;
    const bool changed = SetFileManagerDarkSta(dark);
    HostLog(L"ApplyFileManagerThemeSta: file manager %ls%ls", dark ? L"dark" : L"light",
            changed ? L"" : L" (the pane's look stays)");
    if (!changed) return;
    RepaintHostWindowsSta();
    if (LoadingState().busy) {
        // The running load may have handed the old look already.
        ::SetTimer(dispatcher, kRestyleTimer, kRestyleRetryMs, nullptr);
        return;
    }
    RestyleViewSta();
}

void RunPendingRestyleSta(HWND dispatcher) {
    if (LoadingState().busy) return;
    ::KillTimer(dispatcher, kRestyleTimer);
    if (Session().closing) return;
    RestyleViewSta();
}

}  // namespace folvane
