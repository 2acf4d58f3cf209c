// What the loads and the dispatcher ask of the views. The real ones are the
// quick, full and files subsystems; tests put scripted ones in their place to
// drive the state machine on its own (including views that re-enter the
// dispatcher while they run, as a cross-process COM call does).
#pragma once

#include <windows.h>

#include <string>

#include "host/files/fallback_panel.h"
#include "host/files/zone_mark.h"
#include "shared/config.h"

namespace folvane {

class LoadViews {
public:
    virtual ~LoadViews() = default;
    virtual std::wstring MakeLongPathAlias(const std::wstring& path) = 0;
    virtual void TryRemoveJunction(const std::wstring& junction) = 0;
    virtual void RetryStaleJunctions() = 0;
    virtual ZoneMark ReadZoneMark(const std::wstring& path) = 0;
    virtual UnblockResult UnblockShownFile(const std::wstring& path) = 0;
    virtual HRESULT LoadFull(OfficeApp app, const std::wstring& pathInUse) = 0;
    virtual void ShutdownOfficeApp(OfficeApp app, bool quit) = 0;
    virtual void CloseDocument(OfficeApp app) = 0;
    virtual void DetachOfficeOverlay(OfficeApp app) = 0;
    virtual HRESULT TryLoadHandler(const std::wstring& pathInUse) = 0;
    // `previewFollows`: a quick load comes next, which decides itself
    // whether the handler taken down shows the next file.
    virtual void UnloadPreview(bool previewFollows = false) = 0;
    virtual bool ShowFallback(const std::wstring& path, HRESULT hr) = 0;
    virtual void RemoveFallbackPanel() = 0;
    virtual void ShowStatusLabel(const std::wstring& text) = 0;
    virtual void RemoveStatusLabel() = 0;
};

// The mark was read before Office started; a download that finished, or a
// file swapped for a marked one, meanwhile must still never reach Open. True
// (and logged) when a mark of the file itself, or of what `pathInUse` leads
// to when it is a long-path alias, forbids the open now.
bool MarkedBeforeOpen(const std::wstring& pathInUse);

LoadViews& Views();
// Replaces the views (null restores the real ones).
void SetLoadViews(LoadViews* views);

}  // namespace folvane
