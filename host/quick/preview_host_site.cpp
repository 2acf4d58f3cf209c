#include "host/quick/preview_host_site.h"

#include "host/base/key_forwarding.h"

namespace folvane {

STDMETHODIMP PreviewHostSite::QueryInterface(REFIID riid, void** out) {
    if (out == nullptr) return E_POINTER;
    // One row per interface, as QISearch takes them (without loading
    // shlwapi for it); the first row also answers for IUnknown.
    struct Row {
        const IID* iid;
        void* (*cast)(PreviewHostSite*);
    };
    static const Row kRows[] = {
        {&IID_IPreviewHandlerFrame,
         [](PreviewHostSite* site) -> void* { return static_cast<IPreviewHandlerFrame*>(site); }},
        {&IID_IServiceProvider, [](PreviewHostSite* site) -> void* { return static_cast<IServiceProvider*>(site); }},
        {&IID_IOleWindow, [](PreviewHostSite* site) -> void* { return static_cast<IOleWindow*>(site); }},
    };
    *out = nullptr;
    for (const Row& row : kRows) {
        if (riid == *row.iid || (riid == IID_IUnknown && &row == &kRows[0])) {
            *out = row.cast(this);
            AddRef();
            return S_OK;
        }
    }
    return E_NOINTERFACE;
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
