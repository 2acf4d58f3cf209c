/*
 * Wraps late-bound calls: a name is looked up as a dispatch id, then invoked with arguments the
 * caller owns. The property and method helpers go through InvokeByName to DispatchIdOf and
 * InvokeById, and those two make the actual COM calls inside RetriedWhileBusy. Results land in a
 * Variant, whose destructor frees whatever was not taken out.
 */
#include "host/full/automation.h"

#include "host/base/log.h"
#include "host/full/office_message_filter.h"

namespace folvane {

// Like the other setters, clears first, so that a string or object held before is freed rather
// than overwritten.
void Variant::SetI4(LONG v) noexcept {
    clear();
    value_.vt = VT_I4;
    value_.lVal = v;
}

void Variant::SetBool(bool v) noexcept {
    clear();
    value_.vt = VT_BOOL;
    // VARIANT_TRUE is -1, not 1, so the bool cannot be stored as it is.
    value_.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
}

void Variant::SetR8(double v) noexcept {
    clear();
    value_.vt = VT_R8;
    value_.dblVal = v;
}

// The old value goes before the copy is made: text must not point into this variant's own string,
// and a failure leaves the variant empty.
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
    // The reference moves to the ComPtr without an AddRef; marking the variant empty keeps its
    // destructor from releasing it a second time.
    value_.vt = VT_EMPTY;
    value_.pdispVal = nullptr;
    return ComPtr<IDispatch>::Attach(p);
}

HRESULT DispatchIdOf(IDispatch* object, const wchar_t* name, DISPID* id) {
    if (!object) return E_POINTER;
    DISPID found = DISPID_UNKNOWN;
    LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
    const HRESULT hr =
        RetriedWhileBusy(name, [&] { return object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &found); });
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
    // A put must pass its new value as a named argument with this id. It is declared out here
    // because params points at it during every try.
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS params{};
    params.rgvarg = args;
    params.cArgs = argCount;
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        params.rgdispidNamedArgs = &putId;
        params.cNamedArgs = 1;
    }
    hr = RetriedWhileBusy(L"Invoke", [&] {
        // Fresh for each try, so strings freed after one try are never freed again after the next.
        // Those not filled in stay null, which SysFreeString accepts.
        EXCEPINFO exception{};
        UINT argError = 0;
        const HRESULT invoked =
            object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &exception, &argError);
        // A server that fills in exception details hands their strings to us.
        late::SysFreeString(exception.bstrSource);
        late::SysFreeString(exception.bstrDescription);
        late::SysFreeString(exception.bstrHelpFile);
        return invoked;
    });
    return hr;
}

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
    // The return value is received only to be cleared on leaving, which releases an object the
    // method may hand back.
    Variant result;
    return InvokeByName(object, name, DISPATCH_METHOD, args, argCount, result.get());
}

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
    // Signed types are sign-extended to pointer width and unsigned ones zero-extended: in a 64-bit
    // build a VT_I4 of -2 becomes 0xFFFFFFFFFFFFFFFE, a VT_UI4 of 0xFFFFFFFE stays
    // 0x00000000FFFFFFFE.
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

}  // namespace folvane
