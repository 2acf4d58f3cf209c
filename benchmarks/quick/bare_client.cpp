// The baseline for quick-mode figures: one process that activates a file's
// preview handler out of process, initialises it with the file, gives it a
// window (a pane child of a lister window, of the size quick-bench's lister
// gives the host, so the handler draws as much) and lets it draw, exactly the
// calls the host makes, with nothing around them.
//
//   quick-bare-client FILE JOURNAL [RUNS]
//   quick-bare-client --reuse FILE_A FILE_B JOURNAL [RUNS [PAUSE_MS]]
//
// Prints one line per run and the median, in milliseconds, from the start of
// activation to the end of DoPreview as the handler stamps it in the rig's
// JOURNAL: the point where quick-bench stops its clock too.
//
// With --reuse, one instance shows FILE_A and then, run after run (each
// after PAUSE_MS with the pane's messages answered: by default the pause
// quick-bench makes between two files; 0 runs them back to back), the two
// files in turn the way a reused handler is given the next file: Unload,
// Initialize, SetWindow, SetRect, the visuals (asked for; given when the
// handler takes them), DoPreview; each run timed from Unload to DoPreview's
// end. The least a host that reuses its handler can take.
#include <windows.h>

#include <objbase.h>
#include <shobjidl.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "benchmarks/quick/rig_journal.h"
#include "benchmarks/support/lister_client.h"
#include "shared/config.h"
#include "shared/win/handler_resolution.h"
#include "shared/win/handles.h"

using folvane::ComPtr;
using folvane::bench::Lister;
using folvane::bench::NowTicks;
using folvane::bench::PreviewDone;
using folvane::bench::Settle;
using folvane::bench::TicksToMs;

namespace {

// The pause quick-bench makes between two files of a running lister.
constexpr int kPauseMs = 100;

// An instance of the class that previews `path`.
HRESULT Activate(const std::wstring& path, ComPtr<IUnknown>* object, ComPtr<IPreviewHandler>* handler) {
    CLSID clsid{};
    HRESULT hr = folvane::FindPreviewHandlerClsid(path, folvane::HandlerOverrides{}, &clsid, nullptr);
    if (SUCCEEDED(hr)) hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, object->put_void());
    if (SUCCEEDED(hr)) hr = object->As(IID_IPreviewHandler, handler);
    return hr;
}

// The colours and font the host hands a handler that takes them; the
// question is asked of every handler, as the host asks it.
void HandOverLook(IPreviewHandler* handler) {
    ComPtr<IPreviewHandlerVisuals> visuals;
    if (FAILED(handler->QueryInterface(IID_IPreviewHandlerVisuals, visuals.put_void())) || !visuals) return;
    visuals->SetBackgroundColor(::GetSysColor(COLOR_WINDOW));
    visuals->SetTextColor(::GetSysColor(COLOR_WINDOWTEXT));
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
        visuals->SetFont(&metrics.lfMessageFont);
}

// Initialize, SetWindow (and, for a reused instance, SetRect), the visuals
// and DoPreview: what the host calls once the instance is there.
HRESULT Show(const ComPtr<IUnknown>& object, IPreviewHandler* handler, const std::wstring& path, HWND window,
             bool reused) {
    ComPtr<IInitializeWithFile> withFile;
    HRESULT hr = object.As(IID_IInitializeWithFile, &withFile);
    if (SUCCEEDED(hr)) hr = withFile->Initialize(path.c_str(), STGM_READ);
    RECT rect{};
    ::GetClientRect(window, &rect);
    if (SUCCEEDED(hr)) hr = handler->SetWindow(window, &rect);
    if (SUCCEEDED(hr) && reused) hr = handler->SetRect(&rect);
    if (SUCCEEDED(hr)) HandOverLook(handler);
    if (SUCCEEDED(hr)) hr = handler->DoPreview();
    return hr;
}

// The time from `start` to the handler's stamp of DoPreview's end for
// `path` (it wrote the stamp before DoPreview returned); E_FAIL without one.
HRESULT TimeToPreview(HRESULT hr, const std::wstring& journal, const std::wstring& path, unsigned long long start,
                      double* elapsedMs) {
    const unsigned long long done = SUCCEEDED(hr) ? PreviewDone(journal, path, start) : 0;
    *elapsedMs = done ? TicksToMs(done - start) : 0;
    return SUCCEEDED(hr) && done == 0 ? E_FAIL : hr;
}

HRESULT LoadOnce(const std::wstring& path, const std::wstring& journal, HWND window, double* elapsedMs) {
    const unsigned long long start = NowTicks();
    ComPtr<IUnknown> object;
    ComPtr<IPreviewHandler> handler;
    HRESULT hr = Activate(path, &object, &handler);
    if (FAILED(hr)) return hr;
    hr = TimeToPreview(Show(object, handler.get(), path, window, false), journal, path, start, elapsedMs);
    handler->Unload();
    return hr;
}

int RunReuse(const std::wstring& a, const std::wstring& b, const std::wstring& journal, int runs, DWORD pauseMs,
             HWND window) {
    ComPtr<IUnknown> object;
    ComPtr<IPreviewHandler> handler;
    HRESULT hr = Activate(a, &object, &handler);
    if (SUCCEEDED(hr)) hr = Show(object, handler.get(), a, window, false);
    if (FAILED(hr)) {
        std::wprintf(L"reuse: the first file failed (0x%08lX)\n", static_cast<unsigned long>(hr));
        return 1;
    }
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        const std::wstring& path = run % 2 == 0 ? b : a;
        // The last preview has painted before the next starts, as between
        // two files of quick-bench.
        Settle(pauseMs);
        const unsigned long long start = NowTicks();
        hr = handler->Unload();
        if (SUCCEEDED(hr)) hr = Show(object, handler.get(), path, window, true);
        double ms = 0;
        hr = TimeToPreview(hr, journal, path, start, &ms);
        std::wprintf(L"reuse run %d: %.1f ms (0x%08lX)\n", run + 1, ms, static_cast<unsigned long>(hr));
        if (FAILED(hr)) return 1;
        times.push_back(ms);
    }
    handler->Unload();
    std::sort(times.begin(), times.end());
    std::wprintf(L"reuse median: %.1f ms over %zu runs\n", times[times.size() / 2], times.size());
    return 0;
}


}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc >= 5 && std::wstring(argv[1]) == L"--reuse") {
        if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
        int status = 0;
        {
            const Lister lister(L"quick-bare-client");
            const int runs = argc > 5 ? std::max(1, _wtoi(argv[5])) : 5;
            const int pauseMs = argc > 6 ? std::max(0, _wtoi(argv[6])) : kPauseMs;
            status = RunReuse(argv[2], argv[3], argv[4], runs, static_cast<DWORD>(pauseMs), lister.pane);
        }
        ::CoUninitialize();
        return status;
    }
    if (argc < 3) {
        std::fwprintf(stderr, L"usage: quick-bare-client FILE JOURNAL [RUNS] | --reuse FILE_A FILE_B JOURNAL [RUNS [PAUSE_MS]]\n");
        return 2;
    }
    const std::wstring path = argv[1];
    const std::wstring journal = argv[2];
    const int runs = argc > 3 ? std::max(1, _wtoi(argv[3])) : 5;
    if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    // The handler draws into a pane of the size quick-bench's lister gives the host.
    const auto lister = std::make_unique<Lister>(L"quick-bare-client");
    const HWND window = lister->pane;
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
    ::CoUninitialize();
    return status;
}
