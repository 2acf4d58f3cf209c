// Full mode's automation helpers, shared by its own files and its tests.
#pragma once

// Host subsystems see only the base and themselves; the load orchestration
// does the hand-overs between them.
#if defined(FOLVANE_HOST_SUBSYSTEM) && !defined(FOLVANE_HOST_FULL)
#error "host/full is not visible from another host subsystem"
#endif

#include <windows.h>

#include <oaidl.h>

#include <string>
#include <vector>

#include "host/full/office_process_rules.h"
#include "host/late_bound.h"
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
HRESULT PutBoolProperty(IDispatch* object, const wchar_t* name, bool value);
// The window handle an application reports through `name`; null when the call
// fails or the result has a type that cannot hold a handle.
HWND DispGetHwndProperty(IDispatch* object, const wchar_t* name);
// First top-level window, in EnumWindows order, of exactly `windowClass` whose
// caption is the title of the document `caption` names (CaptionNamesDocument);
// any caption when null. Only windows of process `processId` unless it is 0.
HWND FindOfficeTopLevelWindow(const wchar_t* windowClass, const wchar_t* caption, unsigned long processId = 0);
// Puts the process into the job that ends it with the host; logged.
void AssignOfficeProcessToJob(unsigned long processId);

// The processes running now: their ids, and with their programs' file names.
std::vector<unsigned long> RunningProcessIds();
std::vector<RunningProcess> RunningProcesses();
// File name of the program registered as the class's local server, from
// either registry view; empty when none is registered.
std::wstring RegisteredServerImage(const CLSID& clsid);
// 0 when the window does not exist.
unsigned long WindowProcessId(HWND window);

}  // namespace folvane
