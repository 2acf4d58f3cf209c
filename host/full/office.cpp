#include "host/full/office.h"

#include <shlwapi.h>

#include <cwchar>

#include "host/full/full_state.h"
#include "host/full/overlay.h"
#include "host/log.h"
#include "host/office_app.h"
#include "host/session.h"
#include "host/status_label.h"

namespace folvane {

void Variant::SetI4(LONG v) noexcept {
    clear();
    value_.vt = VT_I4;
    value_.lVal = v;
}

void Variant::SetBool(bool v) noexcept {
    clear();
    value_.vt = VT_BOOL;
    value_.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
}

void Variant::SetR8(double v) noexcept {
    clear();
    value_.vt = VT_R8;
    value_.dblVal = v;
}

bool Variant::SetBstr(const wchar_t* text) noexcept {
    clear();
    BSTR b = ::SysAllocString(text);
    if (!b) return false;
    value_.vt = VT_BSTR;
    value_.bstrVal = b;
    return true;
}

ComPtr<IDispatch> Variant::TakeDispatch() noexcept {
    if (value_.vt != VT_DISPATCH) {
        clear();
        return nullptr;
    }
    IDispatch* p = value_.pdispVal;
    value_.vt = VT_EMPTY;
    value_.pdispVal = nullptr;
    return ComPtr<IDispatch>::Attach(p);
}

HRESULT InvokeByName(IDispatch* object, const wchar_t* name, WORD flags, VARIANT* args, UINT argCount,
                     VARIANT* result) {
    if (!object) return E_POINTER;
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return hr;
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS params{};
    params.rgvarg = args;
    params.cArgs = argCount;
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        params.rgdispidNamedArgs = &putId;
        params.cNamedArgs = 1;
    }
    EXCEPINFO exception{};
    UINT argError = 0;
    hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &exception, &argError);
    // A server that fills in exception details hands their strings to us.
    ::SysFreeString(exception.bstrSource);
    ::SysFreeString(exception.bstrDescription);
    ::SysFreeString(exception.bstrHelpFile);
    return hr;
}

namespace {

HRESULT PutProperty(IDispatch* object, const wchar_t* name, Variant& value) {
    return InvokeByName(object, name, DISPATCH_PROPERTYPUT, value.get(), 1, nullptr);
}

HRESULT PutI4Property(IDispatch* object, const wchar_t* name, LONG value) {
    Variant v;
    v.SetI4(value);
    return PutProperty(object, name, v);
}

HRESULT GetProperty(IDispatch* object, const wchar_t* name, Variant& result) {
    return InvokeByName(object, name, DISPATCH_PROPERTYGET, nullptr, 0, result.get());
}

// The object a property holds; null when the call fails or gives no object.
ComPtr<IDispatch> GetObjectProperty(IDispatch* object, const wchar_t* name) {
    Variant result;
    if (FAILED(GetProperty(object, name, result))) return nullptr;
    return result.TakeDispatch();
}

HRESULT CallMethod(IDispatch* object, const wchar_t* name, VARIANT* args, UINT argCount) {
    Variant result;
    return InvokeByName(object, name, DISPATCH_METHOD, args, argCount, result.get());
}

struct OfficeTraits {
    OfficeApp app;
    int number;
    const wchar_t* loadName;
    const wchar_t* progId;
    const wchar_t* collection;
    const wchar_t* windowClass;
};

constexpr OfficeTraits kWord{OfficeApp::Word, 1, L"LoadWordFullSta", L"Word.Application", L"Documents", L"OpusApp"};
constexpr OfficeTraits kExcel{OfficeApp::Excel, 2, L"LoadExcelFullSta", L"Excel.Application", L"Workbooks",
                              L"XLMAIN"};
constexpr OfficeTraits kPowerPoint{OfficeApp::PowerPoint, 3, L"LoadPowerPointFullSta", L"PowerPoint.Application",
                                   L"Presentations", L"PPTFrameClass"};

void CloseDocumentOf(OfficeApp app) {
    switch (app) {
        case OfficeApp::Word: CloseWordDocument(); break;
        case OfficeApp::Excel: CloseExcelWorkbook(); break;
        case OfficeApp::PowerPoint: ClosePowerPointPresentation(); break;
        default: break;
    }
}

HRESULT CreateOfficeApplication(const OfficeTraits& t, OfficeSession& office) {
    bool shared = false;
    if (t.app == OfficeApp::PowerPoint) {
        shared = FindOfficeTopLevelWindow(t.windowClass, nullptr) != nullptr;
        HostLog(L"  PowerPoint pre-existing instance: %ls",
                shared ? L"yes (shared \u2014 will not Quit or assign to job)" : L"no (new process)");
    }
    CLSID clsid{};
    HRESULT hr = ::CLSIDFromProgID(t.progId, &clsid);
    HostLog(L"  CLSIDFromProgID(%ls) -> 0x%08lX", t.progId, static_cast<unsigned long>(hr));
    if (FAILED(hr)) return hr;
    ComPtr<IDispatch> application;
    hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, application.put_void());
    HostLog(L"  CoCreateInstance(%ls) -> 0x%08lX", t.progId, static_cast<unsigned long>(hr));
    if (FAILED(hr)) return hr;
    if (!application) return E_NOINTERFACE;

    switch (t.app) {
        case OfficeApp::Word: PutI4Property(application.get(), L"DisplayAlerts", 0); break;
        case OfficeApp::Excel: PutBoolProperty(application.get(), L"DisplayAlerts", false); break;
        default: PutI4Property(application.get(), L"DisplayAlerts", 1); break;
    }
    // 3 is msoAutomationSecurityForceDisable: no macro of the shown file runs.
    hr = PutI4Property(application.get(), L"AutomationSecurity", 3);
    HostLog(L"  %ls.AutomationSecurity=ForceDisable -> 0x%08lX", OfficeAppName(t.app), static_cast<unsigned long>(hr));
    if (t.app != OfficeApp::PowerPoint) PutBoolProperty(application.get(), L"Visible", false);

    office.application = std::move(application);
    if (t.app == OfficeApp::PowerPoint) office.shared = shared;
    return S_OK;
}

// Excel takes its size in points; the pane's pixels are converted at its dpi.
void SizeExcelToPane(IDispatch* application) {
    HWND render = Session().renderWindow;
    if (!render) return;
    RECT rc{};
    ::GetClientRect(render, &rc);
    const double dpi = static_cast<double>(DpiForWindowOr96(render));
    Variant width;
    width.SetR8((rc.right - rc.left) * 72.0 / dpi);
    PutProperty(application, L"Width", width);
    Variant height;
    height.SetR8((rc.bottom - rc.top) * 72.0 / dpi);
    PutProperty(application, L"Height", height);
}

// Fills `args` in Invoke order (last positional argument first).
void FillOpenArguments(OfficeApp app, Variant (&args)[4], UINT* count) {
    switch (app) {
        case OfficeApp::Word:
            args[3 - 1].SetBool(false);  // ConfirmConversions (position 2)
            args[3 - 2].SetBool(true);   // ReadOnly (position 3)
            args[3 - 3].SetBool(false);  // AddToRecentFiles (position 4)
            *count = 4;
            break;
        case OfficeApp::Excel:
            args[2 - 1].SetI4(0);       // UpdateLinks (position 2)
            args[2 - 2].SetBool(true);  // ReadOnly (position 3)
            *count = 3;
            break;
        default:
            args[3 - 1].SetI4(-1);  // ReadOnly = msoTrue (position 2)
            args[3 - 2].SetI4(0);   // Untitled = msoFalse (position 3)
            args[3 - 3].SetI4(-1);  // WithWindow = msoTrue (position 4)
            *count = 4;
            break;
    }
}

HWND FindApplicationWindow(const OfficeTraits& t, IDispatch* application, const std::wstring& path) {
    HWND window = nullptr;
    if (t.app == OfficeApp::PowerPoint) {
        window = DispGetHwndProperty(application, L"HWND");
        if (!window) window = DispGetHwndProperty(application, L"Hwnd");
    } else {
        window = DispGetHwndProperty(application, L"Hwnd");
    }
    // A handle that names no window cannot be installed; the caption search
    // below finds the real one.
    if (window && !::IsWindow(window)) window = nullptr;
    if (window) return window;

    const std::size_t sep = path.find_last_of(L'\\');
    const std::wstring search = sep == std::wstring::npos ? path : path.substr(sep + 1);
    for (int attempt = 0; attempt < 40; ++attempt) {
        window = FindOfficeTopLevelWindow(t.windowClass, search.c_str());
        if (window) break;
        ::Sleep(25);
    }
    HostLog(L"  FindOfficeTopLevelWindow(%ls '%ls') = 0x%p", t.windowClass, search.c_str(),
            static_cast<void*>(window));
    if (!window) {
        window = FindOfficeTopLevelWindow(t.windowClass, nullptr);
        HostLog(L"  FindOfficeTopLevelWindow(%ls any) = 0x%p", t.windowClass, static_cast<void*>(window));
    }
    return window;
}

void SetupExcelView(IDispatch* application) {
    ComPtr<IDispatch> window = GetObjectProperty(application, L"ActiveWindow");
    if (!window) return;
    const HRESULT hr = PutI4Property(window.get(), L"Zoom", 100);
    HostLog(L"  Excel ActiveWindow.Zoom = 100 -> 0x%08lX", static_cast<unsigned long>(hr));
}

HRESULT LoadOfficeFullSta(const OfficeTraits& t, const std::wstring& path, const OpenGate& mayOpen) {
    HostLog(L"%ls: path='%ls'", t.loadName, path.c_str());
    ShowStatusLabel(L"Preview is loading\u2026");
    for (OfficeApp other : {OfficeApp::Word, OfficeApp::Excel, OfficeApp::PowerPoint}) {
        if (other != t.app) ShutdownOfficeApp(other, true);
    }

    OfficeSession& office = *Full().Office(t.app);
    if (office.application) {
        CloseDocumentOf(t.app);
        DetachOfficeOverlay(t.app);
    } else {
        const HRESULT hr = CreateOfficeApplication(t, office);
        if (FAILED(hr)) return hr;
    }
    // The reference keeps the object alive even if a nested message ends the session.
    const ComPtr<IDispatch> application = office.application;
    if (t.app == OfficeApp::Excel) SizeExcelToPane(application.get());

    Variant collectionResult;
    HRESULT hr = GetProperty(application.get(), t.collection, collectionResult);
    if (FAILED(hr) || collectionResult.type() != VT_DISPATCH || !(*collectionResult).pdispVal) {
        HostLog(L"  get %ls -> 0x%08lX vt=%d", t.collection, static_cast<unsigned long>(hr),
                static_cast<int>(collectionResult.type()));
        collectionResult.clear();
        return FAILED(hr) ? hr : E_FAIL;
    }
    ComPtr<IDispatch> collection = collectionResult.TakeDispatch();

    // Office took its time to start; whatever the caller checked before may
    // no longer hold.
    if (mayOpen && !mayOpen()) {
        HostLog(L"  %ls.Open suppressed", t.collection);
        return E_ACCESSDENIED;
    }
    Variant args[4];
    UINT count = 0;
    FillOpenArguments(t.app, args, &count);
    if (!args[count - 1].SetBstr(path.c_str())) return E_OUTOFMEMORY;
    Variant opened;
    hr = InvokeByName(collection.get(), L"Open", DISPATCH_METHOD, args[0].get(), count, opened.get());
    HostLog(L"  %ls.Open -> 0x%08lX vt=%d", t.collection, static_cast<unsigned long>(hr),
            static_cast<int>(opened.type()));
    collection.reset();
    for (Variant& arg : args) arg.clear();
    if (FAILED(hr) || opened.type() != VT_DISPATCH || !(*opened).pdispVal) {
        opened.clear();
        return FAILED(hr) ? hr : E_FAIL;
    }
    office.document = opened.TakeDispatch();

    if (t.app != OfficeApp::PowerPoint) PutBoolProperty(application.get(), L"Visible", true);

    const HWND window = FindApplicationWindow(t, application.get(), path);
    if (!window || !ShowOfficeOverlaySta(window, t.number)) {
        CloseDocumentOf(t.app);
        return E_FAIL;
    }
    if (!(t.app == OfficeApp::PowerPoint && office.shared)) AssignOfficeProcessToJob(window);
    switch (t.app) {
        case OfficeApp::Word: SetupWordView(); break;
        case OfficeApp::Excel: SetupExcelView(application.get()); break;
        default: SetupPowerPointView(); break;
    }
    RemoveStatusLabel();
    HostLog(L"  %ls SUCCESS", t.loadName);
    return S_OK;
}

struct WindowSearch {
    const wchar_t* windowClass;
    const wchar_t* caption;
    HWND found;
};

BOOL CALLBACK MatchOfficeWindow(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<WindowSearch*>(param);
    wchar_t className[64] = {};
    if (::GetClassNameW(window, className, 64) == 0) return TRUE;
    // Exact: a linguistic compare would take classes that merely look alike.
    if (std::wcscmp(className, search->windowClass) != 0) return TRUE;
    if (search->caption) {
        wchar_t caption[512] = {};
        ::GetWindowTextW(window, caption, 512);
        if (!::StrStrIW(caption, search->caption)) return TRUE;
    }
    search->found = window;
    return FALSE;
}

}  // namespace

HRESULT PutBoolProperty(IDispatch* object, const wchar_t* name, bool value) {
    Variant v;
    v.SetBool(value);
    return PutProperty(object, name, v);
}

HWND DispGetHwndProperty(IDispatch* object, const wchar_t* name) {
    Variant result;
    const HRESULT hr = GetProperty(object, name, result);
    if (FAILED(hr)) {
        HostLog(L"  DispGetHwndProperty(%ls): GetProperty -> 0x%08lX", name, static_cast<unsigned long>(hr));
        return nullptr;
    }
    const VARIANT& v = *result;
    switch (v.vt) {
        case VT_I4: return reinterpret_cast<HWND>(static_cast<INT_PTR>(v.lVal));
        case VT_INT: return reinterpret_cast<HWND>(static_cast<INT_PTR>(v.intVal));
        case VT_UI4: return reinterpret_cast<HWND>(static_cast<UINT_PTR>(v.ulVal));
        case VT_UINT: return reinterpret_cast<HWND>(static_cast<UINT_PTR>(v.uintVal));
        case VT_I8: return reinterpret_cast<HWND>(static_cast<INT_PTR>(v.llVal));
        case VT_UI8: return reinterpret_cast<HWND>(static_cast<UINT_PTR>(v.ullVal));
        default:
            HostLog(L"  DispGetHwndProperty(%ls): unexpected VT=%d", name, static_cast<int>(v.vt));
            return nullptr;
    }
}

HWND FindOfficeTopLevelWindow(const wchar_t* windowClass, const wchar_t* caption) {
    WindowSearch search{windowClass, caption, nullptr};
    ::EnumWindows(MatchOfficeWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

void AssignOfficeProcessToJob(HWND window) {
    const FullState& full = Full();
    if (!full.officeJob || !window) return;
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    if (pid == 0) return;
    UniqueHandle process(::OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, pid));
    if (!process) {
        HostLog(L"  AssignOfficeProcessToJob: OpenProcess(pid=%lu) failed err=%lu", pid, ::GetLastError());
        return;
    }
    const BOOL ok = ::AssignProcessToJobObject(full.officeJob.get(), process.get());
    const DWORD err = ok ? 0 : ::GetLastError();
    HostLog(L"  AssignProcessToJobObject(pid=%lu) -> %ls (err=%lu)", pid, ok ? L"OK" : L"FAIL", err);
}

void SetupWordView() {
    const OfficeSession& word = Full().word;
    if (ComPtr<IDispatch> window = GetObjectProperty(word.application.get(), L"ActiveWindow")) {
        if (ComPtr<IDispatch> view = GetObjectProperty(window.get(), L"View")) {
            HRESULT hr = PutI4Property(view.get(), L"Type", 3);  // wdPrintView
            HostLog(L"  View.Type = wdPrintView -> 0x%08lX", static_cast<unsigned long>(hr));
            if (ComPtr<IDispatch> zoom = GetObjectProperty(view.get(), L"Zoom")) {
                hr = PutI4Property(zoom.get(), L"PageFit", 2);  // wdPageFitBestFit
                HostLog(L"  Zoom.PageFit = wdPageFitBestFit -> 0x%08lX", static_cast<unsigned long>(hr));
            }
        }
        Variant rulers;
        rulers.SetBool(false);
        const HRESULT hr = PutProperty(window.get(), L"DisplayRulers", rulers);
        HostLog(L"  DisplayRulers = false -> 0x%08lX", static_cast<unsigned long>(hr));
    }
    if (word.document) {
        // Reading-only protection with an empty password: the user cannot
        // edit the shown copy, and there is nothing secret to keep.
        Variant args[3];
        args[2].SetI4(3);  // wdAllowOnlyReading
        args[1].SetBool(false);
        if (!args[0].SetBstr(L"")) return;
        const ComPtr<IDispatch> document = word.document;
        const HRESULT hr = CallMethod(document.get(), L"Protect", args[0].get(), 3);
        HostLog(L"  Document.Protect(wdAllowOnlyReading) -> 0x%08lX", static_cast<unsigned long>(hr));
    }
}

void SetupPowerPointView() {
    ComPtr<IDispatch> window = GetObjectProperty(Full().powerPoint.application.get(), L"ActiveWindow");
    if (!window) return;
    ComPtr<IDispatch> view = GetObjectProperty(window.get(), L"View");
    if (!view) return;
    const HRESULT hr = PutI4Property(view.get(), L"ZoomToFit", -1);  // msoTrue
    HostLog(L"  PowerPoint View.ZoomToFit = msoTrue -> 0x%08lX", static_cast<unsigned long>(hr));
}

HRESULT LoadWordFullSta(const std::wstring& path, const OpenGate& mayOpen) {
    return LoadOfficeFullSta(kWord, path, mayOpen);
}
HRESULT LoadExcelFullSta(const std::wstring& path, const OpenGate& mayOpen) {
    return LoadOfficeFullSta(kExcel, path, mayOpen);
}
HRESULT LoadPowerPointFullSta(const std::wstring& path, const OpenGate& mayOpen) {
    return LoadOfficeFullSta(kPowerPoint, path, mayOpen);
}

void CloseWordDocument() {
    // Taken out of the session first: a nested message during the call must
    // not close the same document again.
    ComPtr<IDispatch> document = std::move(Full().word.document);
    if (!document) return;
    Variant save;
    save.SetI4(0);  // wdDoNotSaveChanges
    CallMethod(document.get(), L"Close", save.get(), 1);
}

void CloseExcelWorkbook() {
    ComPtr<IDispatch> workbook = std::move(Full().excel.document);
    if (!workbook) return;
    Variant save;
    save.SetBool(false);
    CallMethod(workbook.get(), L"Close", save.get(), 1);
}

void ClosePowerPointPresentation() {
    ComPtr<IDispatch> presentation = std::move(Full().powerPoint.document);
    if (!presentation) return;
    PutBoolProperty(presentation.get(), L"Saved", true);
    CallMethod(presentation.get(), L"Close", nullptr, 0);
}

void ShutdownOfficeApp(OfficeApp app, bool quit) {
    OfficeSession* office = Full().Office(app);
    if (!office) return;
    const bool windowAlive = office->overlayWindow && ::IsWindow(office->overlayWindow);
    CloseDocumentOf(app);
    DetachOfficeOverlay(app);
    if (!quit) return;
    ComPtr<IDispatch> application = std::move(office->application);
    const bool shared = office->shared;
    if (app == OfficeApp::PowerPoint) office->shared = false;
    if (application && windowAlive && !(app == OfficeApp::PowerPoint && shared)) {
        CallMethod(application.get(), L"Quit", nullptr, 0);
    }
}

}  // namespace folvane
