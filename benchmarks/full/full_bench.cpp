// Full-mode figures against the Office stand-ins (or Office itself).
//
//   full-bench bare FILE RUNS
//       The baseline: one process that makes the calls that bring a document
//       up in Word (create, open, show) and nothing else, timed until Word's
//       window is visible.
//   full-bench host PLUGIN FILE RUNS
//       The same file through the lister plug-in and its host, as a file
//       manager would show it, timed from ListLoadW until Word's window is
//       visible over the pane as the overlay.
//   full-bench bare2 FILE1 FILE2 RUNS
//       The second document in the same Word: FILE1 brought up as above,
//       then closed and FILE2 opened, timed until Word's window shows FILE2.
//   full-bench host2 PLUGIN FILE1 FILE2 RUNS
//       The same with the host running: ListLoadW of FILE1 until its overlay
//       shows, then ListLoadNextW of FILE2, timed until the overlay shows it.
//   full-bench host3 PLUGIN FILE1 OTHER FILE2 RUNS
//       As host2, with a file of another type (OTHER, shown in quick mode)
//       between the two documents: ListLoadNextW of OTHER until Word's
//       overlay has left the pane (a kept Word waits out of sight), then
//       ListLoadNextW of FILE2, timed until the overlay shows it.
//   full-bench browse PLUGIN FOLDER COUNT INTERVAL_MS SETTLE_MS
//       Offers COUNT files of FOLDER (sorted by name) INTERVAL_MS apart to one
//       lister, waits SETTLE_MS and prints how many Word windows appeared.
//
// Prints one line per run and the median, in milliseconds. Every run waits
// for the document's own window (its caption names the file), never for any
// Word window; a run after which Word's window did not go away within 10 s
// is discarded, as the next run would find that window and stop early.
#include <windows.h>

#include <oaidl.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "benchmarks/support/lister_client.h"
#include "shared/win/handles.h"

using folvane::ComPtr;
using namespace folvane::bench;

namespace {

HWND FindWordWindow(bool wantOverlay, HWND pane = nullptr);

// Word's overlay is on the pane; a kept Word waits out of sight.
bool OverlayOverPane(HWND pane) { return FindWordWindow(true, pane) != nullptr; }

HWND FindWordWindow(bool wantOverlay, HWND pane) {
    struct Search {
        bool overlay;
        HWND pane;
        HWND found;
    } search{wantOverlay, pane, nullptr};
    struct Match {
        // A plain function: on x86 the callback must be stdcall, which a lambda is not.
        static BOOL CALLBACK Visit(HWND window, LPARAM param) {
            auto* s = reinterpret_cast<Search*>(param);
            wchar_t cls[64] = {};
            if (!::GetClassNameW(window, cls, 64) || ::lstrcmpW(cls, L"OpusApp") != 0) return TRUE;
            if (!::IsWindowVisible(window)) return TRUE;
            if (s->overlay && !(::GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW)) return TRUE;
            if (s->pane) {
                RECT shown{}, paneRect{}, both{};
                if (!::GetWindowRect(window, &shown) || !::GetWindowRect(s->pane, &paneRect) ||
                    !::IntersectRect(&both, &shown, &paneRect))
                    return TRUE;
            }
            s->found = window;
            return FALSE;
        }
    };
    ::EnumWindows(Match::Visit, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool WaitFor(const auto& done, DWORD timeoutMs) {
    const double end = NowMs() + timeoutMs;
    while (NowMs() < end) {
        if (done()) return true;
        Pump();
        ::Sleep(1);
    }
    return done();
}

HRESULT Invoke(IDispatch* object, const wchar_t* name, WORD flags, VARIANT* args, UINT count, VARIANT* result) {
    DISPID id = 0;
    LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return hr;
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{args, (flags & DISPATCH_PROPERTYPUT) ? &put : nullptr, count,
                      (flags & DISPATCH_PROPERTYPUT) ? 1u : 0u};
    return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr, nullptr);
}

// Word's process ends at Quit; the next run must not find its window. False
// when it is still there after 10 s: the run that left it is not counted.
bool WaitWordGone() {
    return WaitFor([] { return FindWordWindow(false) == nullptr; }, 10000);
}

// The settle the host run gives its first document before the measured
// step (and the measured document before CLOSE); the bare client gets the
// same, so that both time the same state of Word.
constexpr DWORD kFirstDocumentSettleMs = 1500;

void Settle() {
    WaitFor([] { return false; }, kFirstDocumentSettleMs);
}

HRESULT CreateWord(ComPtr<IDispatch>* app) {
    CLSID clsid{};
    const HRESULT hr = ::CLSIDFromProgID(L"Word.Application", &clsid);
    if (FAILED(hr)) return hr;
    return ::CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, app->put_void());
}

// Documents.Open(path, ConfirmConversions false, ReadOnly true, AddToRecentFiles false).
HRESULT OpenDocument(IDispatch* app, const std::wstring& path, ComPtr<IDispatch>* document) {
    VARIANT result;
    ::VariantInit(&result);
    HRESULT hr = Invoke(app, L"Documents", DISPATCH_PROPERTYGET, nullptr, 0, &result);
    if (FAILED(hr) || result.vt != VT_DISPATCH) return FAILED(hr) ? hr : E_FAIL;
    ComPtr<IDispatch> documents = ComPtr<IDispatch>::Attach(result.pdispVal);
    VARIANT args[4];
    for (VARIANT& a : args) ::VariantInit(&a);
    args[3].vt = VT_BSTR;
    args[3].bstrVal = ::SysAllocString(path.c_str());
    args[2].vt = VT_BOOL;
    args[2].boolVal = VARIANT_FALSE;
    args[1].vt = VT_BOOL;
    args[1].boolVal = VARIANT_TRUE;
    args[0].vt = VT_BOOL;
    args[0].boolVal = VARIANT_FALSE;
    ::VariantInit(&result);
    hr = Invoke(documents.get(), L"Open", DISPATCH_METHOD, args, 4, &result);
    ::VariantClear(&args[3]);
    if (result.vt == VT_DISPATCH)
        *document = ComPtr<IDispatch>::Attach(result.pdispVal);
    else
        ::VariantClear(&result);
    return hr;
}

void CloseDocument(IDispatch* document) {
    if (!document) return;
    VARIANT save;
    save.vt = VT_I4;
    save.lVal = 0;
    VARIANT result;
    ::VariantInit(&result);
    Invoke(document, L"Close", DISPATCH_METHOD, &save, 1, &result);
    ::VariantClear(&result);
}

void QuitWord(IDispatch* app) {
    VARIANT result;
    ::VariantInit(&result);
    Invoke(app, L"Quit", DISPATCH_METHOD, nullptr, 0, &result);
    ::VariantClear(&result);
}

void ShowWord(IDispatch* app) {
    VARIANT visible;
    visible.vt = VT_BOOL;
    visible.boolVal = VARIANT_TRUE;
    Invoke(app, L"Visible", DISPATCH_PROPERTYPUT, &visible, 1, nullptr);
}

// Word's window shows `path`'s document (its caption begins with the name),
// over `pane` when one is given: a window the host keeps out of sight is
// visible to the system before it is moved back onto the pane.
bool WordShows(const std::wstring& path, bool overlay, HWND pane = nullptr) {
    const HWND window = FindWordWindow(overlay, pane);
    if (!window) return false;
    wchar_t caption[512] = {};
    ::GetWindowTextW(window, caption, 512);
    const std::size_t slash = path.find_last_of(L'\\');
    const std::wstring name = (slash == std::wstring::npos ? path : path.substr(slash + 1)) + L" - ";
    return std::wstring(caption).rfind(name, 0) == 0;
}

HRESULT BareOnce(const std::wstring& path, double* ms) {
    const double start = NowMs();
    ComPtr<IDispatch> app;
    HRESULT hr = CreateWord(&app);
    if (FAILED(hr)) return hr;
    ComPtr<IDispatch> document;
    hr = OpenDocument(app.get(), path, &document);
    if (FAILED(hr)) return hr;
    ShowWord(app.get());
    const bool shown = WaitFor([&] { return WordShows(path, false); }, 10000);
    *ms = NowMs() - start;
    CloseDocument(document.get());
    QuitWord(app.get());
    return shown ? S_OK : E_FAIL;
}

// The second document in the same Word: the first closed, the second opened,
// timed until Word's window shows it.
HRESULT BareSecond(const std::wstring& first, const std::wstring& second, double* ms) {
    ComPtr<IDispatch> app;
    HRESULT hr = CreateWord(&app);
    if (FAILED(hr)) return hr;
    ComPtr<IDispatch> document;
    hr = OpenDocument(app.get(), first, &document);
    ShowWord(app.get());
    if (SUCCEEDED(hr) && !WaitFor([&] { return WordShows(first, false); }, 10000)) hr = E_FAIL;
    if (SUCCEEDED(hr)) {
        Settle();
        const double start = NowMs();
        CloseDocument(document.get());
        document = nullptr;
        hr = OpenDocument(app.get(), second, &document);
        if (SUCCEEDED(hr) && !WaitFor([&] { return WordShows(second, false); }, 10000)) hr = E_FAIL;
        *ms = NowMs() - start;
        if (SUCCEEDED(hr)) Settle();
    }
    CloseDocument(document.get());
    QuitWord(app.get());
    return hr;
}

template <typename Once>
int RunBareRuns(const char* label, int runs, Once once) {
    if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        double ms = 0;
        const HRESULT hr = once(&ms);
        const bool gone = WaitWordGone();
        if (FAILED(hr)) {
            std::printf("%s run=%d failed hr=0x%08lX\n", label, i + 1, static_cast<unsigned long>(hr));
            continue;
        }
        if (!gone) {
            std::printf("%s run=%d discarded: Word's window still there 10 s after Quit\n", label, i + 1);
            continue;
        }
        std::printf("%s run=%d ms=%.1f\n", label, i + 1, ms);
        times.push_back(ms);
    }
    std::printf("%s median_ms=%.1f runs=%zu\n", label, Median(times), times.size());
    ::CoUninitialize();
    return times.empty() ? 1 : 0;
}

int RunBare(const std::wstring& file, int runs) {
    return RunBareRuns("bare", runs, [&](double* ms) { return BareOnce(file, ms); });
}

int RunBareSecond(const std::wstring& first, const std::wstring& second, int runs) {
    return RunBareRuns("bare2", runs, [&](double* ms) { return BareSecond(first, second, ms); });
}

// The second document through the running host: ListLoadW of the first,
// then (when `between` is given) ListLoadNextW of a file of another type
// until Word's overlay has left the pane, then ListLoadNextW of the second,
// timed until the overlay shows it.
int RunHostSecond(const char* label, const std::wstring& plugin, const std::wstring& first,
                  const std::wstring& between, const std::wstring& second, int runs) {
    Plugin p;
    if (!p.Open(plugin)) {
        std::printf("%s plugin-not-loaded path=%ls\n", label, plugin.c_str());
        return 1;
    }
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        Lister lister(L"full-bench");
        std::wstring firstPath = first;
        std::wstring secondPath = second;
        const HWND list = p.load(lister.pane, firstPath.data(), 0);
        bool shown = list && WaitFor([&] { return WordShows(first, true, lister.pane); }, 20000);
        // The overlay shows before the host has finished setting up the
        // first document (view, zoom, protection); the second LOAD must not
        // queue behind that.
        if (shown) Settle();
        if (shown && !between.empty()) {
            std::wstring betweenPath = between;
            shown = p.next(lister.pane, list, betweenPath.data(), 0) == 0 &&
                    WaitFor([&] { return !OverlayOverPane(lister.pane); }, 20000);
            if (shown) Settle();
        }
        double ms = 0;
        if (shown) {
            const double start = NowMs();
            shown = p.next(lister.pane, list, secondPath.data(), 0) == 0 &&
                    WaitFor([&] { return WordShows(second, true, lister.pane); }, 20000);
            ms = NowMs() - start;
            // The overlay may show the document before the host has set up
            // its view; a CLOSE now would only measure giving that up.
            if (shown) Settle();
        }
        if (list) p.close(list);
        const bool gone = WaitWordGone();
        if (!shown) {
            std::printf("%s run=%d failed list=%p\n", label, i + 1, static_cast<void*>(list));
            continue;
        }
        if (!gone) {
            std::printf("%s run=%d discarded: Word's window still there 10 s after CLOSE\n", label, i + 1);
            continue;
        }
        std::printf("%s run=%d ms=%.1f\n", label, i + 1, ms);
        times.push_back(ms);
    }
    std::printf("%s median_ms=%.1f runs=%zu\n", label, Median(times), times.size());
    return times.empty() ? 1 : 0;
}

int RunHost(const std::wstring& plugin, const std::wstring& file, int runs) {
    Plugin p;
    if (!p.Open(plugin)) {
        std::printf("host plugin-not-loaded path=%ls\n", plugin.c_str());
        return 1;
    }
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        Lister lister(L"full-bench");
        std::wstring path = file;
        const double start = NowMs();
        const HWND list = p.load(lister.pane, path.data(), 0);
        const bool shown = list && WaitFor([&] { return WordShows(file, true, lister.pane); }, 20000);
        const double ms = NowMs() - start;
        if (list) p.close(list);
        const bool gone = WaitWordGone();
        if (!shown) {
            std::printf("host run=%d failed list=%p\n", i + 1, static_cast<void*>(list));
            continue;
        }
        if (!gone) {
            std::printf("host run=%d discarded: Word's window still there 10 s after CLOSE\n", i + 1);
            continue;
        }
        std::printf("host run=%d ms=%.1f\n", i + 1, ms);
        times.push_back(ms);
    }
    std::printf("host median_ms=%.1f runs=%zu\n", Median(times), times.size());
    return times.empty() ? 1 : 0;
}

int RunBrowse(const std::wstring& plugin, const std::wstring& folder, int count, int intervalMs, int settleMs) {
    Plugin p;
    if (!p.Open(plugin)) return 1;
    const std::vector<std::wstring> files = SortedFiles(folder, L"*.docx", count);
    Lister lister(L"full-bench");
    HWND list = nullptr;
    const double start = NowMs();
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::wstring path = files[i];
        if (!list) {
            list = p.load(lister.pane, path.data(), 0);
        } else {
            p.next(lister.pane, list, path.data(), 0);
        }
        const double due = start + static_cast<double>((i + 1) * static_cast<std::size_t>(intervalMs));
        WaitFor([&] { return NowMs() >= due; }, static_cast<DWORD>(intervalMs) + 50);
    }
    WaitFor([] { return false; }, static_cast<DWORD>(settleMs));
    // Word windows that ever showed are counted by the caller from the
    // stand-in journal; here what is up at the end.
    const bool overlay = FindWordWindow(true) != nullptr;
    std::printf("browse files=%zu interval_ms=%d overlay_at_end=%d\n", files.size(), intervalMs, overlay ? 1 : 0);
    if (list) p.close(list);
    WaitWordGone();
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"bare" && argc == 4) return RunBare(argv[2], _wtoi(argv[3]));
    if (mode == L"host" && argc == 5) return RunHost(argv[2], argv[3], _wtoi(argv[4]));
    if (mode == L"bare2" && argc == 5) return RunBareSecond(argv[2], argv[3], _wtoi(argv[4]));
    if (mode == L"host2" && argc == 6) return RunHostSecond("host2", argv[2], argv[3], L"", argv[4], _wtoi(argv[5]));
    if (mode == L"host3" && argc == 7)
        return RunHostSecond("host3", argv[2], argv[3], argv[4], argv[5], _wtoi(argv[6]));
    if (mode == L"browse" && argc == 7)
        return RunBrowse(argv[2], argv[3], _wtoi(argv[4]), _wtoi(argv[5]), _wtoi(argv[6]));
    std::fprintf(stderr,
                 "usage: full-bench bare FILE RUNS | host PLUGIN FILE RUNS | bare2 FILE1 FILE2 RUNS | "
                 "host2 PLUGIN FILE1 FILE2 RUNS | host3 PLUGIN FILE1 OTHER FILE2 RUNS | browse PLUGIN FOLDER COUNT INTERVAL_MS SETTLE_MS\n");
    return 2;
}
