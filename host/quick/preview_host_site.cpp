#include "host/quick/preview_host_site.h"

#include "host/key_forwarding.h"

namespace folvane {

STDMETHODIMP PreviewHostSite::QueryInterface(REFIID riid, void** out) {
    if (out == nullptr) return E_POINTER;
    // IPreviewHandlerFrame is also the site's IUnknown.
    if (riid == IID_IUnknown || riid == IID_IPreviewHandlerFrame) {
        *out = static_cast<IPreviewHandlerFrame*>(this);
    } else if (riid == IID_IServiceProvider) {
        *out = static_cast<IServiceProvider*>(this);
    } else if (riid == IID_IOleWindow) {
        *out = static_cast<IOleWindow*>(this);
    } else {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) PreviewHostSite::AddRef() { return static_cast<ULONG>(::InterlockedIncrement(&count_)); }

STDMETHODIMP_(ULONG) PreviewHostSite::Release() {
    const LONG count = ::InterlockedDecrement(&count_);
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
}

STDMETHODIMP PreviewHostSite::GetWindowContext(PREVIEWHANDLERFRAMEINFO* info) {
    if (!info) return E_POINTER;
    info->haccel = nullptr;
    info->cAccelEntries = 0;
    return S_OK;
}

// The frame claims the keys the file manager's lister uses for itself and
// hands them to it; every other key stays with the handler.
STDMETHODIMP PreviewHostSite::TranslateAccelerator(MSG* message) {
    return message && ForwardListerKey(*message) ? S_OK : S_FALSE;
}

STDMETHODIMP PreviewHostSite::QueryService(REFGUID service, REFIID riid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (IsEqualGUID(service, IID_IPreviewHandlerFrame) || IsEqualGUID(service, IID_IOleWindow))
        return QueryInterface(riid, out);
    return E_NOINTERFACE;
}

STDMETHODIMP PreviewHostSite::GetWindow(HWND* out) {
    if (!out) return E_POINTER;
    *out = window_;
    return S_OK;
}

STDMETHODIMP PreviewHostSite::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }

}  // namespace folvane
