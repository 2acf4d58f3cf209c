#include "host/full/office_traits.h"

#include "host/base/log.h"
#include "host/base/ui_metrics.h"
#include "host/full/automation.h"

namespace folvane {

namespace {

// Word: print layout fitted to the pane, no rulers, protected for reading.
void SetupWordView(IDispatch* application, IDispatch* document) {
    if (ComPtr<IDispatch> window = GetObjectProperty(application, L"ActiveWindow")) {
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
    if (document) {
        // Reading-only protection with an empty password: the user cannot
        // edit the shown copy, and there is nothing secret to keep.
        Variant args[3];
        args[2].SetI4(3);  // wdAllowOnlyReading
        args[1].SetBool(false);
        if (!args[0].SetBstr(L"")) return;
        const HRESULT hr = CallMethod(document, L"Protect", args[0].get(), 3);
        HostLog(L"  Document.Protect(wdAllowOnlyReading) -> 0x%08lX", static_cast<unsigned long>(hr));
    }
}

void SetupExcelView(IDispatch* application, IDispatch*) {
    ComPtr<IDispatch> window = GetObjectProperty(application, L"ActiveWindow");
    if (!window) return;
    const HRESULT hr = PutI4Property(window.get(), L"Zoom", 100);
    HostLog(L"  Excel ActiveWindow.Zoom = 100 -> 0x%08lX", static_cast<unsigned long>(hr));
}

void SetupPowerPointView(IDispatch* application, IDispatch*) {
    ComPtr<IDispatch> window = GetObjectProperty(application, L"ActiveWindow");
    if (!window) return;
    ComPtr<IDispatch> view = GetObjectProperty(window.get(), L"View");
    if (!view) return;
    const HRESULT hr = PutI4Property(view.get(), L"ZoomToFit", -1);  // msoTrue
    HostLog(L"  PowerPoint View.ZoomToFit = msoTrue -> 0x%08lX", static_cast<unsigned long>(hr));
}

// Excel takes its size in points; the pane's pixels are converted at its dpi.
void SizeExcelToPane(IDispatch* application, HWND render) {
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

// The arguments after the path, by their position in Open's call.
void WordOpenArguments(OpenArguments& args) {
    args[2].SetBool(false);        // ConfirmConversions
    args[3].SetBool(true);         // ReadOnly
    args[4].SetBool(false);        // AddToRecentFiles
    args[5].SetBstr(kNoPassword);  // PasswordDocument
    args.Omit(6);                  // PasswordTemplate
    args.Omit(7);                  // Revert
    args[8].SetBstr(kNoPassword);  // WritePasswordDocument
}

void ExcelOpenArguments(OpenArguments& args) {
    args[2].SetI4(0);              // UpdateLinks
    args[3].SetBool(true);         // ReadOnly
    args.Omit(4);                  // Format
    args[5].SetBstr(kNoPassword);  // Password
    args[6].SetBstr(kNoPassword);  // WriteResPassword
}

// PowerPoint's Open takes no password.
void PowerPointOpenArguments(OpenArguments& args) {
    args[2].SetI4(-1);  // ReadOnly = msoTrue
    args[3].SetI4(0);   // Untitled = msoFalse
    args[4].SetI4(-1);  // WithWindow = msoTrue
}

HRESULT CloseWordDocument(IDispatch* document) {
    Variant save;
    save.SetI4(0);  // wdDoNotSaveChanges
    return CallMethod(document, L"Close", save.get(), 1);
}

HRESULT CloseExcelWorkbook(IDispatch* workbook) {
    Variant save;
    save.SetBool(false);
    return CallMethod(workbook, L"Close", save.get(), 1);
}

HRESULT ClosePowerPointPresentation(IDispatch* presentation) {
    const HRESULT hr = PutBoolProperty(presentation, L"Saved", true);
    if (hr == RPC_E_CALL_CANCELED) return hr;
    return CallMethod(presentation, L"Close", nullptr, 0);
}

constexpr OfficeTraits kOfficeTraits[] = {
    {
        .app = OfficeApp::Word,
        .loadName = L"LoadWordFullSta",
        .progId = L"Word.Application",
        .collection = L"Documents",
        .windowClass = L"OpusApp",
        .windowProperty = L"Hwnd",
        .displayAlerts = 0,  // wdAlertsNone
        .hiddenWhileOpening = true,
        .openArgumentCount = 8,
        .openArguments = WordOpenArguments,
        .setupView = SetupWordView,
        .closeDocument = CloseWordDocument,
    },
    {
        .app = OfficeApp::Excel,
        .loadName = L"LoadExcelFullSta",
        .progId = L"Excel.Application",
        .collection = L"Workbooks",
        .windowClass = L"XLMAIN",
        .windowProperty = L"Hwnd",
        .displayAlerts = kAlertsOffAsBoolean,
        .hiddenWhileOpening = true,
        .beforeOpen = SizeExcelToPane,
        .openArgumentCount = 6,
        .openArguments = ExcelOpenArguments,
        .setupView = SetupExcelView,
        .closeDocument = CloseExcelWorkbook,
    },
    {
        .app = OfficeApp::PowerPoint,
        .loadName = L"LoadPowerPointFullSta",
        .progId = L"PowerPoint.Application",
        .collection = L"Presentations",
        .windowClass = L"PPTFrameClass",
        .windowProperty = L"HWND",
        .alternateWindowProperty = L"Hwnd",
        .displayAlerts = 1,  // ppAlertsNone
        .mayBeShared = true,
        .openArgumentCount = 4,
        .openArguments = PowerPointOpenArguments,
        .setupView = SetupPowerPointView,
        .closeDocument = ClosePowerPointPresentation,
    },
};

}  // namespace

void OpenArguments::Omit(UINT position) {
    Variant& arg = (*this)[position];
    arg.clear();
    (*arg).vt = VT_ERROR;
    (*arg).scode = DISP_E_PARAMNOTFOUND;
}

void OpenArguments::Clear() {
    for (Variant& slot : slots_) slot.clear();
}

const OfficeTraits* TraitsOf(OfficeApp app) {
    for (const OfficeTraits& traits : kOfficeTraits)
        if (traits.app == app) return &traits;
    return nullptr;
}

}  // namespace folvane
