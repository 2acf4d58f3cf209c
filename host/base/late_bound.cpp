#include "host/base/late_bound.h"

#include <oleauto.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <atomic>

namespace folvane::late {

namespace {

// One system DLL, loaded from the system folder at the first call into it
// and kept for the life of the process (its functions may be called until
// the very end).
class SystemDll {
public:
    explicit constexpr SystemDll(const wchar_t* name) : name_(name) {}

    FARPROC Find(const char* function) {
        HMODULE module = module_.load(std::memory_order_acquire);
        if (!module) {
            // Two threads may both load it: each load counts a reference,
            // and the process keeps the module either way.
            module = ::LoadLibraryExW(name_, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
            if (!module) return nullptr;
            module_.store(module, std::memory_order_release);
        }
        return ::GetProcAddress(module, function);
    }

private:
    const wchar_t* name_;
    std::atomic<HMODULE> module_{nullptr};
};

SystemDll g_oleaut32(L"oleaut32.dll");
SystemDll g_shell32(L"shell32.dll");
SystemDll g_shlwapi(L"shlwapi.dll");

// The function `name` of `dll` as type F, looked up once per call site.
template <typename F>
F Bound(SystemDll& dll, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(dll.Find(name)));
}

#define FOLVANE_LATE(dll, function) static const auto bound = Bound<decltype(&::function)>(dll, #function)

}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
    FOLVANE_LATE(g_oleaut32, SysAllocString);
    return bound ? bound(text) : nullptr;
}

void SysFreeString(BSTR text) {
    FOLVANE_LATE(g_oleaut32, SysFreeString);
    if (bound) bound(text);
}

void VariantInit(VARIANTARG* value) {
    FOLVANE_LATE(g_oleaut32, VariantInit);
    if (bound) {
        bound(value);
    } else {
        value->vt = VT_EMPTY;
    }
}

HRESULT VariantClear(VARIANTARG* value) {
    FOLVANE_LATE(g_oleaut32, VariantClear);
    return bound ? bound(value) : E_NOTIMPL;
}

HRESULT VariantCopy(VARIANTARG* target, const VARIANTARG* source) {
    FOLVANE_LATE(g_oleaut32, VariantCopy);
    // MinGW declares the source without const; the function only reads it.
    return bound ? bound(target, const_cast<VARIANTARG*>(source)) : E_NOTIMPL;
}

int SHCreateDirectoryExW(HWND window, LPCWSTR path, const SECURITY_ATTRIBUTES* security) {
    FOLVANE_LATE(g_shell32, SHCreateDirectoryExW);
    return bound ? bound(window, path, security) : ERROR_PROC_NOT_FOUND;
}

HRESULT SHCreateItemFromParsingName(PCWSTR path, IBindCtx* context, REFIID riid, void** out) {
    FOLVANE_LATE(g_shell32, SHCreateItemFromParsingName);
    if (out) *out = nullptr;
    return bound ? bound(path, context, riid, out) : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
}

// ---- copy, select all, scroll, find, print ----

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
    FOLVANE_LATE(g_oleaut32, SysAllocStringLen);
    return bound ? bound(text, length) : nullptr;
}

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info) {
    FOLVANE_LATE(g_shell32, ShellExecuteExW);
    if (!bound) {
        ::SetLastError(ERROR_PROC_NOT_FOUND);
        return FALSE;
    }
    return bound(info);
}

HRESULT AssocQueryStringW(ASSOCF flags, ASSOCSTR what, LPCWSTR association, LPCWSTR extra, LPWSTR out,
                          DWORD* outLength) {
    FOLVANE_LATE(g_shlwapi, AssocQueryStringW);
    return bound ? bound(flags, what, association, extra, out, outLength) : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
}

#undef FOLVANE_LATE

}  // namespace folvane::late
