// System functions the host needs only once its pipe is open, bound on first
// use. Importing them would have the loader map OLEAUT32, SHELL32 and SHLWAPI
// (and everything those import) while the file manager waits for the
// connection. Same signatures as the system's; when a DLL or function cannot
// be found, each gives the failure its original gives.
#pragma once

#include <windows.h>

#include <oaidl.h>
#include <objidl.h>
#include <shellapi.h>
#include <shlwapi.h>

namespace folvane::late {

// OLEAUT32
BSTR SysAllocString(const OLECHAR* text);
void SysFreeString(BSTR text);
void VariantInit(VARIANTARG* value);
HRESULT VariantClear(VARIANTARG* value);
HRESULT VariantCopy(VARIANTARG* target, const VARIANTARG* source);

// SHELL32
int SHCreateDirectoryExW(HWND window, LPCWSTR path, const SECURITY_ATTRIBUTES* security);
HRESULT SHCreateItemFromParsingName(PCWSTR path, IBindCtx* context, REFIID riid, void** out);

// Copy, select all, scroll, find, print
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info);
HRESULT AssocQueryStringW(ASSOCF flags, ASSOCSTR what, LPCWSTR association, LPCWSTR extra, LPWSTR out,
                          DWORD* outLength);

}  // namespace folvane::late
