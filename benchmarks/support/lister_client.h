// What the benchmarks need to play a file manager without the bench fixture:
// the plug-in's exports loaded by path, a lister window with its pane, and
// the small timing helpers. Header only; each benchmark is one program.
#pragma once

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shared/win/handles.h"
#include "tests/win/support/lister_exports.h"

namespace folvane::bench {

inline double NowMs() {
    LARGE_INTEGER frequency{}, counter{};
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

inline void Pump() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

// Waits up to `ms` for a message to this thread, then dispatches what came.
// The pane's windows belong to this thread, and the windows of the host and
// of a handler below them send it messages while a preview is built: a file
// manager's thread answers them at once, so the wait must too (a plain sleep
// between polls delayed every such round trip).
inline void PumpFor(DWORD ms) {
    ::MsgWaitForMultipleObjectsEx(0, nullptr, ms, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    Pump();
}

// The pause between two measured loads, with the pane's messages answered
// (what the last preview still paints, a host ending).
inline void Settle(DWORD ms) {
    const ULONGLONG end = ::GetTickCount64() + ms;
    while (::GetTickCount64() < end) PumpFor(5);
}

inline double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The first `count` files of `folder` that match `pattern` ("*.docx"), in
// name order.
inline std::vector<std::wstring> SortedFiles(const std::wstring& folder, const std::wstring& pattern, int count) {
    std::vector<std::wstring> files;
    WIN32_FIND_DATAW data{};
    UniqueFind find(::FindFirstFileW((folder + L"\\" + pattern).c_str(), &data));
    if (find) {
        do {
            files.push_back(folder + L"\\" + data.cFileName);
        } while (::FindNextFileW(find.get(), &data));
    }
    std::sort(files.begin(), files.end());
    if (static_cast<int>(files.size()) > count) files.resize(static_cast<std::size_t>(count));
    return files;
}

using test::ListCloseWindowFn;
using test::ListLoadNextWFn;
using test::ListLoadWFn;

struct Plugin {
    UniqueModule module;
    ListLoadWFn load = nullptr;
    ListLoadNextWFn next = nullptr;
    ListCloseWindowFn close = nullptr;
    bool Open(const std::wstring& path) {
        module.reset(::LoadLibraryW(path.c_str()));
        if (!module) return false;
        load = reinterpret_cast<ListLoadWFn>(::GetProcAddress(module.get(), "ListLoadW"));
        next = reinterpret_cast<ListLoadNextWFn>(::GetProcAddress(module.get(), "ListLoadNextW"));
        close = reinterpret_cast<ListCloseWindowFn>(::GetProcAddress(module.get(), "ListCloseWindow"));
        return load && next && close;
    }
};

// A lister window: top level with a pane child, as a file manager has,
// brought to the front (a full-mode overlay shows only then).
struct Lister {
    HWND top = nullptr;
    HWND pane = nullptr;
    explicit Lister(const wchar_t* title) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = ::DefWindowProcW;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.hbrBackground = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
        wc.lpszClassName = L"FolvaneBenchmarkLister";
        ::RegisterClassExW(&wc);
        top = ::CreateWindowExW(0, wc.lpszClassName, title, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, 1024, 768,
                                nullptr, nullptr, wc.hInstance, nullptr);
        pane = ::CreateWindowExW(0, wc.lpszClassName, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 250, 0, 760, 720,
                                 top, nullptr, wc.hInstance, nullptr);
        ::ShowWindow(top, SW_SHOW);
        ::SetForegroundWindow(top);
        Pump();
    }
    ~Lister() { ::DestroyWindow(top); }
    Lister(const Lister&) = delete;
    Lister& operator=(const Lister&) = delete;
};

}  // namespace folvane::bench
