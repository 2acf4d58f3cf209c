#include "host/quick/preview_host.h"

#include <objbase.h>
#include <ocidl.h>
#include <shlwapi.h>
#include <shobjidl.h>

#include <utility>

#include "host/host_config.h"
#include "host/log.h"
#include "host/pane_look.h"
#include "host/quick/handler_visuals.h"
#include "host/quick/preview_host_site.h"
#include "host/session.h"
#include "shared/win/handler_resolution.h"
#include "shared/win/handles.h"

namespace folvane {

namespace {

// Takes the site away before the handler is let go, so it drops its reference.
void ClearSite(const ComPtr<IPreviewHandler>& handler) {
    HRESULT hr = S_OK;
    const ComPtr<IObjectWithSite> withSite = handler.Query<IObjectWithSite>(&hr);
    if (SUCCEEDED(hr)) withSite->SetSite(nullptr);
}

// After a failure from the initialisation on; Unload is not called because
// nothing was shown.
void CleanUpFailedLoad(ComPtr<IPreviewHandler>& handler, ComPtr<IUnknown>& object) {
    ClearSite(handler);
    handler.reset();
    object.reset();
}

void HandOverSite(const ComPtr<IPreviewHandler>& handler, HWND render) {
    HRESULT hr = S_OK;
    const ComPtr<IObjectWithSite> withSite = handler.Query<IObjectWithSite>(&hr);
    LogStep(L"QI IObjectWithSite", hr);
    if (FAILED(hr)) return;
    // The handler's own reference keeps the site alive; the host keeps none.
    auto site = ComPtr<IPreviewHandlerFrame>::Attach(new PreviewHostSite(render));
    const HRESULT setHr = withSite->SetSite(site.get());
    LogStep(L"IObjectWithSite::SetSite", setHr);
}

// The three ways of giving the handler the file, in order; the first that
// works ends the search. S_OK, or the code to return.
HRESULT InitialiseWithFile(const ComPtr<IUnknown>& object, const std::wstring& path) {
    HRESULT lastFailure = S_OK;
    {
        HRESULT hr = S_OK;
        const ComPtr<IInitializeWithFile> withFile = object.Query<IInitializeWithFile>(&hr);
        LogStep(L"QI IInitializeWithFile", hr);
        if (SUCCEEDED(hr)) {
            hr = withFile->Initialize(path.c_str(), STGM_READ);
            LogStep(L"IInitializeWithFile::Initialize", hr);
            if (SUCCEEDED(hr)) return S_OK;
            lastFailure = hr;
        }
    }
    {
        HRESULT hr = S_OK;
        const ComPtr<IInitializeWithStream> withStream = object.Query<IInitializeWithStream>(&hr);
        LogStep(L"QI IInitializeWithStream", hr);
        if (SUCCEEDED(hr)) {
            ComPtr<IStream> stream;
            hr = ::SHCreateStreamOnFileEx(path.c_str(), STGM_READ | STGM_SHARE_DENY_NONE, 0, FALSE, nullptr,
                                          stream.put());
            LogStep(L"SHCreateStreamOnFileEx", hr);
            if (FAILED(hr)) {
                lastFailure = hr;
            } else if (stream) {
                hr = withStream->Initialize(stream.get(), STGM_READ);
                LogStep(L"IInitializeWithStream::Initialize", hr);
                if (SUCCEEDED(hr)) return S_OK;
                lastFailure = hr;
            }
        }
    }
    {
        HRESULT hr = S_OK;
        const ComPtr<IInitializeWithItem> withItem = object.Query<IInitializeWithItem>(&hr);
        LogStep(L"QI IInitializeWithItem", hr);
        if (SUCCEEDED(hr)) {
            ComPtr<IShellItem> item;
            hr = ::SHCreateItemFromParsingName(path.c_str(), nullptr, IID_IShellItem, item.put_void());
            LogStep(L"SHCreateItemFromParsingName", hr);
            if (FAILED(hr)) {
                lastFailure = hr;
            } else if (item) {
                hr = withItem->Initialize(item.get(), STGM_READ);
                LogStep(L"IInitializeWithItem::Initialize", hr);
                if (SUCCEEDED(hr)) return S_OK;
                lastFailure = hr;
            }
        }
    }
    HostLog(L"  no Initialize* interface succeeded");
    return FAILED(lastFailure) ? lastFailure : E_NOINTERFACE;
}

}  // namespace

QuickState& Quick() {
    static QuickState state;
    return state;
}

HRESULT TryLoadHandlerSta(const std::wstring& path) {
    UnloadPreviewSta();
    HostSession& s = Session();
    const HWND render = s.renderWindow;
    HostLog(L"TryLoadHandlerSta: path='%ls' render=0x%p", path.c_str(), static_cast<void*>(render));

    CLSID clsid{};
    HRESULT hr = FindPreviewHandlerClsid(path, Overrides(), &clsid, &HostLog);
    if (FAILED(hr)) {
        LogStep(L"FindPreviewHandlerClsid", hr);
        return hr;
    }
    wchar_t clsidText[64] = {};
    ::StringFromGUID2(clsid, clsidText, 64);
    HostLog(L"  CLSID = %ls", clsidText);

    // Always out of process: a handler that crashes or hangs takes only its own process.
    ComPtr<IUnknown> object;
    hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, object.put_void());
    LogStep(L"CoCreateInstance", hr);
    if (FAILED(hr)) return hr;
    // The activation dispatched messages; after a CLOSE read then, the
    // handler is let go before it is given the window.
    if (s.closing) {
        hr = E_ABORT;
        LogStep(L"the host is closing", hr);
        return hr;
    }

    ComPtr<IPreviewHandler> handler = object.Query<IPreviewHandler>(&hr);
    LogStep(L"QI IPreviewHandler", hr);
    if (FAILED(hr)) return hr;  // `object` lets go of the activated object

    HandOverSite(handler, render);

    hr = InitialiseWithFile(object, path);
    if (FAILED(hr)) {
        CleanUpFailedLoad(handler, object);
        return hr;
    }

    RECT client{};
    ::GetClientRect(render, &client);
    HostLog(L"  render client rect = (%ld,%ld)-(%ld,%ld)", client.left, client.top, client.right, client.bottom);
    hr = handler->SetWindow(render, &client);
    LogStep(L"IPreviewHandler::SetWindow", hr);
    if (FAILED(hr)) {
        CleanUpFailedLoad(handler, object);
        return hr;
    }

    ApplyVisuals(handler, PaneLookSta(), render);

    hr = handler->DoPreview();
    LogStep(L"IPreviewHandler::DoPreview", hr);
    if (FAILED(hr)) {
        CleanUpFailedLoad(handler, object);
        return hr;
    }

    // Messages dispatched during the calls above may have closed the host and
    // destroyed the window; a preview kept then would outlive the apartment.
    if (s.renderWindow != render || !::IsWindow(render)) {
        hr = HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
        LogStep(L"render window went away during the load", hr);
        handler->Unload();
        CleanUpFailedLoad(handler, object);
        return hr;
    }

    Quick().previewObject = std::move(object);
    Quick().previewHandler = std::move(handler);
    ::RedrawWindow(render, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    HostLog(L"  TryLoadHandlerSta SUCCESS");
    return S_OK;
}

void UnloadPreviewSta() {
    // Moved out first: calls into the handler dispatch messages, and a resize
    // or a second unload arriving meanwhile must not reach this handler.
    QuickState& quick = Quick();
    ComPtr<IPreviewHandler> handler = std::move(quick.previewHandler);
    ComPtr<IUnknown> object = std::move(quick.previewObject);
    if (handler) {
        ClearSite(handler);
        handler->Unload();
        handler.reset();
    }
    object.reset();
}

}  // namespace folvane
