/*
 * Offers a look's colours and font to a preview handler through its optional visuals interface,
 * logging each result.
 */
#include "host/quick/handler_visuals.h"

#include "host/base/log.h"
#include "host/base/pane_look.h"
#include "host/base/session.h"
#include "host/base/ui_metrics.h"

namespace folvane {

bool ApplyVisuals(const ComPtr<IPreviewHandler>& handler, const Look& look, HWND render) {
    HRESULT hr = S_OK;
    const ComPtr<IPreviewHandlerVisuals> visuals = handler.Query<IPreviewHandlerVisuals>(&hr);
    LogStep(L"QI IPreviewHandlerVisuals", hr);
    if (FAILED(hr) || !visuals) return false;
    // The setter runs as an argument of the log call, so removing this logging would also remove
    // the colour change.
    HostLog(L"  IPreviewHandlerVisuals::SetBackgroundColor(%ls) -> 0x%08lX", HexColourText(look.background).c_str(),
            static_cast<unsigned long>(visuals->SetBackgroundColor(look.background)));
    HostLog(L"  IPreviewHandlerVisuals::SetTextColor(%ls) -> 0x%08lX", HexColourText(look.text).c_str(),
            static_cast<unsigned long>(visuals->SetTextColor(look.text)));
    LOGFONTW font{};
    // Still true without a font: the result says the interface was offered, not that any setter
    // succeeded, and RestylePreviewSta redraws on it.
    if (!LookFontFor(look, DpiForWindowOr96(render), &font)) return true;
    HostLog(L"  IPreviewHandlerVisuals::SetFont('%ls',%d) -> 0x%08lX", look.font.face.c_str(), look.font.points,
            static_cast<unsigned long>(visuals->SetFont(&font)));
    return true;
}

}  // namespace folvane
