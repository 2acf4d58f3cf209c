#include "host/full/office.h"

#include <cwchar>
#include <optional>
#include <utility>
#include <vector>

#include "host/call_limits.h"
#include "host/full/full_state.h"
#include "host/full/office_internal.h"
#include "host/full/office_process_rules.h"
#include "host/full/office_watch.h"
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
    BSTR b = late::SysAllocString(text);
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

HRESULT DispatchIdOf(IDispatch* object, const wchar_t* name, DISPID* id) {
    if (!object) return E_POINTER;
    DISPID found = DISPID_UNKNOWN;
    LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
    const HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &found);
    if (SUCCEEDED(hr)) *id = found;
    return hr;
}

HRESULT InvokeByName(IDispatch* object, const wchar_t* name, WORD flags, VARIANT* args, UINT argCount,
                     VARIANT* result) {
    DISPID id = DISPID_UNKNOWN;
    const HRESULT hr = DispatchIdOf(object, name, &id);
    if (FAILED(hr)) return hr;
    return InvokeById(object, id, flags, args, argCount, result);
}

HRESULT InvokeById(IDispatch* object, DISPID id, WORD flags, VARIANT* args, UINT argCount, VARIANT* result) {
    if (!object) return E_POINTER;
    HRESULT hr = S_OK;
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
    late::SysFreeString(exception.bstrSource);
    late::SysFreeString(exception.bstrDescription);
    late::SysFreeString(exception.bstrHelpFile);
    return hr;
}

namespace {

constexpr UINT kMaxOpenArguments = 8;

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

// Word: print layout fitted to the pane, no rulers, protected for reading.
void SetupWordView(OfficeSession& word, IDispatch*) {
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

void SetupExcelView(OfficeSession&, IDispatch* application) {
    ComPtr<IDispatch> window = GetObjectProperty(application, L"ActiveWindow");
    if (!window) return;
    const HRESULT hr = PutI4Property(window.get(), L"Zoom", 100);
    HostLog(L"  Excel ActiveWindow.Zoom = 100 -> 0x%08lX", static_cast<unsigned long>(hr));
}

void SetupPowerPointView(OfficeSession& powerPoint, IDispatch*) {
    ComPtr<IDispatch> window = GetObjectProperty(powerPoint.application.get(), L"ActiveWindow");
    if (!window) return;
    ComPtr<IDispatch> view = GetObjectProperty(window.get(), L"View");
    if (!view) return;
    const HRESULT hr = PutI4Property(view.get(), L"ZoomToFit", -1);  // msoTrue
    HostLog(L"  PowerPoint View.ZoomToFit = msoTrue -> 0x%08lX", static_cast<unsigned long>(hr));
}

// Excel takes its size in points; the pane's pixels are converted at its dpi.
void SizeExcelToPane(IDispatch* application) {
    HWND render = Session().renderWindow;
    if (!render) return;
    RECT client{};
    ::GetClientRect(render, &client);
    const double dpi = static_cast<double>(DpiForWindowOr96(render));
    Variant width;
    width.SetR8((client.right - client.left) * 72.0 / dpi);
    PutProperty(application, L"Width", width);
    Variant height;
    height.SetR8((client.bottom - client.top) * 72.0 / dpi);
    PutProperty(application, L"Height", height);
}

// A protected document must fail at once: without a password argument Office
// asks for one in a prompt nobody sees, and the load waits for it forever.
// The text is one no real password is expected to be.
constexpr const wchar_t* kNoPassword = L"FolvaneNoPassword";

void SetMissing(Variant& arg) {
    arg.clear();
    (*arg).vt = VT_ERROR;
    (*arg).scode = DISP_E_PARAMNOTFOUND;
}

// The Open arguments after the path, in Invoke order (last positional
// argument first); the path goes into args[count - 1].
UINT WordOpenArguments(Variant (&args)[kMaxOpenArguments]) {
    args[7 - 1].SetBool(false);        // ConfirmConversions (position 2)
    args[7 - 2].SetBool(true);         // ReadOnly (position 3)
    args[7 - 3].SetBool(false);        // AddToRecentFiles (position 4)
    args[7 - 4].SetBstr(kNoPassword);  // PasswordDocument (position 5)
    SetMissing(args[7 - 5]);           // PasswordTemplate (position 6)
    SetMissing(args[7 - 6]);           // Revert (position 7)
    args[7 - 7].SetBstr(kNoPassword);  // WritePasswordDocument (position 8)
    return 8;
}

UINT ExcelOpenArguments(Variant (&args)[kMaxOpenArguments]) {
    args[5 - 1].SetI4(0);              // UpdateLinks (position 2)
    args[5 - 2].SetBool(true);         // ReadOnly (position 3)
    SetMissing(args[5 - 3]);           // Format (position 4)
    args[5 - 4].SetBstr(kNoPassword);  // Password (position 5)
    args[5 - 5].SetBstr(kNoPassword);  // WriteResPassword (position 6)
    return 6;
}

// PowerPoint's Open takes no password.
UINT PowerPointOpenArguments(Variant (&args)[kMaxOpenArguments]) {
    args[3 - 1].SetI4(-1);  // ReadOnly = msoTrue (position 2)
    args[3 - 2].SetI4(0);   // Untitled = msoFalse (position 3)
    args[3 - 3].SetI4(-1);  // WithWindow = msoTrue (position 4)
    return 4;
}

void CloseWordDocument(IDispatch* document) {
    Variant save;
    save.SetI4(0);  // wdDoNotSaveChanges
    CallMethod(document, L"Close", save.get(), 1);
}

void CloseExcelWorkbook(IDispatch* workbook) {
    Variant save;
    save.SetBool(false);
    CallMethod(workbook, L"Close", save.get(), 1);
}

void ClosePowerPointPresentation(IDispatch* presentation) {
    PutBoolProperty(presentation, L"Saved", true);
    CallMethod(presentation, L"Close", nullptr, 0);
}

// What differs between the three applications.
struct OfficeTraits {
    OfficeApp app;
    const wchar_t* loadName;  // the name the log gives the load
    const wchar_t* progId;
    const wchar_t* collection;  // of the open documents
    const wchar_t* windowClass;
    const wchar_t* windowProperty;               // the main window's handle
    const wchar_t* alternateWindowProperty;      // asked when the first gives none; may be null
    int displayAlerts;                           // as a number; -1: as the Boolean false
    bool hiddenWhileOpening;                     // invisible until the document is open
    bool mayBeShared;                            // a running instance is reused, never quit
    void (*beforeOpen)(IDispatch* application);  // may be null
    UINT (*openArguments)(Variant (&args)[kMaxOpenArguments]);
    void (*setupView)(OfficeSession& office, IDispatch* application);
    void (*closeDocument)(IDispatch* document);
};

constexpr OfficeTraits kOfficeTraits[] = {
    {OfficeApp::Word, L"LoadWordFullSta", L"Word.Application", L"Documents", L"OpusApp", L"Hwnd", nullptr, 0, true,
     false, nullptr, WordOpenArguments, SetupWordView, CloseWordDocument},
    {OfficeApp::Excel, L"LoadExcelFullSta", L"Excel.Application", L"Workbooks", L"XLMAIN", L"Hwnd", nullptr, -1, true,
     false, SizeExcelToPane, ExcelOpenArguments, SetupExcelView, CloseExcelWorkbook},
    {OfficeApp::PowerPoint, L"LoadPowerPointFullSta", L"PowerPoint.Application", L"Presentations", L"PPTFrameClass",
     L"HWND", L"Hwnd", 1, false, true, nullptr, PowerPointOpenArguments, SetupPowerPointView,
     ClosePowerPointPresentation},
};

// Null for OfficeApp::None.
const OfficeTraits* TraitsOf(OfficeApp app) {
    for (const OfficeTraits& traits : kOfficeTraits)
        if (traits.app == app) return &traits;
    return nullptr;
}

// The process the activation just started, into *server; false (logged)
// when the host would be driving a process it did not start. A shared
// PowerPoint that was running already is the one exception.
bool IdentifyStartedServer(const OfficeTraits& traits, const CLSID& clsid, const std::vector<unsigned long>& before,
                           bool shared, unsigned long* server) {
    const wchar_t* name = OfficeAppName(traits.app);
    const std::wstring image = RegisteredServerImage(clsid);
    const StartedServers started = FindStartedServers(before, RunningProcesses(), image);
    if (started.count == 1) {
        *server = started.id;
        HostLog(L"  %ls process started by the host: pid=%lu", name, started.id);
        return true;
    }
    if (started.count == 0 && shared) return true;
    if (image.empty())
        HostLog(
            L"  %ls: no local server is registered for its class \u2014 its process cannot be told, full mode "
            L"refused",
            name);
    else if (started.count == 0)
        HostLog(
            L"  %ls: the activation started no new '%ls' process (an instance that was running already "
            L"answered) \u2014 full mode refused",
            name, image.c_str());
    else
        HostLog(
            L"  %ls: %zu new '%ls' processes appeared \u2014 cannot tell which one is the host's, full mode "
            L"refused",
            name, started.count, image.c_str());
    return false;
}

HRESULT CreateOfficeApplication(const OfficeTraits& traits, OfficeSession& office) {
    ForgetOpenCache(traits.app);  // a new instance's collection is asked for anew
    bool shared = false;
    if (traits.mayBeShared) {
        shared = FindOfficeTopLevelWindow(traits.windowClass, nullptr) != nullptr;
        HostLog(L"  %ls pre-existing instance: %ls", OfficeAppName(traits.app),
                shared ? L"yes (shared \u2014 will not Quit or assign to job)" : L"no (new process)");
    }
    CLSID clsid{};
    HRESULT hr = ::CLSIDFromProgID(traits.progId, &clsid);
    HostLog(L"  CLSIDFromProgID(%ls) -> 0x%08lX", traits.progId, static_cast<unsigned long>(hr));
    if (FAILED(hr)) return hr;
    const std::vector<unsigned long> before = RunningProcessIds();
    ComPtr<IDispatch> application;
    hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, application.put_void());
    HostLog(L"  CoCreateInstance(%ls) -> 0x%08lX", traits.progId, static_cast<unsigned long>(hr));
    if (FAILED(hr)) return hr;
    if (!application) return E_NOINTERFACE;
    // Before anything is sent to it: somebody else's instance keeps its
    // settings, and a hang inside Open cannot leave ours behind the host.
    unsigned long server = 0;
    if (!IdentifyStartedServer(traits, clsid, before, shared, &server)) return E_FAIL;
    if (!shared) AssignOfficeProcessToJob(server);

    if (traits.displayAlerts < 0) {
        PutBoolProperty(application.get(), L"DisplayAlerts", false);
    } else {
        PutI4Property(application.get(), L"DisplayAlerts", traits.displayAlerts);
    }
    // 3 is msoAutomationSecurityForceDisable: no macro of the shown file runs.
    hr = PutI4Property(application.get(), L"AutomationSecurity", 3);
    HostLog(L"  %ls.AutomationSecurity=ForceDisable -> 0x%08lX", OfficeAppName(traits.app),
            static_cast<unsigned long>(hr));
    if (traits.hiddenWhileOpening) PutBoolProperty(application.get(), L"Visible", false);

    office.application = std::move(application);
    office.serverProcessId = server;
    if (traits.mayBeShared) office.shared = shared;
    return S_OK;
}

// The window the application reports for itself, when it is a window of the
// process the host started (of any process for a shared instance).
HWND ReportedWindow(const OfficeTraits& traits, IDispatch* application, unsigned long server) {
    HWND window = DispGetHwndProperty(application, traits.windowProperty);
    if (!window && traits.alternateWindowProperty)
        window = DispGetHwndProperty(application, traits.alternateWindowProperty);
    // A handle that names no window cannot be installed; the caption search
    // finds the real one.
    if (!window || !::IsWindow(window)) return nullptr;
    const unsigned long owner = WindowProcessId(window);
    if (server != 0 && owner != server) {
        HostLog(L"  %ls window 0x%p belongs to pid=%lu, not to the host's pid=%lu \u2014 not used",
                OfficeAppName(traits.app), static_cast<void*>(window), owner, server);
        return nullptr;
    }
    return window;
}

HWND FindApplicationWindow(const OfficeTraits& traits, IDispatch* application, const std::wstring& path,
                           unsigned long server) {
    HWND window = ReportedWindow(traits, application, server);
    if (window) return window;
    if (server == 0) {
        HostLog(L"  FindOfficeTopLevelWindow(%ls): not searched \u2014 the shared instance's process is not known",
                traits.windowClass);
        return nullptr;
    }
    const std::size_t sep = path.find_last_of(L'\\');
    const std::wstring search = sep == std::wstring::npos ? path : path.substr(sep + 1);
    for (int attempt = 0; attempt < 40; ++attempt) {
        window = FindOfficeTopLevelWindow(traits.windowClass, search.c_str(), server);
        if (window) break;
        ::Sleep(25);
    }
    HostLog(L"  FindOfficeTopLevelWindow(%ls '%ls') = 0x%p", traits.windowClass, search.c_str(),
            static_cast<void*>(window));
    if (!window)
        HostLog(
            L"  FindOfficeTopLevelWindow(%ls): no window of pid=%lu is titled '%ls' \u2014 no other "
            L"process's window is taken",
            traits.windowClass, server, search.c_str());
    return window;
}

// Quits the other applications and makes sure this one runs with no document.
HRESULT PrepareApplication(const OfficeTraits& traits, OfficeSession& office) {
    for (OfficeApp other : kOfficeApps) {
        if (other != traits.app) ShutdownOfficeApp(other, true);
    }
    if (!office.application) {
        // Quitting the others dispatched messages; a CLOSE read then starts no new Office.
        if (Session().closing) return E_ABORT;
        return CreateOfficeApplication(traits, office);
    }
    CloseOfficeDocument(traits.app);
    // The host's own instance keeps its window on the pane: the next
    // document may show in the same window (KeptOverlay decides once it is
    // open). A shared instance's window is given back at once: should its
    // Open hang, nothing could take a window of somebody else's process
    // off the pane.
    if (office.shared || office.serverProcessId == 0) DetachOfficeOverlay(traits.app);
    return S_OK;
}

// The previous document's window, left installed while the next document
// opens: the same window showing the next document is neither hidden nor
// installed again (no flicker, no cross-process restyling). Meanwhile no
// tracking pass runs, so a window that went with its document is not taken
// for one the user closed. Unless Keep() was called the window is detached
// when the load ends, whichever way it ends.
class KeptOverlay {
public:
    explicit KeptOverlay(OfficeApp app) : app_(app) {
        const OfficeSession& office = *Full().Office(app);
        if (!office.shared && office.serverProcessId != 0) window_ = office.overlayWindow;
    }
    KeptOverlay(const KeptOverlay&) = delete;
    KeptOverlay& operator=(const KeptOverlay&) = delete;
    ~KeptOverlay() { Release(); }

    // True when `window` is the installed overlay still standing on the pane.
    bool Holds(HWND window) const {
        const OfficeSession& office = *Full().Office(app_);
        return window != nullptr && window == window_ && office.overlayWindow == window && office.overlayInstalled &&
               ::IsWindow(window) && ::IsWindowVisible(window) &&
               (::GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0;
    }
    // The window still stands on the pane as the installed overlay.
    bool Standing() const {
        const OfficeSession& office = *Full().Office(app_);
        return window_ != nullptr && office.overlayWindow == window_ && office.overlayInstalled;
    }
    void Keep() { kept_ = true; }
    // Ends the hold now: the window is detached unless it was kept.
    void Release() {
        if (released_) return;
        released_ = true;
        paused_.reset();
        if (!kept_ && window_ && Full().Office(app_)->overlayWindow == window_) DetachOfficeOverlay(app_);
    }

private:
    OfficeApp app_;
    HWND window_ = nullptr;
    std::optional<OverlayTrackingPaused> paused_{std::in_place};
    bool kept_ = false;
    bool released_ = false;
};

// Opens `path` read-only through the application's document collection,
// unless `mayOpen` refuses it at the last moment.
HRESULT OpenDocument(const OfficeTraits& traits, IDispatch* application, const std::wstring& path,
                     const OpenGate& mayOpen, ComPtr<IDispatch>* document) {
    HRESULT hr = S_OK;
    // The call thread may hold the collection from the previous document.
    ComPtr<IDispatch> collection;
    if (!OpenCacheHolds(traits.app)) {
        Variant collectionResult;
        hr = GetProperty(application, traits.collection, collectionResult);
        if (FAILED(hr) || collectionResult.type() != VT_DISPATCH || !(*collectionResult).pdispVal) {
            HostLog(L"  get %ls -> 0x%08lX vt=%d", traits.collection, static_cast<unsigned long>(hr),
                    static_cast<int>(collectionResult.type()));
            collectionResult.clear();
            return FAILED(hr) ? hr : E_FAIL;
        }
        collection = collectionResult.TakeDispatch();
    }

    // Office took its time to start; whatever the caller checked before may
    // no longer hold.
    if (mayOpen && !mayOpen()) {
        HostLog(L"  %ls.Open suppressed", traits.collection);
        return E_ACCESSDENIED;
    }
    Variant args[kMaxOpenArguments];
    const UINT count = traits.openArguments(args);
    if (!args[count - 1].SetBstr(path.c_str())) return E_OUTOFMEMORY;
    ComPtr<IDispatch> opened;
    VARTYPE openedType = VT_EMPTY;
    hr = InvokeOpenWatched(traits.app, collection.get(), traits.collection, args[0].get(), count, path, &opened,
                           &openedType);
    HostLog(L"  %ls.Open -> 0x%08lX vt=%d", traits.collection, static_cast<unsigned long>(hr),
            static_cast<int>(openedType));
    if (hr == kHrOfficeCallTimedOut || hr == kHrCallAbandonedForClose) {
        // The collection is the hung server's too: not even released.
        collection.release();
        return hr;
    }
    collection.reset();
    for (Variant& arg : args) arg.clear();
    if (FAILED(hr) || !opened) return FAILED(hr) ? hr : E_FAIL;
    *document = std::move(opened);
    return S_OK;
}

HRESULT LoadOfficeFull(const OfficeTraits& traits, const std::wstring& path, const OpenGate& mayOpen) {
    HostLog(L"%ls: path='%ls'", traits.loadName, path.c_str());
    ShowStatusLabel(L"Preview is loading\u2026");
    OfficeSession& office = *Full().Office(traits.app);
    const bool startedForThisLoad = !office.application;
    KeptOverlay kept(traits.app);
    HRESULT hr = PrepareApplication(traits, office);
    if (FAILED(hr)) return hr;
    // The reference keeps the object alive even if a nested message ends the session.
    ComPtr<IDispatch> application = office.application;
    if (traits.beforeOpen) traits.beforeOpen(application.get());

    hr = OpenDocument(traits, application.get(), path, mayOpen, &office.document);
    if (hr == kHrOfficeCallTimedOut || hr == kHrCallAbandonedForClose) {
        application.release();  // the session's reference is let go below, or left
        const HungOfficeEnd end = startedForThisLoad ? HungOfficeEnd::StartedForThisLoad
                                  : kept.Standing()  ? HungOfficeEnd::OwnWindowOverPane
                                                     : HungOfficeEnd::LeaveRunning;
        LetGoOfHungOffice(office, OfficeAppName(traits.app), end);
        RemoveStatusLabel();
        return hr;
    }
    if (FAILED(hr)) return hr;
    if (Session().closing) {
        HostLog(L"  %ls: the host is closing \u2014 document not shown", traits.loadName);
        return E_ABORT;
    }
    if (traits.hiddenWhileOpening) PutBoolProperty(application.get(), L"Visible", true);
    const HWND window = FindApplicationWindow(traits, application.get(), path, office.serverProcessId);
    if (kept.Holds(window)) {
        kept.Keep();
        kept.Release();
        TrackOfficeOverlay();
        HostLog(L"  ShowOfficeOverlaySta: overlay kept hwnd=0x%p app=%d (the next document shows in the same window)",
                static_cast<void*>(window), static_cast<int>(traits.app));
    } else {
        kept.Release();
        if (!window || !ShowOfficeOverlaySta(window, traits.app)) {
            CloseOfficeDocument(traits.app);
            return E_FAIL;
        }
    }
    traits.setupView(office, application.get());
    RemoveStatusLabel();
    HostLog(L"  %ls SUCCESS", traits.loadName);
    return S_OK;
}

struct WindowSearch {
    const wchar_t* windowClass;
    const wchar_t* caption;
    unsigned long processId;
    HWND found;
};

BOOL CALLBACK MatchOfficeWindow(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<WindowSearch*>(param);
    wchar_t className[64] = {};
    if (::GetClassNameW(window, className, 64) == 0) return TRUE;
    // Exact: a linguistic compare would take classes that merely look alike.
    if (std::wcscmp(className, search->windowClass) != 0) return TRUE;
    if (search->processId != 0 && WindowProcessId(window) != search->processId) return TRUE;
    if (search->caption) {
        wchar_t caption[512] = {};
        ::GetWindowTextW(window, caption, 512);
        if (!CaptionNamesDocument(caption, search->caption)) return TRUE;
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
        default: HostLog(L"  DispGetHwndProperty(%ls): unexpected VT=%d", name, static_cast<int>(v.vt)); return nullptr;
    }
}

HWND FindOfficeTopLevelWindow(const wchar_t* windowClass, const wchar_t* caption, unsigned long processId) {
    WindowSearch search{windowClass, caption, processId, nullptr};
    ::EnumWindows(MatchOfficeWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

void AssignOfficeProcessToJob(unsigned long pid) {
    const FullState& full = Full();
    if (!full.officeJob || pid == 0) return;
    UniqueHandle process(::OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, pid));
    if (!process) {
        HostLog(L"  AssignOfficeProcessToJob: OpenProcess(pid=%lu) failed err=%lu", pid, ::GetLastError());
        return;
    }
    const BOOL ok = ::AssignProcessToJobObject(full.officeJob.get(), process.get());
    const DWORD err = ok ? 0 : ::GetLastError();
    HostLog(L"  AssignProcessToJobObject(pid=%lu) -> %ls (err=%lu)", pid, ok ? L"OK" : L"FAIL", err);
}

HRESULT LoadOfficeFullSta(OfficeApp app, const std::wstring& path, const OpenGate& mayOpen) {
    const OfficeTraits* traits = TraitsOf(app);
    return traits ? LoadOfficeFull(*traits, path, mayOpen) : E_FAIL;
}

HRESULT LoadWordFullSta(const std::wstring& path, const OpenGate& mayOpen) {
    return LoadOfficeFullSta(OfficeApp::Word, path, mayOpen);
}
HRESULT LoadExcelFullSta(const std::wstring& path, const OpenGate& mayOpen) {
    return LoadOfficeFullSta(OfficeApp::Excel, path, mayOpen);
}
HRESULT LoadPowerPointFullSta(const std::wstring& path, const OpenGate& mayOpen) {
    return LoadOfficeFullSta(OfficeApp::PowerPoint, path, mayOpen);
}

void CloseOfficeDocument(OfficeApp app) {
    const OfficeTraits* traits = TraitsOf(app);
    if (!traits) return;
    // Taken out of the session first: a nested message during the call must
    // not close the same document again.
    ComPtr<IDispatch> document = std::move(Full().Office(app)->document);
    if (!document) return;
    // The call dispatches messages, and a window that goes with its document
    // must not look to a tracking pass as closed by the user.
    const OverlayTrackingPaused paused;
    traits->closeDocument(document.get());
}

void ShutdownOfficeApp(OfficeApp app, bool quit) {
    OfficeSession* office = Full().Office(app);
    if (!office) return;
    // The user closed the overlay's window, and its application with it.
    const bool closedByUser = office->overlayWindow && !::IsWindow(office->overlayWindow);
    CloseOfficeDocument(app);
    DetachOfficeOverlay(app);
    if (!quit) return;
    ForgetOpenCache(app);
    ComPtr<IDispatch> application = std::move(office->application);
    // Only a PowerPoint that ran before the host connected is shared. Every
    // other instance is the host's, also one given up before its window was
    // shown or after it was taken off the pane: none may outlive its use.
    const bool shared = std::exchange(office->shared, false);
    office->serverProcessId = 0;
    if (application && !closedByUser && !shared) {
        const HRESULT hr = CallMethod(application.get(), L"Quit", nullptr, 0);
        HostLog(L"  ShutdownOfficeApp: %ls.Quit -> 0x%08lX", OfficeAppName(app), static_cast<unsigned long>(hr));
    }
}

}  // namespace folvane
