/*
 * Connects the load state machine to the quick, full and files subsystems. Callers reach the views
 * through one shared pointer, which starts at the real object and can be replaced. The real object
 * mostly forwards to free functions. A full load also carries a gate that looks again for a close
 * and for a download mark, and a fallback panel that was shown has the mode button laid out again.
 */
#include "host/orchestration/load_views.h"

#include "host/base/log.h"
#include "host/base/session.h"
#include "host/base/status_label.h"
#include "host/files/fallback_panel.h"
#include "host/files/long_path.h"
#include "host/full/office.h"
#include "host/full/overlay.h"
#include "host/orchestration/mode_button.h"
#include "host/quick/preview_host.h"

namespace folvane {

namespace {

// The real file's mark decides when it blocks; otherwise the alias is read too. When both paths
// are equal, a second read would tell nothing new.
ZoneMark BlockingMarkOf(const std::wstring& pathInUse) {
    const std::wstring real = RealPathOfAlias(pathInUse);
    const ZoneMark mark = ReadZoneMark(real);
    // Office opens the alias: a junction turned to another folder meanwhile
    // leads it to a file other than the one read above.
    if (IsBlockingMark(mark) || real == pathInUse) return mark;
    return ReadZoneMark(pathInUse);
}

class RealViews final : public LoadViews {
public:
    std::wstring MakeLongPathAlias(const std::wstring& path) override { return folvane::MakeLongPathAliasSta(path); }
    void TryRemoveJunction(const std::wstring& junction) override { folvane::TryRemoveJunctionSta(junction); }
    void RetryStaleJunctions() override { folvane::RetryStaleJunctionsSta(); }
    ZoneMark ReadZoneMark(const std::wstring& path) override { return folvane::ReadZoneMark(path); }
    UnblockResult UnblockShownFile(const std::wstring& path) override { return UnblockShownFileSta(path); }
    HRESULT LoadFull(OfficeApp app, const std::wstring& pathInUse) override {
        if (app == OfficeApp::None) return E_FAIL;
        // A CLOSE read while Office was starting stops the load before Open.
        const OpenGate mayOpen = [&pathInUse] { return !Session().closing && !MarkedBeforeOpen(pathInUse); };
        // The gate holds `pathInUse` by reference, so it must not be called after the caller's
        // string is gone.
        return LoadOfficeFullSta(app, pathInUse, mayOpen);
    }
    void ShutdownOfficeApp(OfficeApp app, bool quit) override { folvane::ShutdownOfficeAppSta(app, quit); }
    void CloseDocument(OfficeApp app) override { CloseOfficeDocumentSta(app); }
    void DetachOfficeOverlay(OfficeApp app) override { TakeOfficeOverlayOffPaneSta(app); }
    HRESULT TryLoadHandler(const std::wstring& pathInUse) override { return TryLoadHandlerSta(pathInUse); }
    void UnloadPreview(bool previewFollows) override { UnloadPreviewSta(previewFollows); }
    bool ShowFallback(const std::wstring& path, HRESULT hr) override {
        const bool shown = ShowFallbackSta(path, hr);
        // A new panel can cover the button; the layout raises it again.
        if (shown) LayoutModeButtonSta();
        return shown;
    }
    void RemoveFallbackPanel() override { DestroyFallbackPanelSta(); }
    void ShowStatusLabel(const std::wstring& text) override { folvane::ShowStatusLabelSta(text); }
    void RemoveStatusLabel() override { folvane::RemoveStatusLabelSta(); }
};

RealViews g_realViews;
LoadViews* g_views = &g_realViews;

}  // namespace

bool MarkedBeforeOpen(const std::wstring& pathInUse) {
    const ZoneMark mark = BlockingMarkOf(pathInUse);
    if (!IsBlockingMark(mark)) return false;
    // A mark that could not be read blocks too; `problem` only picks the log text.
    if (mark.problem != ZoneMarkProblem::None)
        HostLog(L"  full mode: download mark unreadable now (%ls) \u2014 document not opened",
                DescribeZoneMarkProblem(mark).c_str());
    else
        HostLog(L"  full mode: MOTW-blocked now (zoneId=%d) \u2014 document not opened", mark.zoneId);
    return true;
}

LoadViews& Views() { return *g_views; }

// Only the pointer is kept: the caller owns `views` and must restore the real ones before
// destroying it.
void SetLoadViews(LoadViews* views) { g_views = views ? views : &g_realViews; }

}  // namespace folvane
