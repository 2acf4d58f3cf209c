#include "host/full/office_window.h"

#include <cwchar>

#include "host/base/log.h"
#include "host/base/office_app.h"
#include "host/full/automation.h"
#include "host/full/office_process_rules.h"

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

// The window the application reports for itself, when it is a window of the
// process the host started. A shared instance's process is not known: its
// window is taken only when its caption names the document, as it may be the
// person's own presentation or another lister's overlay.
HWND ReportedWindow(const OfficeTraits& traits, IDispatch* application, unsigned long server,
                    const std::wstring& fileName) {
    // A handle that names no window cannot be installed; the caption search
    // finds the real one.
    const HWND window = ReportedApplicationWindow(traits, application);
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

}  // namespace

HWND ReportedApplicationWindow(const OfficeTraits& traits, IDispatch* application) {
    HWND window = DispGetHwndProperty(application, traits.windowProperty);
    if (!window && traits.alternateWindowProperty)
        window = DispGetHwndProperty(application, traits.alternateWindowProperty);
    return window && ::IsWindow(window) ? window : nullptr;
}

HWND FindApplicationWindow(const OfficeTraits& traits, IDispatch* application, const std::wstring& path,
                           unsigned long server) {
    const std::size_t sep = path.find_last_of(L'\\');
    const std::wstring search = sep == std::wstring::npos ? path : path.substr(sep + 1);
    HWND window = ReportedWindow(traits, application, server, search);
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

HWND FindOfficeTopLevelWindow(const wchar_t* windowClass, const wchar_t* caption, unsigned long processId) {
    WindowSearch search{windowClass, caption, processId, nullptr};
    ::EnumWindows(MatchOfficeWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

unsigned long WindowProcessId(HWND window) {
    DWORD pid = 0;
    if (window) ::GetWindowThreadProcessId(window, &pid);
    return pid;
}

}  // namespace folvane
