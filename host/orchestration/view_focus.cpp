#include "host/orchestration/view_focus.h"

#include <windows.h>

#include "host/base/log.h"
#include "host/base/session.h"
#include "host/files/fallback_panel.h"
#include "host/full/full_state.h"
#include "host/orchestration/load_orchestration.h"
#include "host/quick/preview_host.h"

namespace folvane {

void FocusCurrentViewSta() {
    const LoadState& load = LoadingState();
    if (load.busy) {
        // A load in progress hands the pane over; the view it ends with is focused by the next FOCUS.
        HostLog(L"FocusCurrentViewSta: load in progress, focus left where it is");
        return;
    }
    HRESULT hr = S_OK;
    if (FocusPreviewSta(&hr)) {
        HostLog(L"FocusCurrentViewSta: IPreviewHandler::SetFocus -> 0x%08lX", static_cast<unsigned long>(hr));
        return;
    }
    if (const HWND panel = FallbackPanelState().fallbackPanel.get()) {
        ::SetFocus(panel);
        HostLog(L"FocusCurrentViewSta: panel 0x%p", static_cast<void*>(panel));
        return;
    }
    const OfficeSession* office = load.currentIsFull ? FullModeState().Office(load.currentApp) : nullptr;
    if (office && office->overlayWindow && ::IsWindowVisible(office->overlayWindow)) {
        const BOOL ok = ::SetForegroundWindow(office->overlayWindow);
        HostLog(L"FocusCurrentViewSta: Office window 0x%p%ls", static_cast<void*>(office->overlayWindow),
                ok ? L"" : L" (not brought to the foreground)");
        return;
    }
    if (const HWND render = Session().renderWindow) ::SetFocus(render);
    HostLog(L"FocusCurrentViewSta: render window");
}

}  // namespace folvane
