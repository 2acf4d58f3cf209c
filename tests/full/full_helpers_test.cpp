// The automation helpers and the status label, against an in-process object.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/base/session.h"
#include "host/base/status_label.h"
#include "host/full/automation.h"
#include "host/full/full_state.h"
#include "host/full/office.h"
#include "host/full/office_window.h"
#include "host/full/overlay.h"
#include "host/full/overlay_internal.h"
#include "tests/full/support/full_rig.h"

using namespace folvane;
using namespace folvane::test;

namespace {

// Answers one member name with a fixed result and remembers how it was called.
class FakeDispatch final : public IDispatch {
public:
    // The one name GetIDsOfNames resolves, compared case for case; asking for another gives
    // DISP_E_UNKNOWNNAME, so a test sets this to the member it is about to use.
    std::wstring knownName = L"Hwnd";
    HRESULT invokeResult = S_OK;
    // Owned by the fake and cleared in its destructor: a string put here must come from
    // SysAllocString and must not be freed by the test.
    VARIANT result{};
    std::vector<std::wstring> askedNames;
    WORD flags = 0;
    UINT cArgs = 0;
    UINT cNamedArgs = 0;
    DISPID namedArg = 0;
    LCID lcid = 0;
    std::vector<VARIANT> args;  // copies, Invoke order
    int invokes = 0;

    FakeDispatch() { ::VariantInit(&result); }
    ~FakeDispatch() {
        ::VariantClear(&result);
        for (VARIANT& v : args) ::VariantClear(&v);
    }

    // Hands out the object without counting a reference: the tests keep the fake on the stack, so
    // its lifetime is the test's scope and not the count.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IDispatch) {
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed counts, as nothing is deleted at zero; whoever holds the pointer must be done with it
    // before the test returns.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
        *n = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID locale, DISPID* ids) override {
        askedNames.push_back(names[0]);
        lcid = locale;
        if (knownName != names[0]) return DISP_E_UNKNOWNNAME;
        // Invoke ignores the id it is passed, so this value only has to be some valid answer to
        // the lookup.
        ids[0] = 7;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD f, DISPPARAMS* p, VARIANT* out, EXCEPINFO*,
                                     UINT*) override {
        ++invokes;
        flags = f;
        cArgs = p->cArgs;
        cNamedArgs = p->cNamedArgs;
        // The array of named ids may be null when the count is zero, so it is read only when there
        // is an entry.
        namedArg = p->cNamedArgs ? p->rgdispidNamedArgs[0] : 0;
        for (UINT i = 0; i < p->cArgs; ++i) {
            // VariantCopy clears its destination first, so the copy has to be initialised. It also
            // duplicates a BSTR, which keeps the recorded argument valid after the caller has
            // cleared its own.
            VARIANT copy;
            ::VariantInit(&copy);
            ::VariantCopy(&copy, &p->rgvarg[i]);
            // A bitwise copy that passes ownership to the vector: the local VARIANT has no
            // destructor, and ~FakeDispatch clears each entry once. Entries pile up over several
            // calls, while cArgs and flags hold the latest call only.
            args.push_back(copy);
        }
        // The result is copied out even when invokeResult is a failure; puts and plain method
        // calls may pass no place for it.
        if (out) ::VariantCopy(out, &result);
        return invokeResult;
    }
};

}  // namespace

TEST(InvokeByName, UnknownNameIsReturnedWithoutInvoking) {
    FakeDispatch fake;
    EXPECT_EQ(InvokeByName(&fake, L"Other", DISPATCH_PROPERTYGET, nullptr, 0, nullptr), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(fake.invokes, 0);
    // 0x0400 is LOCALE_USER_DEFAULT; the locale is recorded before the name is compared, so the
    // failed lookup shows it too.
    EXPECT_EQ(fake.lcid, static_cast<LCID>(0x0400));
}

// Automation requires the new value of a property put to be named DISPID_PROPERTYPUT; without that
// name, many real objects refuse the call.
TEST(InvokeByName, PutCarriesThePropertyPutNamedArgument) {
    FakeDispatch fake;
    fake.knownName = L"Visible";
    EXPECT_EQ(PutBoolProperty(&fake, L"Visible", true), S_OK);
    EXPECT_EQ(fake.flags, DISPATCH_PROPERTYPUT);
    ASSERT_EQ(fake.cArgs, 1u);
    EXPECT_EQ(fake.cNamedArgs, 1u);
    EXPECT_EQ(fake.namedArg, DISPID_PROPERTYPUT);
    EXPECT_EQ(fake.args[0].vt, VT_BOOL);
    // VARIANT_TRUE is -1, not 1, so a C++ bool copied straight into boolVal would fail here.
    EXPECT_EQ(fake.args[0].boolVal, VARIANT_TRUE);
}

TEST(InvokeByName, MethodHasNoNamedArgumentsAndKeepsInvokeOrder) {
    FakeDispatch fake;
    fake.knownName = L"Open";
    // DISPPARAMS holds arguments last to first. Only the address of the first element and a count
    // are passed on, so this relies on an array of Variant being laid out as an array of VARIANT.
    Variant args[2];
    args[0].SetI4(4);  // last positional argument
    args[1].SetBstr(L"first");
    EXPECT_EQ(InvokeByName(&fake, L"Open", DISPATCH_METHOD, args[0].get(), 2, nullptr), S_OK);
    EXPECT_EQ(fake.cNamedArgs, 0u);
    ASSERT_EQ(fake.args.size(), 2u);
    EXPECT_EQ(fake.args[0].vt, VT_I4);
    EXPECT_EQ(fake.args[1].vt, VT_BSTR);
}

struct HwndCase {
    // Becomes part of the test's name, so gtest needs it unique and made of letters, digits or
    // underscores.
    const char* name;
    VARTYPE vt;
    LONGLONG raw;
    // Signed types are sign-extended to pointer width and unsigned ones zero-extended: in a 64-bit
    // build I4 -2 becomes 0xFFFFFFFFFFFFFFFE, while UI4 0xFFFFFFFE stays 0x00000000FFFFFFFE.
    UINT_PTR expected;
};

class DispGetHwndPropertyTest : public ::testing::TestWithParam<HwndCase> {};

TEST_P(DispGetHwndPropertyTest, ConvertsByType) {
    const HwndCase& c = GetParam();
    FakeDispatch fake;
    fake.result.vt = c.vt;
    // Only the member belonging to the type is written and the rest of the union stays zero, so
    // reading a negative I4 as eight bytes would lose its sign and fail the case.
    switch (c.vt) {
        case VT_I4: fake.result.lVal = static_cast<LONG>(c.raw); break;
        case VT_INT: fake.result.intVal = static_cast<INT>(c.raw); break;
        case VT_UI4: fake.result.ulVal = static_cast<ULONG>(c.raw); break;
        case VT_UINT: fake.result.uintVal = static_cast<UINT>(c.raw); break;
        case VT_I8: fake.result.llVal = c.raw; break;
        case VT_UI8: fake.result.ullVal = static_cast<ULONGLONG>(c.raw); break;
        default: break;
    }
    EXPECT_EQ(reinterpret_cast<UINT_PTR>(DispGetHwndProperty(&fake, L"Hwnd")), c.expected);
    EXPECT_EQ(fake.flags, DISPATCH_PROPERTYGET);
}

INSTANTIATE_TEST_SUITE_P(Types, DispGetHwndPropertyTest,
                         ::testing::Values(HwndCase{"I4Negative", VT_I4, -2, static_cast<UINT_PTR>(-2)},
                                           HwndCase{"I4", VT_I4, 0x10062, 0x10062},
                                           HwndCase{"IntNegative", VT_INT, -0x10000, static_cast<UINT_PTR>(-0x10000)},
                                           HwndCase{"UI4ZeroExtended", VT_UI4, 0xFFFFFFFE, 0xFFFFFFFEull},
                                           HwndCase{"UIntZeroExtended", VT_UINT, 0x80000001, 0x80000001ull},
                                           HwndCase{"I8", VT_I8, 0x123456789ll, static_cast<UINT_PTR>(0x123456789ull)},
                                           HwndCase{"UI8", VT_UI8, 0x7FFF00001234ll,
                                                    static_cast<UINT_PTR>(0x7FFF00001234ull)},
                                           HwndCase{"OtherTypeGivesNull", VT_R8, 0, 0}),
                         [](const ::testing::TestParamInfo<HwndCase>& info) { return std::string(info.param.name); });

TEST(DispGetHwndProperty, FailureGivesNullAndIsLogged) {
    FullRig rig;
    FakeDispatch fake;
    fake.invokeResult = E_ACCESSDENIED;
    EXPECT_EQ(DispGetHwndProperty(&fake, L"Hwnd"), nullptr);
    // The call itself now succeeds, so the second null can only come from the result's type.
    fake.invokeResult = S_OK;
    fake.result.vt = VT_BSTR;
    fake.result.bstrVal = ::SysAllocString(L"x");
    EXPECT_EQ(DispGetHwndProperty(&fake, L"Hwnd"), nullptr);
    const auto lines = rig.LogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], L"  DispGetHwndProperty(Hwnd): GetProperty -> 0x80070005");
    // The type is logged in decimal: 8 is VT_BSTR.
    EXPECT_EQ(lines[1], L"  DispGetHwndProperty(Hwnd): unexpected VT=8");
}

TEST(FindOfficeTopLevelWindow, MatchesClassExactlyTheDocumentsTitleInAnyCaseAndTheProcess) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ::DefWindowProcW;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"FolvaneTestOfficeLike";
    ::RegisterClassExW(&wc);
    // Created without WS_VISIBLE, so the search has to find windows that are not on show.
    UniqueWindow window(::CreateWindowExW(0, L"FolvaneTestOfficeLike", L"Quarterly Report.DOCX - Word", WS_OVERLAPPED,
                                          0, 0, 100, 100, nullptr, nullptr, wc.hInstance, nullptr));
    ASSERT_TRUE(window);
    EXPECT_EQ(FindOfficeTopLevelWindow(L"FolvaneTestOfficeLike", L"quarterly report.docx"), window.get());
    EXPECT_EQ(FindOfficeTopLevelWindow(L"FolvaneTestOfficeLike", nullptr), window.get());
    EXPECT_EQ(FindOfficeTopLevelWindow(L"FolvaneTestOfficeLike", L"other.docx"), nullptr);
    // Windows itself treats class names as case-insensitive; this search is stricter and wants the
    // exact spelling.
    EXPECT_EQ(FindOfficeTopLevelWindow(L"folvanetestofficelike", nullptr), nullptr);
    // Part of the title is another document's name.
    EXPECT_EQ(FindOfficeTopLevelWindow(L"FolvaneTestOfficeLike", L"report.docx"), nullptr);
    const unsigned long self = ::GetCurrentProcessId();
    EXPECT_EQ(FindOfficeTopLevelWindow(L"FolvaneTestOfficeLike", L"quarterly report.docx", self), window.get());
    // The class does match here, so only the process filter can turn the window down.
    EXPECT_EQ(FindOfficeTopLevelWindow(L"FolvaneTestOfficeLike", nullptr, self + 4), nullptr);

    // A class that only looks the same to a linguistic compare (an ignorable
    // soft hyphen inside) is somebody else's window.
    wc.lpszClassName = L"FolvaneTest\u00ADOfficeLike";
    ::RegisterClassExW(&wc);
    // The new window is created before reset lets go of the old one; from here on only the
    // look-alike is left, and a hit below could only be that one.
    window.reset(::CreateWindowExW(0, wc.lpszClassName, L"Quarterly Report.DOCX - Word", WS_OVERLAPPED, 0, 0, 100, 100,
                                   nullptr, nullptr, wc.hInstance, nullptr));
    ASSERT_TRUE(window);
    EXPECT_EQ(FindOfficeTopLevelWindow(L"FolvaneTestOfficeLike", nullptr), nullptr);
    EXPECT_EQ(FindOfficeTopLevelWindow(L"FolvaneTestOfficeLike", L"quarterly report.docx"), nullptr);
}

TEST(ShowStatusLabel, CentredReadOnlyEditOverTheRenderWindowReplacedOnEachCall) {
    FullRig rig;
    HostSession& s = Session();
    ShowStatusLabelSta(L"Preview is loading\u2026");
    ASSERT_TRUE(s.statusLabel);
    // The bare handle is kept because the second call replaces what the session owns, and the test
    // then checks that this window is gone.
    const HWND first = s.statusLabel.get();
    EXPECT_EQ(::GetParent(first), rig.render());
    wchar_t cls[32] = {};
    ::GetClassNameW(first, cls, 32);
    EXPECT_STREQ(cls, L"Edit");
    const LONG_PTR style = ::GetWindowLongPtrW(first, GWL_STYLE);
    for (LONG_PTR bit :
         {static_cast<LONG_PTR>(WS_CHILD), static_cast<LONG_PTR>(WS_VISIBLE), static_cast<LONG_PTR>(WS_CLIPSIBLINGS),
          static_cast<LONG_PTR>(ES_READONLY), static_cast<LONG_PTR>(ES_AUTOVSCROLL),
          static_cast<LONG_PTR>(ES_MULTILINE), static_cast<LONG_PTR>(ES_CENTER)})
        EXPECT_EQ(style & bit, bit) << std::hex << bit;
    // The client rectangle starts at 0,0 while the window rectangle is in screen coordinates, so
    // sizes are compared rather than edges.
    RECT label{}, client{};
    ::GetClientRect(rig.render(), &client);
    ::GetWindowRect(first, &label);
    EXPECT_EQ(label.right - label.left, client.right);
    EXPECT_EQ(label.bottom - label.top, client.bottom);
    wchar_t text[64] = {};
    ::GetWindowTextW(first, text, 64);
    EXPECT_STREQ(text, L"Preview is loading\u2026");
    EXPECT_TRUE(s.statusLabelFont);
    // An edit control does not own the font it is given, so the session has to hold it for as long
    // as the label uses it.
    EXPECT_EQ(reinterpret_cast<HFONT>(::SendMessageW(first, WM_GETFONT, 0, 0)), s.statusLabelFont.get());
    EXPECT_EQ(::GetWindow(rig.render(), GW_CHILD), first) << "on top of its siblings";

    ShowStatusLabelSta(L"Full preview was closed.");
    EXPECT_FALSE(::IsWindow(first));
    ASSERT_TRUE(s.statusLabel);
    ::GetWindowTextW(s.statusLabel.get(), text, 64);
    EXPECT_STREQ(text, L"Full preview was closed.");
}

// With no FullRig there is no render window to be the parent, and neither a label nor a font may
// be left in the session.
TEST(ShowStatusLabel, NothingWithoutARenderWindow) {
    ShowStatusLabelSta(L"x");
    EXPECT_FALSE(Session().statusLabel);
    EXPECT_FALSE(Session().statusLabelFont);
}

TEST(ShowOfficeOverlaySta, RefusesMissingWindows) {
    EXPECT_FALSE(ShowOfficeOverlaySta(nullptr, OfficeApp::Word));
    FullRig rig;
    // The rig now supplies a render window, so it is the missing Office window alone that causes
    // the refusal.
    EXPECT_FALSE(ShowOfficeOverlaySta(nullptr, OfficeApp::Word));
    EXPECT_FALSE(FullModeState().word.overlayInstalled);
    TrackOfficeOverlaySta();  // nothing installed: nothing happens
    EXPECT_TRUE(rig.LogLines().empty());
}
