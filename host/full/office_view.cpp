#include "host/full/office_view.h"

#include <functional>
#include <memory>
#include <string>

#include "host/base/log.h"
#include "host/full/automation.h"
#include "host/full/full_state.h"
#include "host/full/office_watch.h"
#include "shared/channel.h"

namespace folvane {

namespace {

// Word's and Excel's constants of the calls below.
constexpr LONG kWordStory = 6;              // wdStory
constexpr LONG kWordFindStop = 0;           // wdFindStop: the search does not wrap
constexpr LONG kWordDialogFilePrint = 88;   // wdDialogFilePrint
constexpr LONG kExcelDialogPrint = 8;       // xlDialogPrint
constexpr LONG kExcelValues = -4163;        // xlValues
constexpr LONG kExcelWhole = 1;             // xlWhole
constexpr LONG kExcelPart = 2;              // xlPart
constexpr LONG kExcelByRows = 1;            // xlByRows
constexpr LONG kExcelNext = 1;              // xlNext
constexpr LONG kExcelPrevious = 2;          // xlPrevious

// Positional arguments of one call, in Invoke order (the last one first),
// cleared whatever path leaves the scope.
template <UINT N>
struct Arguments {
    VARIANT values[N];
    Arguments() {
        for (VARIANT& v : values) late::VariantInit(&v);
    }
    ~Arguments() {
        for (VARIANT& v : values) late::VariantClear(&v);
    }
    Arguments(const Arguments&) = delete;
    Arguments& operator=(const Arguments&) = delete;
    // `position` counts from the first argument as written.
    VARIANT& operator[](UINT position) { return values[N - 1 - position]; }
};

void SetBool(VARIANT& v, bool value) {
    v.vt = VT_BOOL;
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

void SetI4(VARIANT& v, LONG value) {
    v.vt = VT_I4;
    v.lVal = value;
}

bool SetText(VARIANT& v, const std::wstring& text) {
    BSTR b = late::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!b) return false;
    v.vt = VT_BSTR;
    v.bstrVal = b;
    return true;
}


bool Logged(const wchar_t* what, HRESULT hr) {
    HostLog(L"  %ls -> 0x%08lX", what, static_cast<unsigned long>(hr));
    return SUCCEEDED(hr);
}

// A method without arguments of an object that a property of `object` gives.
bool CallOn(IDispatch* object, const wchar_t* property, const wchar_t* method, const wchar_t* what) {
    const ComPtr<IDispatch> target = GetObjectProperty(object, property);
    if (!target) return Logged(what, E_NOINTERFACE);
    return Logged(what, CallMethod(target.get(), method, nullptr, 0));
}

bool WordFind(IDispatch* application, const std::wstring& text, int flags) {
    const ComPtr<IDispatch> selection = GetObjectProperty(application, L"Selection");
    if (!selection) return Logged(L"Selection", E_NOINTERFACE);
    const bool backwards = (flags & kFindBackwards) != 0;
    if ((flags & kFindFirst) != 0) {
        Arguments<1> unit;
        SetI4(unit[0], kWordStory);
        if (!Logged(backwards ? L"Selection.EndKey" : L"Selection.HomeKey",
                    CallMethod(selection.get(), backwards ? L"EndKey" : L"HomeKey", unit.values, 1)))
            return false;
    }
    const ComPtr<IDispatch> find = GetObjectProperty(selection.get(), L"Find");
    if (!find) return Logged(L"Selection.Find", E_NOINTERFACE);
    // FindText, MatchCase, MatchWholeWord, MatchWildcards, MatchSoundsLike,
    // MatchAllWordForms, Forward, Wrap.
    Arguments<8> args;
    if (!SetText(args[0], text)) return false;
    SetBool(args[1], (flags & kFindMatchCase) != 0);
    SetBool(args[2], (flags & kFindWholeWords) != 0);
    SetBool(args[3], false);
    SetBool(args[4], false);
    SetBool(args[5], false);
    SetBool(args[6], !backwards);
    SetI4(args[7], kWordFindStop);
    Variant found;
    const HRESULT hr = InvokeByName(find.get(), L"Execute", DISPATCH_METHOD, args.values, 8, found.get());
    if (!Logged(L"Find.Execute", hr)) return false;
    return found.type() == VT_BOOL && (*found).boolVal != VARIANT_FALSE;
}

// Excel's whole-cell match stands for whole words: its Find has no other.
bool ExcelFind(IDispatch* application, const std::wstring& text, int flags) {
    const ComPtr<IDispatch> sheet = GetObjectProperty(application, L"ActiveSheet");
    const ComPtr<IDispatch> cells = sheet ? GetObjectProperty(sheet.get(), L"Cells") : nullptr;
    if (!cells) return Logged(L"ActiveSheet.Cells", E_NOINTERFACE);
    // What, After, LookIn, LookAt, SearchOrder, SearchDirection, MatchCase;
    // from the start: After left out, so the search begins at the first cell.
    Arguments<7> args;
    if (!SetText(args[0], text)) return false;
    ComPtr<IDispatch> after;
    if ((flags & kFindFirst) == 0) after = GetObjectProperty(application, L"ActiveCell");
    if (after) {
        args[1].vt = VT_DISPATCH;
        args[1].pdispVal = after.get();
        after.get()->AddRef();
    } else {
        args[1].vt = VT_ERROR;
        args[1].scode = DISP_E_PARAMNOTFOUND;
    }
    SetI4(args[2], kExcelValues);
    SetI4(args[3], (flags & kFindWholeWords) != 0 ? kExcelWhole : kExcelPart);
    SetI4(args[4], kExcelByRows);
    SetI4(args[5], (flags & kFindBackwards) != 0 ? kExcelPrevious : kExcelNext);
    SetBool(args[6], (flags & kFindMatchCase) != 0);
    Variant found;
    if (!Logged(L"Cells.Find", InvokeByName(cells.get(), L"Find", DISPATCH_METHOD, args.values, 7, found.get())))
        return false;
    const ComPtr<IDispatch> cell = found.TakeDispatch();
    if (!cell) return false;  // Nothing
    return Logged(L"Range.Select", CallMethod(cell.get(), L"Select", nullptr, 0));
}

LONG Clamped(int percent) { return percent < 0 ? 0 : percent > 100 ? 100 : percent; }

LONG CountOf(IDispatch* object, const wchar_t* property) {
    const ComPtr<IDispatch> collection = GetObjectProperty(object, property);
    Variant count;
    if (!collection || FAILED(GetProperty(collection.get(), L"Count", count)) || count.type() != VT_I4) return 0;
    return (*count).lVal;
}

bool Copy(OfficeApp app, IDispatch* application) {
    if (app == OfficeApp::PowerPoint) {
        const ComPtr<IDispatch> window = GetObjectProperty(application, L"ActiveWindow");
        return window && CallOn(window.get(), L"Selection", L"Copy", L"Selection.Copy");
    }
    return CallOn(application, L"Selection", L"Copy", L"Selection.Copy");
}

bool SelectAll(OfficeApp app, IDispatch* application) {
    switch (app) {
        case OfficeApp::Word: return CallOn(application, L"Selection", L"WholeStory", L"Selection.WholeStory");
        case OfficeApp::Excel: {
            const ComPtr<IDispatch> sheet = GetObjectProperty(application, L"ActiveSheet");
            return sheet && CallOn(sheet.get(), L"Cells", L"Select", L"ActiveSheet.Cells.Select");
        }
        default: return false;  // a presentation has no one content to select
    }
}

bool Scroll(OfficeApp app, const OpenCache& held, int percent) {
    IDispatch* application = held.application;
    const ComPtr<IDispatch> window = GetObjectProperty(application, L"ActiveWindow");
    if (!window) return Logged(L"ActiveWindow", E_NOINTERFACE);
    switch (app) {
        case OfficeApp::Word:
            return Logged(L"ActiveWindow.VerticalPercentScrolled",
                          PutI4Property(window.get(), L"VerticalPercentScrolled", Clamped(percent)));
        case OfficeApp::Excel: {
            const ComPtr<IDispatch> sheet = GetObjectProperty(application, L"ActiveSheet");
            const ComPtr<IDispatch> used = sheet ? GetObjectProperty(sheet.get(), L"UsedRange") : nullptr;
            const LONG rows = used ? CountOf(used.get(), L"Rows") : 0;
            const LONG row = 1 + MulDiv(rows > 1 ? rows - 1 : 0, Clamped(percent), 100);
            return Logged(L"ActiveWindow.ScrollRow", PutI4Property(window.get(), L"ScrollRow", row));
        }
        case OfficeApp::PowerPoint: {
            if (!held.document) return false;
            const LONG slides = CountOf(held.document, L"Slides");
            if (slides < 1) return false;
            const ComPtr<IDispatch> view = GetObjectProperty(window.get(), L"View");
            if (!view) return Logged(L"ActiveWindow.View", E_NOINTERFACE);
            Arguments<1> index;
            SetI4(index[0], 1 + MulDiv(slides - 1, Clamped(percent), 100));
            return Logged(L"View.GotoSlide", CallMethod(view.get(), L"GotoSlide", index.values, 1));
        }
        default: return false;
    }
}

bool Find(OfficeApp app, IDispatch* application, const std::wstring& text, int flags) {
    switch (app) {
        case OfficeApp::Word: return WordFind(application, text, flags);
        case OfficeApp::Excel: return ExcelFind(application, text, flags);
        default: return false;  // PowerPoint finds only within one shape's text
    }
}

bool ShowPrintDialog(OfficeApp app, IDispatch* application) {
    const ComPtr<IDispatch> dialogs = GetObjectProperty(application, L"Dialogs");
    if (!dialogs) return Logged(L"Dialogs", E_NOINTERFACE);
    Arguments<1> which;
    SetI4(which[0], app == OfficeApp::Word ? kWordDialogFilePrint : kExcelDialogPrint);
    Variant dialog;
    if (!Logged(L"Dialogs.Item", InvokeByName(dialogs.get(), L"Item", DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                                              which.values, 1, dialog.get())))
        return false;
    const ComPtr<IDispatch> shown = dialog.TakeDispatch();
    if (!shown) return false;
    return Logged(L"Dialog.Show", CallMethod(shown.get(), L"Show", nullptr, 0));
}

// Runs `command` on the Open calls' thread with the application of the
// document on show, within OfficeCallMs: an Office that hangs at a command
// of the file manager's holds neither the host nor the next file up (it is
// then treated as one that hung at any other call). False when no document
// is on show, Office did not answer or the command did not succeed.
bool OnShownOfficeSta(OfficeApp app, const wchar_t* what, std::function<bool(const OpenCache& held)> command) {
    OfficeSession* office = FullModeState().Office(app);
    if (!office || !office->application || !office->document || office->unanswering) return false;
    auto done = std::make_shared<bool>(false);
    const HRESULT hr =
        CallOfficeWatchedSta(app, office->application.get(), what, [done, command](OpenCache& held) {
            if (held.application) *done = command(held);
            return S_OK;
        });
    return SUCCEEDED(hr) && *done;
}

}  // namespace

bool CopyInOfficeSta(OfficeApp app) {
    return OnShownOfficeSta(app, L"copying", [app](const OpenCache& held) { return Copy(app, held.application); });
}

bool SelectAllInOfficeSta(OfficeApp app) {
    return OnShownOfficeSta(app, L"selecting all",
                            [app](const OpenCache& held) { return SelectAll(app, held.application); });
}

bool ScrollOfficeSta(OfficeApp app, int percent) {
    return OnShownOfficeSta(app, L"scrolling",
                            [app, percent](const OpenCache& held) { return Scroll(app, held, percent); });
}

bool FindInOfficeSta(OfficeApp app, const std::wstring& text, int flags) {
    if (text.empty()) return false;
    return OnShownOfficeSta(app, L"finding",
                            [app, text, flags](const OpenCache& held) { return Find(app, held.application, text, flags); });
}

bool HasOfficePrintDialog(OfficeApp app) { return app == OfficeApp::Word || app == OfficeApp::Excel; }

bool ShowOfficePrintDialogSta(OfficeApp app) {
    if (!HasOfficePrintDialog(app)) return false;
    OfficeSession* office = FullModeState().Office(app);
    if (!office || !office->application || !office->document || office->unanswering) return false;
    // The dialog stays open for as long as the person takes: nobody waits
    // for it, and a next file meanwhile finds Office busy, as with any of
    // its own dialogs.
    PostOfficeCallSta(app, office->application.get(), [app](OpenCache& held) {
        if (held.application) ShowPrintDialog(app, held.application);
        return S_OK;
    });
    return true;
}

}  // namespace folvane
