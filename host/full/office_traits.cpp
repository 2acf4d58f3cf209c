#include "host/full/office_traits.h"

#include "host/base/log.h"
#include "host/base/session.h"
#include "host/base/ui_metrics.h"
#include "host/full/automation.h"

namespace folvane {

namespace {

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
    {OfficeApp::Word, L"LoadWordFullSta", L"Word.Application", L"Documents", L"OpusApp", L"Hwnd", nullptr, 0, true,
     false, nullptr, WordOpenArguments, SetupWordView, CloseWordDocument},
    {OfficeApp::Excel, L"LoadExcelFullSta", L"Excel.Application", L"Workbooks", L"XLMAIN", L"Hwnd", nullptr, -1, true,
     false, SizeExcelToPane, ExcelOpenArguments, SetupExcelView, CloseExcelWorkbook},
    {OfficeApp::PowerPoint, L"LoadPowerPointFullSta", L"PowerPoint.Application", L"Presentations", L"PPTFrameClass",
     L"HWND", L"Hwnd", 1, false, true, nullptr, PowerPointOpenArguments, SetupPowerPointView,
     ClosePowerPointPresentation},
};

}  // namespace

const OfficeTraits* TraitsOf(OfficeApp app) {
    for (const OfficeTraits& traits : kOfficeTraits)
        if (traits.app == app) return &traits;
    return nullptr;
}

}  // namespace folvane
