#include "host/quick/preview_host.h"

#include <objbase.h>
#include <ocidl.h>
#include <shlwapi.h>
#include <shobjidl.h>

#include <utility>

#include "host/host_config.h"
#include "host/log.h"
#include "host/quick/preview_host_site.h"
#include "host/session.h"
#include "shared/win/handler_resolution.h"
#include "shared/win/handles.h"

namespace folvane {

namespace {

unsigned long Code(HRESULT hr) { return static_cast<unsigned long>(hr); }

// Takes the site away before the handler is let go, so it drops its reference.
void ClearSite(IPreviewHandler* handler) {
    ComPtr<IObjectWithSite> withSite;
    if (SUCCEEDED(handler->QueryInterface(IID_IObjectWithSite, withSite.put_void()))) withSite->SetSite(nullptr);
}

// After a failure from the initialisation on; Unload is not called because
// nothing was shown.
void CleanUpFailedLoad(ComPtr<IPreviewHandler>& handler, ComPtr<IUnknown>& object) {
    ClearSite(handler.get());
    handler.reset();
    object.reset();
}

void HandOverSite(IPreviewHandler* handler, HWND render) {
    ComPtr<IObjectWithSite> withSite;
    const HRESULT hr = handler->QueryInterface(IID_IObjectWithSite, withSite.put_void());
    HostLog(L"  QI IObjectWithSite -> 0x%08lX", Code(hr));
    if (FAILED(hr)) return;
    // The handler's own reference keeps the site alive; the host keeps none.
    auto site = ComPtr<IPreviewHandlerFrame>::Attach(new PreviewHostSite(render));
    const HRESULT setHr = withSite->SetSite(site.get());
    HostLog(L"  IObjectWithSite::SetSite -> 0x%08lX", Code(setHr));
}

// The three ways of giving the handler the file, in order; the first that
// works ends the search. S_OK, or the code to return.
HRESULT InitialiseWithFile(IUnknown* object, const std::wstring& path) {
    HRESULT lastFailure = S_OK;
    {
        ComPtr<IInitializeWithFile> withFile;
        HRESULT hr = object->QueryInterface(IID_IInitializeWithFile, withFile.put_void());
        HostLog(L"  QI IInitializeWithFile -> 0x%08lX", Code(hr));
        if (SUCCEEDED(hr)) {
            hr = withFile->Initialize(path.c_str(), STGM_READ);
            HostLog(L"  IInitializeWithFile::Initialize -> 0x%08lX", Code(hr));
            if (SUCCEEDED(hr)) return S_OK;
            lastFailure = hr;
        }
    }
    {
        ComPtr<IInitializeWithStream> withStream;
        HRESULT hr = object->QueryInterface(IID_IInitializeWithStream, withStream.put_void());
        HostLog(L"  QI IInitializeWithStream -> 0x%08lX", Code(hr));
        if (SUCCEEDED(hr)) {
            ComPtr<IStream> stream;
            hr = ::SHCreateStreamOnFileEx(path.c_str(), STGM_READ | STGM_SHARE_DENY_NONE, 0, FALSE, nullptr,
                                          stream.put());
            HostLog(L"  SHCreateStreamOnFileEx -> 0x%08lX", Code(hr));
            if (FAILED(hr)) {
                lastFailure = hr;
            } else if (stream) {
                hr = withStream->Initialize(stream.get(), STGM_READ);
                HostLog(L"  IInitializeWithStream::Initialize -> 0x%08lX", Code(hr));
                if (SUCCEEDED(hr)) return S_OK;
                lastFailure = hr;
            }
        }
    }
    {
        ComPtr<IInitializeWithItem> withItem;
        HRESULT hr = object->QueryInterface(IID_IInitializeWithItem, withItem.put_void());
        HostLog(L"  QI IInitializeWithItem -> 0x%08lX", Code(hr));
        if (SUCCEEDED(hr)) {
            ComPtr<IShellItem> item;
            hr = ::SHCreateItemFromParsingName(path.c_str(), nullptr, IID_IShellItem, item.put_void());
            HostLog(L"  SHCreateItemFromParsingName -> 0x%08lX", Code(hr));
            if (FAILED(hr)) {
                lastFailure = hr;
            } else if (item) {
                hr = withItem->Initialize(item.get(), STGM_READ);
                HostLog(L"  IInitializeWithItem::Initialize -> 0x%08lX", Code(hr));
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
        HostLog(L"  FindPreviewHandlerClsid -> 0x%08lX", Code(hr));
        return hr;
    }
    wchar_t clsidText[64] = {};
    ::StringFromGUID2(clsid, clsidText, 64);
    HostLog(L"  CLSID = %ls", clsidText);

    // Always out of process: a handler that crashes or hangs takes only its own process.
    ComPtr<IUnknown> object;
    hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, object.put_void());
    HostLog(L"  CoCreateInstance -> 0x%08lX", Code(hr));
    if (FAILED(hr)) return hr;

    ComPtr<IPreviewHandler> handler;
    hr = object->QueryInterface(IID_IPreviewHandler, handler.put_void());
    HostLog(L"  QI IPreviewHandler -> 0x%08lX", Code(hr));
    if (FAILED(hr)) return hr;  // `object` lets go of the activated object

    HandOverSite(handler.get(), render);

    hr = InitialiseWithFile(object.get(), path);
    if (FAILED(hr)) {
        CleanUpFailedLoad(handler, object);
        return hr;
    }

    RECT client{};
    ::GetClientRect(render, &client);
    HostLog(L"  render client rect = (%ld,%ld)-(%ld,%ld)", client.left, client.top, client.right, client.bottom);
    hr = handler->SetWindow(render, &client);
    HostLog(L"  IPreviewHandler::SetWindow -> 0x%08lX", Code(hr));
    if (FAILED(hr)) {
        CleanUpFailedLoad(handler, object);
        return hr;
    }

    hr = handler->DoPreview();
    HostLog(L"  IPreviewHandler::DoPreview -> 0x%08lX", Code(hr));
    if (FAILED(hr)) {
        CleanUpFailedLoad(handler, object);
        return hr;
    }

    // Messages dispatched during the calls above may have closed the host and
    // destroyed the window; a preview kept then would outlive the apartment.
    if (s.renderWindow != render || !::IsWindow(render)) {
        hr = HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
        HostLog(L"  render window went away during the load -> 0x%08lX", Code(hr));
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
        ClearSite(handler.get());
        handler->Unload();
        handler.reset();
    }
    object.reset();
}

}  // namespace folvane
