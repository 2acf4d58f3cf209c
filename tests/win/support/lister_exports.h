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
// find and print
using ListSearchTextWFn = int(WINAPI*)(HWND, wchar_t*, int);
using ListSearchTextFn = int(WINAPI*)(HWND, char*, int);
using ListSearchDialogFn = int(WINAPI*)(HWND, int);
using ListPrintWFn = int(WINAPI*)(HWND, wchar_t*, wchar_t*, int, RECT*);
using ListPrintFn = int(WINAPI*)(HWND, char*, char*, int, RECT*);

// What a file manager passes to ListSetDefaultParams once after loading.
struct ListDefaultParams {
    int size;
    DWORD versionLow;
    DWORD versionHigh;
    char defaultIni[MAX_PATH];
};
using ListSetDefaultParamsFn = void(WINAPI*)(ListDefaultParams*);

// Every export of a loaded plug-in; one the plug-in lacks stays null.
struct ListerExports {
    ListLoadWFn loadW = nullptr;
    ListLoadFn load = nullptr;
    ListLoadNextWFn nextW = nullptr;
    ListLoadNextFn next = nullptr;
    ListCloseWindowFn close = nullptr;
    ListGetDetectStringFn detect = nullptr;
    ListSendCommandFn send = nullptr;
    // find and print
    ListSearchTextWFn searchW = nullptr;
    ListSearchTextFn search = nullptr;
    ListSearchDialogFn searchDialog = nullptr;
    ListPrintWFn printW = nullptr;
    ListPrintFn print = nullptr;
    // default parameters
    ListSetDefaultParamsFn setDefaultParams = nullptr;

    // Looks every export up in `module`; returns how many were found.
    int Bind(HMODULE module) {
        int found = 0;
        auto find = [module, &found](const char* name) {
            const FARPROC p = ::GetProcAddress(module, name);
            if (p != nullptr) ++found;
            return p;
        };
        loadW = reinterpret_cast<ListLoadWFn>(find("ListLoadW"));
        load = reinterpret_cast<ListLoadFn>(find("ListLoad"));
        nextW = reinterpret_cast<ListLoadNextWFn>(find("ListLoadNextW"));
        next = reinterpret_cast<ListLoadNextFn>(find("ListLoadNext"));
        close = reinterpret_cast<ListCloseWindowFn>(find("ListCloseWindow"));
        detect = reinterpret_cast<ListGetDetectStringFn>(find("ListGetDetectString"));
        send = reinterpret_cast<ListSendCommandFn>(find("ListSendCommand"));
        // find and print
        searchW = reinterpret_cast<ListSearchTextWFn>(find("ListSearchTextW"));
        search = reinterpret_cast<ListSearchTextFn>(find("ListSearchText"));
        searchDialog = reinterpret_cast<ListSearchDialogFn>(find("ListSearchDialog"));
        printW = reinterpret_cast<ListPrintWFn>(find("ListPrintW"));
        print = reinterpret_cast<ListPrintFn>(find("ListPrint"));
        // default parameters
        setDefaultParams = reinterpret_cast<ListSetDefaultParamsFn>(find("ListSetDefaultParams"));
        return found;
    }
    static constexpr int kCount = 13;
};

}  // namespace folvane::test
