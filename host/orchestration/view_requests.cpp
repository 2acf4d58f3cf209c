#include "host/orchestration/view_requests.h"

#include <windows.h>

#include <string>

#include "host/base/late_bound.h"
#include "host/base/log.h"
#include "host/base/office_app.h"
#include "host/base/session.h"
#include "host/files/fallback_panel.h"
#include "host/files/zone_mark.h"
#include "host/full/office_view.h"
#include "host/orchestration/command_server.h"
#include "host/orchestration/load_orchestration.h"
#include "host/orchestration/load_queue.h"
#include "host/orchestration/load_views.h"
#include "host/quick/preview_host.h"

namespace folvane {

namespace {

const wchar_t* NameOf(ViewAction action) {
    switch (action) {
        case ViewAction::Copy: return L"COPY";
        case ViewAction::SelectAll: return L"SELECTALL";
        case ViewAction::Scroll: return L"SCROLL";
        case ViewAction::Find: return L"FIND";
        case ViewAction::Print: return L"PRINT";
    }
    return L"?";
}

void Answer(const ViewRequest& request, bool done) {
    HostLog(L"WM_HOST_VIEW_REQUEST: %ls %lu -> %ls", NameOf(request.action),
            static_cast<unsigned long>(request.number), done ? L"done" : L"not possible");
    ReplySta(FormatViewAnswer(request.number, done).c_str());
}

// The Office document full mode shows; OfficeApp::None when the pane shows
// something else.
OfficeApp ShownOfficeApp() {
    const LoadState& load = LoadingState();
    return load.currentIsFull && !FallbackPanelState().fallbackPanel ? load.currentApp : OfficeApp::None;
}

bool ActOnPanelSta(const ViewRequest& request) {
    switch (request.action) {
        case ViewAction::Copy: return CopyFromPanelSta();
        case ViewAction::SelectAll: return SelectAllInPanelSta();
        case ViewAction::Scroll: return ScrollPanelSta(request.value);
        case ViewAction::Find: return FindInPanelSta(request.text, request.value);
        case ViewAction::Print: return false;
    }
    return false;
}

bool ActInOfficeSta(OfficeApp app, const ViewRequest& request) {
    switch (request.action) {
        case ViewAction::Copy: return CopyInOfficeSta(app);
        case ViewAction::SelectAll: return SelectAllInOfficeSta(app);
        case ViewAction::Scroll: return ScrollOfficeSta(app, request.value);
        case ViewAction::Find: return FindInOfficeSta(app, request.text, request.value);
        case ViewAction::Print: return false;
    }
    return false;
}

// A preview handler takes the keys a person would type; it has no find and
// no scroll position the host could set.
bool ActInPreviewSta(const ViewRequest& request) {
    switch (request.action) {
        case ViewAction::Copy: return SendControlChordToPreviewSta(L'C');
        case ViewAction::SelectAll: return SendControlChordToPreviewSta(L'A');
        default: return false;
    }
}

bool Marked(const std::wstring& path) { return IsBlockingMark(Views().ReadZoneMark(path)); }

// The file type's own "print" verb, started by the host: whatever program the
// verb names runs as the host's child, never inside the file manager.
bool PrintWithShellVerbSta(const std::wstring& path) {
    if (OfficeAppFromPath(path) != OfficeApp::None && Marked(path)) {
        // Office's print verb would open the marked file in Office.
        HostLog(L"  print: '%ls' carries a download mark, not printed through Office", path.c_str());
        return false;
    }
    const std::size_t dot = path.find_last_of(L".\\/");
    const std::wstring extension = dot != std::wstring::npos && path[dot] == L'.' ? path.substr(dot) : L"";
    wchar_t command[MAX_PATH] = {};
    DWORD length = MAX_PATH;
    const HRESULT verb = extension.empty() ? E_FAIL
                                           : late::AssocQueryStringW(ASSOCF_NOTRUNCATE, ASSOCSTR_COMMAND,
                                                                     extension.c_str(), L"print", command, &length);
    if (FAILED(verb) && verb != E_POINTER) {
        HostLog(L"  print: no print verb for '%ls' (0x%08lX)", extension.c_str(), static_cast<unsigned long>(verb));
        return false;
    }
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"print";
    info.lpFile = path.c_str();
    info.nShow = SW_SHOWNORMAL;
    const BOOL started = late::ShellExecuteExW(&info);
    HostLog(L"  print: ShellExecuteEx(print, '%ls') -> %ls", path.c_str(),
            started ? L"started" : (L"err=" + std::to_wstring(::GetLastError())).c_str());
    return started != FALSE;
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                  TRUE) == CSTR_EQUAL;
}

void PrintSta(const ViewRequest& request) {
    const LoadState& load = LoadingState();
    const std::wstring path = request.text.empty() ? load.currentPath : request.text;
    if (path.empty() || path.find(L'\0') != std::wstring::npos) return Answer(request, false);
    const OfficeApp app = ShownOfficeApp();
    if (app != OfficeApp::None && SamePath(path, load.currentPath)) {
        // The mark is read again: one added since the document opened still
        // keeps it from being printed through Office.
        if (Marked(path)) {
            HostLog(L"  print: '%ls' carries a download mark, not printed through Office", path.c_str());
            return Answer(request, false);
        }
        if (HasOfficePrintDialog(app)) {
            Answer(request, true);
            ShowOfficePrintDialogSta(app);
            return;
        }
    }
    Answer(request, PrintWithShellVerbSta(path));
}

// A request that calls into Office or a handler waits with this thread's
// messages flowing, as a load does, and is kept like one: a LOAD read
// meanwhile is queued, a CLOSE recorded, another request refused, and none of
// them pulls the view from under the call. The queued LOAD runs afterwards
// (a recorded CLOSE runs after the dispatcher's handler).
class HeldLikeALoad {
public:
    HeldLikeALoad() { LoadingState().busy = true; }
    ~HeldLikeALoad() {
        LoadingState().busy = false;
        DrainQueuedLoadsSta();
    }
    HeldLikeALoad(const HeldLikeALoad&) = delete;
    HeldLikeALoad& operator=(const HeldLikeALoad&) = delete;
};

}  // namespace

void HandleViewRequestSta(const ViewRequest& request) {
    if (Session().closing || LoadingState().busy) {
        // The view is being replaced; the file manager may ask again.
        return Answer(request, false);
    }
    if (FallbackPanelState().fallbackPanel && request.action != ViewAction::Print)
        return Answer(request, ActOnPanelSta(request));
    const HeldLikeALoad held;
    if (request.action == ViewAction::Print) return PrintSta(request);
    const OfficeApp app = ShownOfficeApp();
    if (app != OfficeApp::None) return Answer(request, ActInOfficeSta(app, request));
    Answer(request, ActInPreviewSta(request));
}

}  // namespace folvane
