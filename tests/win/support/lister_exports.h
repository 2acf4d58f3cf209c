// The lister plug-in's exports as a file manager calls them (header only, so
// the fixture programs and benchmarks need no test library).
#pragma once

#include <windows.h>

namespace folvane::test {

using ListLoadWFn = HWND(WINAPI*)(HWND, wchar_t*, int);
using ListLoadFn = HWND(WINAPI*)(HWND, char*, int);
using ListLoadNextWFn = int(WINAPI*)(HWND, HWND, wchar_t*, int);
using ListLoadNextFn = int(WINAPI*)(HWND, HWND, char*, int);
using ListCloseWindowFn = void(WINAPI*)(HWND);
using ListGetDetectStringFn = void(WINAPI*)(char*, int);
using ListSendCommandFn = int(WINAPI*)(HWND, int, int);

}  // namespace folvane::test
