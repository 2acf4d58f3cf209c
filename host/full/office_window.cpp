#include "host/full/office_window.h"

#include <cwchar>
#include <memory>

#include "host/base/call_limits.h"
#include "host/base/log.h"
#include "host/base/office_app.h"
#include "host/full/automation.h"
#include "host/full/office_process_rules.h"
#include "host/full/office_watch.h"

namespace folvane {

namespace {

struct WindowSearch {
    const wchar_t* windowClass;
    const wchar_t* caption;
    unsigned long processId;
    HWND found;
};

BOOL CALLBACK MatchOfficeWindow(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<WindowSearch*>(param);
    wchar_t className[64] = {};
    if (::GetClassNameW(window, className, 64) == 0) return TRUE;
    // Exact: a linguistic compare would take classes that merely look alike.
    if (std::wcscmp(className, search->windowClass) != 0) return TRUE;
    if (search->processId != 0 && WindowProcessId(window) != search->processId) return TRUE;
    if (search->caption) {
        wchar_t caption[512] = {};
        ::GetWindowTextW(window, caption, 512);
        if (!CaptionNamesDocument(caption, search->caption)) return TRUE;
    }
    search->found = window;
    return FALSE;
}

// The window the application reported for itself, when it is a window of
// the process the host started. A shared instance's process is not known:
// its window is taken only when its caption names the document, as it may be
// the person's own presentation or another lister's overlay.
HWND ReportedWindow(const OfficeTraits& traits, HWND window, unsigned long server, const std::wstring& fileName) {
    // A handle that names no window cannot be installed; the caption search
    // finds the real one.
    if (!window) return nullptr;
    const unsigned long owner = WindowProcessId(window);
    if (server != 0 && owner != server) {
        HostLog(L"  %ls window 0x%p belongs to pid=%lu, not to the host's pid=%lu \u2014 not used",
                OfficeAppName(traits.app), static_cast<void*>(window), owner, server);
        return nullptr;
    }
    if (server == 0) {
        wchar_t caption[512] = {};
        ::GetWindowTextW(window, caption, 512);
        if (!CaptionNamesDocument(caption, fileName.c_str())) {
            HostLog(L"  %ls window 0x%p of a shared instance is titled '%ls', not by '%ls' \u2014 not used",
                    OfficeAppName(traits.app), static_cast<void*>(window), caption, fileName.c_str());
            return nullptr;
        }
    }
    return window;
}

// The reported window when it is the right one, else the one of `server`
// titled by the document's name `search`.
HWND FindWindowFor(const OfficeTraits& traits, HWND window, unsigned long server, const std::wstring& search) {
    if (window) return window;
    if (server == 0) {
        HostLog(L"  FindOfficeTopLevelWindow(%ls): not searched \u2014 the shared instance's process is not known",
                traits.windowClass);
        return nullptr;
    }
    for (int attempt = 0; attempt < 40; ++attempt) {
        window = FindOfficeTopLevelWindow(traits.windowClass, search.c_str(), server);
        if (window) break;
        ::Sleep(25);
    }
    HostLog(L"  FindOfficeTopLevelWindow(%ls '%ls') = 0x%p", traits.windowClass, search.c_str(),
            static_cast<void*>(window));
    if (!window)
        HostLog(
            L"  FindOfficeTopLevelWindow(%ls): no window of pid=%lu is titled '%ls' \u2014 no other "
            L"process's window is taken",
            traits.windowClass, server, search.c_str());
    return window;
}

std::wstring DocumentFileName(const std::wstring& path) {
    const std::size_t sep = path.find_last_of(L'\\');
    return sep == std::wstring::npos ? path : path.substr(sep + 1);
}

}  // namespace

HRESULT ReportedApplicationWindow(const OfficeTraits& traits, IDispatch* application, HWND* window) {
    *window = nullptr;
    auto reported = std::make_shared<HWND>(nullptr);
    const OfficeTraits* ours = &traits;  // static: safe to touch after a give-up
    const HRESULT hr =
        CallOfficeWatchedSta(traits.app, application, L"its window handle", [reported, ours](OpenCache& held) {
            HWND found = DispGetHwndProperty(held.application, ours->windowProperty);
            if (!found && ours->alternateWindowProperty)
                found = DispGetHwndProperty(held.application, ours->alternateWindowProperty);
            *reported = found;
            return S_OK;
        });
    if (CallGivenUp(hr)) return hr;
    if (*reported && ::IsWindow(*reported)) *window = *reported;
    return S_OK;
}

HRESULT FindApplicationWindow(const OfficeTraits& traits, IDispatch* application, const std::wstring& path,
                              unsigned long server, HWND* found) {
    const std::wstring search = DocumentFileName(path);
    HWND reported = nullptr;
    const HRESULT hr = ReportedApplicationWindow(traits, application, &reported);
    if (CallGivenUp(hr)) return hr;
    *found = FindWindowFor(traits, ReportedWindow(traits, reported, server, search), server, search);
    return S_OK;
}

HWND FindOfficeTopLevelWindow(const wchar_t* windowClass, const wchar_t* caption, unsigned long processId) {
    WindowSearch search{windowClass, caption, processId, nullptr};
    ::EnumWindows(MatchOfficeWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool WindowTitledByDocument(HWND window, const std::wstring& path) {
    wchar_t caption[512] = {};
    ::GetWindowTextW(window, caption, 512);
    return CaptionNamesDocument(caption, DocumentFileName(path));
}

unsigned long WindowProcessId(HWND window) {
    DWORD pid = 0;
    if (window) ::GetWindowThreadProcessId(window, &pid);
    return pid;
}

}  // namespace folvane
