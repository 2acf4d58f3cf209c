// The frame site a preview handler receives through IObjectWithSite: it
// answers for the render window, claims the keys that belong to the file
// manager's lister and declines other services.
#pragma once

// Host subsystems see only the base and themselves; the load orchestration
// does the hand-overs between them.
#if defined(FOLVANE_HOST_SUBSYSTEM) && !defined(FOLVANE_HOST_QUICK)
#error "host/quick is not visible from another host subsystem"
#endif

#include <windows.h>

#include <oleidl.h>
#include <servprov.h>
#include <shobjidl.h>

namespace folvane {

class PreviewHostSite final : public IPreviewHandlerFrame, public IServiceProvider, public IOleWindow {
public:
    // The count starts at 1, owned by the caller.
    explicit PreviewHostSite(HWND window) noexcept : window_(window) {}
    PreviewHostSite(const PreviewHostSite&) = delete;
    PreviewHostSite& operator=(const PreviewHostSite&) = delete;

    // IUnknown, shared by all three interfaces; IPreviewHandlerFrame is the identity.
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IPreviewHandlerFrame
    STDMETHODIMP GetWindowContext(PREVIEWHANDLERFRAMEINFO* info) override;
    STDMETHODIMP TranslateAccelerator(MSG* message) override;

    // IServiceProvider
    STDMETHODIMP QueryService(REFGUID service, REFIID riid, void** out) override;

    // IOleWindow
    STDMETHODIMP GetWindow(HWND* out) override;
    STDMETHODIMP ContextSensitiveHelp(BOOL enterMode) override;

private:
    ~PreviewHostSite() = default;

    const HWND window_;
    LONG count_ = 1;
};

}  // namespace folvane
