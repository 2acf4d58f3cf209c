#include "host/orchestration/host_parking.h"

#include <windows.h>

#include "host/base/log.h"
#include "host/base/session.h"
#include "host/base/settings.h"
#include "host/orchestration/command_server.h"
#include "host/orchestration/host_close.h"
#include "host/orchestration/load_orchestration.h"
#include "host/orchestration/load_views.h"
#include "host/orchestration/render_window.h"
#include "shared/channel.h"

namespace folvane {

void OnParkRequestSta() {
    HostSession& s = Session();
    if (s.closing || s.closed || s.parked) return;
    if (LoadingState().busy) {
        HostLog(L"WM_HOST_PARK: a load is running \u2014 closing instead of parking");
        OnCloseRequestSta();
        return;
    }
    HostLog(L"WM_HOST_PARK: parking for the next lister window (KeepHostSeconds=%d)", Config().keepHostSeconds);
    // Parked from here on: full mode then tears down as at a close, keeping
    // no Office for a next document that this lister will never show.
    s.parked = true;
    s.parkedAt = ::GetTickCount64();
    TakeViewsDownSta();
    if (s.statusLabel) Views().RemoveStatusLabel();
    // The next file is loaded afresh, even when it is the one shown last.
    LoadState& load = LoadingState();
    load.currentPath.clear();
    load.currentApp = OfficeApp::None;
    load.currentIsFull = false;
    TakeRenderWindowOutSta();
    HostLog(L"  parked: hidden, out of the plug-in's window");
    ReplySta(kReplyParked);
}

void OnAdoptRequestSta() {
    HostSession& s = Session();
    const HWND window = s.adoptWindow.exchange(nullptr);
    if (window == nullptr || s.closing || s.closed) return;
    if (!s.parked) {
        HostLog(L"WM_HOST_ADOPT: 0x%p ignored (the host is not parked)", static_cast<void*>(window));
        return;
    }
    if (!::IsWindow(window) || !MoveRenderWindowIntoSta(window)) {
        HostLog(L"WM_HOST_ADOPT: 0x%p cannot take the host \u2014 staying parked", static_cast<void*>(window));
        return;
    }
    s.parked = false;
    HostLog(L"WM_HOST_ADOPT: adopted by plug-in window 0x%p after %llu ms parked", static_cast<void*>(window),
            ::GetTickCount64() - s.parkedAt);
    ReplySta(kReplyOk);
}

}  // namespace folvane
