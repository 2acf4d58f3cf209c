// The baseline for quick-mode figures: one process that activates a file's
// preview handler out of process, initialises it with the file, gives it a
// window and lets it draw, exactly the calls the host makes, with nothing
// around them.
//
//   quick-bare-client FILE JOURNAL [RUNS]
//
// Prints one line per run and the median, in milliseconds, from the start of
// activation to the end of DoPreview as the handler stamps it in the rig's
// JOURNAL: the point where quick-bench stops its clock too.
#include <windows.h>

#include <objbase.h>
#include <shobjidl.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "benchmarks/quick/rig_journal.h"
#include "shared/config.h"
#include "shared/win/handler_resolution.h"
#include "shared/win/handles.h"

using folvane::ComPtr;
using folvane::bench::NowTicks;
using folvane::bench::PreviewDone;
using folvane::bench::TicksToMs;

namespace {

HRESULT LoadOnce(const std::wstring& path, const std::wstring& journal, HWND window, double* elapsedMs) {
    const unsigned long long start = NowTicks();
    CLSID clsid{};
    HRESULT hr = folvane::FindPreviewHandlerClsid(path, folvane::HandlerOverrides{}, &clsid, nullptr);
    if (FAILED(hr)) return hr;
    ComPtr<IUnknown> object;
    hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, object.put_void());
    if (FAILED(hr)) return hr;
    ComPtr<IPreviewHandler> handler;
    hr = object.As(IID_IPreviewHandler, &handler);
    if (FAILED(hr)) return hr;
    ComPtr<IInitializeWithFile> withFile;
    hr = object.As(IID_IInitializeWithFile, &withFile);
    if (SUCCEEDED(hr)) hr = withFile->Initialize(path.c_str(), STGM_READ);
    if (FAILED(hr)) return hr;
    RECT rect{};
    ::GetClientRect(window, &rect);
    hr = handler->SetWindow(window, &rect);
    if (SUCCEEDED(hr)) hr = handler->DoPreview();
    // The handler wrote its stamp before DoPreview returned.
    const unsigned long long done = SUCCEEDED(hr) ? PreviewDone(journal, path, start) : 0;
    if (SUCCEEDED(hr) && done == 0) hr = E_FAIL;
    *elapsedMs = done ? TicksToMs(done - start) : 0;
    handler->Unload();
    return hr;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fwprintf(stderr, L"usage: quick-bare-client FILE JOURNAL [RUNS]\n");
        return 2;
    }
    const std::wstring path = argv[1];
    const std::wstring journal = argv[2];
    const int runs = argc > 3 ? std::max(1, _wtoi(argv[3])) : 5;
    if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    HWND window = ::CreateWindowExW(0, L"STATIC", L"quick-bare-client", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640,
                                    480, nullptr, nullptr, nullptr, nullptr);
    std::vector<double> times;
    int status = 0;
    for (int run = 0; run < runs; ++run) {
        double ms = 0;
        const HRESULT hr = LoadOnce(path, journal, window, &ms);
        std::wprintf(L"bare run %d: %.1f ms (0x%08lX)\n", run + 1, ms, static_cast<unsigned long>(hr));
        if (FAILED(hr)) {
            status = 1;
            break;
        }
        times.push_back(ms);
    }
    if (!times.empty()) {
        std::sort(times.begin(), times.end());
        std::wprintf(L"bare median: %.1f ms over %zu runs\n", times[times.size() / 2], times.size());
    }
    ::DestroyWindow(window);
    ::CoUninitialize();
    return status;
}
