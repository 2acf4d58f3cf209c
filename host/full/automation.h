// Late-bound automation: VARIANTs and IDispatch calls by member name.
#pragma once

// Host subsystems see only the base and themselves; the load orchestration
// does the hand-overs between them.
#if defined(FOLVANE_HOST_SUBSYSTEM) && !defined(FOLVANE_HOST_FULL)
#error "host/full is not visible from another host subsystem"
#endif

#include <windows.h>

#include <oaidl.h>

#include "host/base/late_bound.h"
#include "shared/win/handles.h"

namespace folvane {

// One VARIANT, cleared whatever path leaves the scope.
class Variant {
public:
    Variant() noexcept { late::VariantInit(&value_); }
    ~Variant() { late::VariantClear(&value_); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;

    VARIANT* get() noexcept { return &value_; }
    VARIANT& operator*() noexcept { return value_; }
    VARTYPE type() const noexcept { return value_.vt; }
    void clear() noexcept { late::VariantClear(&value_); }

    void SetI4(LONG v) noexcept;
    void SetBool(bool v) noexcept;
    void SetR8(double v) noexcept;
    // False when the string could not be allocated.
    bool SetBstr(const wchar_t* text) noexcept;

    // Takes the reference a VT_DISPATCH result holds; null for any other type
    // (the value is cleared then).
    ComPtr<IDispatch> TakeDispatch() noexcept;

private:
    VARIANT value_;
};

// Late-bound call of one member. `args` are in Invoke order (last positional
// argument first); a put gets the DISPID_PROPERTYPUT named argument.
HRESULT InvokeByName(IDispatch* object, const wchar_t* name, WORD flags, VARIANT* args, UINT argCount, VARIANT* result);
// The same for a member whose dispatch id is known.
HRESULT InvokeById(IDispatch* object, DISPID id, WORD flags, VARIANT* args, UINT argCount, VARIANT* result);
// The dispatch id of `name` into `*id`, which a failed lookup leaves as it was.
HRESULT DispatchIdOf(IDispatch* object, const wchar_t* name, DISPID* id);
HRESULT PutProperty(IDispatch* object, const wchar_t* name, Variant& value);
HRESULT PutI4Property(IDispatch* object, const wchar_t* name, LONG value);
HRESULT PutBoolProperty(IDispatch* object, const wchar_t* name, bool value);
HRESULT GetProperty(IDispatch* object, const wchar_t* name, Variant& result);
// The object a property holds; null when the call fails or gives no object.
ComPtr<IDispatch> GetObjectProperty(IDispatch* object, const wchar_t* name);
HRESULT CallMethod(IDispatch* object, const wchar_t* name, VARIANT* args, UINT argCount);
// The window handle an application reports through `name`; null when the call
// fails or the result has a type that cannot hold a handle.
HWND DispGetHwndProperty(IDispatch* object, const wchar_t* name);
}  // namespace folvane
