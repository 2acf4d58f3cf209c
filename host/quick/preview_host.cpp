#include "host/quick/preview_host.h"

#include <objbase.h>
#include <ocidl.h>
#include <shlwapi.h>
#include <shobjidl.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "host/base/call_limits.h"
#include "host/base/late_bound.h"
#include "host/base/log.h"
#include "host/base/pane_look.h"
#include "host/base/session.h"
#include "host/base/settings.h"
#include "host/quick/handler_calls.h"
#include "host/quick/handler_visuals.h"
#include "host/quick/preview_host_site.h"
#include "host/quick/shared_file_stream.h"
#include "shared/text_format.h"
#include "shared/win/handler_resolution.h"
#include "shared/win/handles.h"

namespace folvane {

namespace {

// Every call in a load may be cut short by a newer LOAD; the calls that take
// a preview down belong to the load that follows and may not.
constexpr bool kSupersedable = true;

// Activation starts the handler's server process before any call reaches the
// handler: a cold start (a surrogate, the handler's DLLs) can take seconds on
// a busy machine without anything hanging. It gets at least this long; a
// newer LOAD or CLOSE still cuts it short at once.
constexpr DWORD kActivationFloorMs = 15000;

DWORD ActivationLimit() {
    const DWORD perCall = static_cast<DWORD>(Config().handlerCallMs);
    return perCall == 0 ? 0 : std::max(perCall, kActivationFloorMs);
}

// Takes the site away before the handler is let go, so it drops its reference.
void ClearSite(HandlerCalls& calls) {
    calls.Run(L"IObjectWithSite::SetSite(null)", [](HandlerObjects& objects) {
        HRESULT hr = S_OK;
        const ComPtr<IObjectWithSite> withSite = objects.handler.Query<IObjectWithSite>(&hr);
        if (SUCCEEDED(hr)) withSite->SetSite(nullptr);
        return S_OK;
    });
}

// After a failure from the initialisation on; Unload is not called because
// nothing was shown.
void CleanUpFailedLoad(HandlerCalls& calls) {
    ClearSite(calls);
    calls.Finish();
}

std::wstring ClassText(const CLSID& clsid) {
    wchar_t text[64] = {};
    ::StringFromGUID2(clsid, text, 64);
    return text;
}

// The class that previews `path`, logged as text.
HRESULT ResolveHandlerClass(const std::wstring& path, CLSID* clsid) {
    const HRESULT hr = FindPreviewHandlerClsid(path, Overrides(), clsid, &HostLog);
    if (FAILED(hr)) return LogStep(L"FindPreviewHandlerClsid", hr);
    HostLog(L"  CLSID = %ls", ClassText(*clsid).c_str());
    return S_OK;
}

// Always out of process: a handler that crashes or hangs takes only its own process.
HRESULT ActivateHandler(HandlerCalls& calls, const CLSID& clsid) {
    calls.NoteActivationStart();
    HRESULT hr = calls.RunWithin(
        ActivationLimit(), L"CoCreateInstance",
        [clsid](HandlerObjects& objects) {
            return ::CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, objects.object.put_void());
        },
        kSupersedable);
    LogStep(L"CoCreateInstance", hr);
    if (FAILED(hr)) return hr;
    // The activation dispatched messages; after a CLOSE read then, the
    // handler is let go before it is given the window.
    if (Session().closing) return LogStep(L"the host is closing", E_ABORT);
    hr = calls.Run(
        L"QI IPreviewHandler",
        [](HandlerObjects& objects) {
            HRESULT queried = S_OK;
            objects.handler = objects.object.Query<IPreviewHandler>(&queried);
            return queried;
        },
        kSupersedable);
    return LogStep(L"QI IPreviewHandler", hr);
}

// A call's result, logged while the task is still the load's: a call the
// pane's thread gave up is logged there, and its late answer is not.
HRESULT Logged(const CallSteps& steps, const wchar_t* step, HRESULT hr) {
    if (steps.Live()) LogStep(step, hr);
    return hr;
}

// The handler's site: the frame that hands it keys and names the window.
// Failures are logged and never stop the load.
HRESULT HandOverSite(HandlerObjects& objects, CallSteps& steps, HWND render) {
    if (!steps.Begin(L"QI IObjectWithSite")) return kHrCallAbandonedForClose;
    HRESULT queried = S_OK;
    const ComPtr<IObjectWithSite> withSite = objects.handler.Query<IObjectWithSite>(&queried);
    Logged(steps, L"QI IObjectWithSite", queried);
    if (FAILED(queried)) return S_OK;
    if (!steps.Begin(L"IObjectWithSite::SetSite")) return kHrCallAbandonedForClose;
    // The handler's own reference keeps the site alive; the host keeps none.
    auto site = ComPtr<IPreviewHandlerFrame>::Attach(new PreviewHostSite(render));
    Logged(steps, L"IObjectWithSite::SetSite", withSite->SetSite(site.get()));
    return S_OK;
}

// One initialisation interface asked for and, when offered, given the file.
// `prepare` makes what `initialise` hands over (a stream, an item; S_FALSE
// when it made nothing).
struct InitialisationWay {
    const wchar_t* query;        // log name of the query
    const wchar_t* prepareStep;  // log name of `prepare`; null when there is none
    const wchar_t* initialiseStep;
    HandlerCalls::Call ask;
    HandlerCalls::Call prepare;
    HandlerCalls::Call initialise;
};

// How one way ended: taken, refused (the interface is not offered), failed
// with a code the load reports when no later way works, or given up.
enum class WayEnd { Taken, Refused, Failed, GivenUp };

// One call of a way, named for the watchdog and logged in call order.
bool RunWayStep(HandlerObjects& objects, CallSteps& steps, const wchar_t* name, const HandlerCalls::Call& call,
                HRESULT* hr) {
    if (!steps.Begin(name)) return false;
    *hr = Logged(steps, name, call(objects));
    return true;
}

WayEnd TryInitialisationWay(HandlerObjects& objects, CallSteps& steps, const InitialisationWay& way, HRESULT* hr) {
    if (!RunWayStep(objects, steps, way.query, way.ask, hr)) return WayEnd::GivenUp;
    if (FAILED(*hr)) return WayEnd::Refused;
    if (way.prepare) {
        if (!RunWayStep(objects, steps, way.prepareStep, way.prepare, hr)) return WayEnd::GivenUp;
        if (FAILED(*hr)) return WayEnd::Failed;
        if (*hr == S_FALSE) return WayEnd::Refused;  // nothing made, nothing to hand over
    }
    if (!RunWayStep(objects, steps, way.initialiseStep, way.initialise, hr)) return WayEnd::GivenUp;
    return SUCCEEDED(*hr) ? WayEnd::Taken : WayEnd::Failed;
}

// Asks the handler object for the interface `slot` holds, into `slot`.
template <typename Interface>
HandlerCalls::Call AskFor(ComPtr<Interface> HandlerObjects::*slot) {
    return [slot](HandlerObjects& objects) {
        HRESULT hr = S_OK;
        objects.*slot = objects.object.Query<Interface>(&hr);
        return hr;
    };
}

// The three ways of giving the handler the file, in order; the first that
// works ends the search. S_OK, or the code to return.
HRESULT InitialiseWithFile(HandlerObjects& objects, CallSteps& steps, const std::wstring& path) {
    const InitialisationWay ways[] = {
        {L"QI IInitializeWithFile",
         nullptr,
         L"IInitializeWithFile::Initialize",
         AskFor(&HandlerObjects::withFile),
         {},
         [&path](HandlerObjects& o) { return o.withFile->Initialize(path.c_str(), STGM_READ); }},
        {L"QI IInitializeWithStream", L"OpenSharedFileStream", L"IInitializeWithStream::Initialize",
         AskFor(&HandlerObjects::withStream),
         [&path](HandlerObjects& o) {
             const HRESULT hr = OpenSharedFileStream(path.c_str(), o.stream.put());
             return SUCCEEDED(hr) && !o.stream ? S_FALSE : hr;
         },
         [](HandlerObjects& o) { return o.withStream->Initialize(o.stream.get(), STGM_READ); }},
        {L"QI IInitializeWithItem", L"SHCreateItemFromParsingName", L"IInitializeWithItem::Initialize",
         AskFor(&HandlerObjects::withItem),
         [&path](HandlerObjects& o) {
             const HRESULT hr =
                 late::SHCreateItemFromParsingName(path.c_str(), nullptr, IID_IShellItem, o.item.put_void());
             return SUCCEEDED(hr) && !o.item ? S_FALSE : hr;
         },
         [](HandlerObjects& o) { return o.withItem->Initialize(o.item.get(), STGM_READ); }},
    };
    HRESULT lastFailure = S_OK;
    bool taken = false;
    for (const InitialisationWay& way : ways) {
        HRESULT hr = S_OK;
        const WayEnd end = TryInitialisationWay(objects, steps, way, &hr);
        if (end == WayEnd::GivenUp) return kHrCallAbandonedForClose;
        if (end == WayEnd::Failed) lastFailure = hr;
        taken = end == WayEnd::Taken;
        if (taken) break;
    }
    // What the host made for the handler is its own: let go at once. The
    // interfaces themselves go once the file is shown (a release is one
    // more round trip into the handler's process before DoPreview).
    objects.ReleaseMadeForInitialise();
    if (taken) return S_OK;
    HostLog(L"  no Initialize* interface succeeded");
    return FAILED(lastFailure) ? lastFailure : E_NOINTERFACE;
}

// How an instance comes to a file: activated for it, kept idle (unloaded
// when it was kept), or still showing the previous file of its class.
enum class Instance { New, Kept, OnShow };

// The call that takes the previous file off an instance still showing it.
constexpr const wchar_t* kUnloadStep = L"IPreviewHandler::Unload";

// What showing a file on an instance takes, gathered on the pane's thread.
struct ShowPlan {
    std::wstring path;
    HWND render = nullptr;
    RECT client{};  // the render window's client area: where the handler draws
    Look look;      // the pane's colours and font, for a handler that takes them
    bool giveSite = false;    // a new instance, or a kept one whose site names another window
    bool setRect = false;     // a reused instance is told its rectangle again
    bool unloadFirst = false;  // the instance still shows the previous file
};

// The first step of the job for an instance still showing the previous file
// of its class: the handler lets that file go before it is given the next,
// in the same job rather than a wait of its own on the pane's thread.
HRESULT UnloadPrevious(HandlerObjects& objects, CallSteps& steps) {
    if (!steps.Begin(kUnloadStep)) return kHrCallAbandonedForClose;
    return Logged(steps, kUnloadStep, objects.handler->Unload());
}

// Unload of the previous file when there is one, the site, the file,
// SetWindow, SetRect for a reused instance, the visuals (between SetWindow
// and DoPreview; failures never stop the load) and DoPreview: one task on
// the handler's thread, each call logged as it returns and limited from its
// own start.
HRESULT ShowOnHandlerThread(HandlerObjects& objects, CallSteps& steps, const ShowPlan& plan) {
    if (plan.unloadFirst) {
        const HRESULT unloaded = UnloadPrevious(objects, steps);
        if (FAILED(unloaded)) return unloaded;
    }
    if (plan.giveSite && HandOverSite(objects, steps, plan.render) == kHrCallAbandonedForClose)
        return kHrCallAbandonedForClose;
    HRESULT hr = InitialiseWithFile(objects, steps, plan.path);
    if (FAILED(hr)) return hr;
    const RECT& client = plan.client;
    HostLog(L"  render client rect = (%ld,%ld)-(%ld,%ld)", client.left, client.top, client.right, client.bottom);
    if (!steps.Begin(L"IPreviewHandler::SetWindow")) return kHrCallAbandonedForClose;
    hr = Logged(steps, L"IPreviewHandler::SetWindow", objects.handler->SetWindow(plan.render, &client));
    if (FAILED(hr)) return hr;
    if (plan.setRect) {
        if (!steps.Begin(L"IPreviewHandler::SetRect")) return kHrCallAbandonedForClose;
        hr = Logged(steps, L"IPreviewHandler::SetRect", objects.handler->SetRect(&client));
        if (FAILED(hr)) return hr;
    }
    if (!steps.Begin(L"IPreviewHandlerVisuals")) return kHrCallAbandonedForClose;
    ApplyVisuals(objects.handler, plan.look, plan.render);
    if (!steps.Begin(L"IPreviewHandler::DoPreview")) return kHrCallAbandonedForClose;
    hr = Logged(steps, L"IPreviewHandler::DoPreview", objects.handler->DoPreview());
    if (FAILED(hr)) return hr;
    if (!steps.Begin(L"release of the initialisers")) return hr;
    objects.ReleaseInitialisers();
    return hr;
}

const wchar_t* FirstStepOf(const ShowPlan& plan) {
    if (plan.unloadFirst) return kUnloadStep;
    return plan.giveSite ? L"QI IObjectWithSite" : L"QI IInitializeWithFile";
}

// `*lastStep` names the call the job ended in: the one that failed or was
// given up.
HRESULT ShowFileSta(HandlerCalls& calls, const std::wstring& path, HWND render, Instance instance,
                    const wchar_t** lastStep) {
    ShowPlan plan;
    plan.path = path;
    plan.render = render;
    ::GetClientRect(render, &plan.client);
    plan.look = PaneLookSta();
    plan.giveSite = calls.siteWindow() != render;
    plan.setRect = instance != Instance::New;
    plan.unloadFirst = instance == Instance::OnShow;
    const wchar_t* const first = FirstStepOf(plan);
    const HRESULT hr = calls.RunSteps(
        first,
        [plan = std::move(plan)](HandlerObjects& objects, CallSteps& steps) {
            return ShowOnHandlerThread(objects, steps, plan);
        },
        kSupersedable, lastStep);
    calls.SetSiteWindow(render);
    // A given-up call's result is logged here, as the load's.
    if (calls.givenUp()) LogStep(*lastStep, hr);
    return hr;
}

// The shown preview becomes the session's, unless the render window went
// away meanwhile: messages dispatched during the calls may have closed the
// host, and a preview kept then would outlive the apartment.
HRESULT KeepPreview(std::shared_ptr<HandlerCalls> calls, HWND render, std::wstring classKey,
                    std::set<std::wstring> extensions) {
    if (Session().renderWindow != render || !::IsWindow(render)) {
        const HRESULT hr = HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
        LogStep(L"render window went away during the load", hr);
        calls->Run(L"IPreviewHandler::Unload", [](HandlerObjects& objects) { return objects.handler->Unload(); });
        return hr;
    }
    QuickState& quick = Quick();
    quick.preview = std::move(calls);
    quick.previewClass = std::move(classKey);
    quick.previewExtensions = std::move(extensions);
    ::RedrawWindow(render, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    HostLog(L"  TryLoadHandlerSta SUCCESS");
    return S_OK;
}

using KeptHandler = PooledHandler<std::shared_ptr<HandlerCalls>>;

// The extension as the pool records it.
std::wstring ExtensionKey(const std::wstring& path) { return ToLowerText(ExtensionOf(path)); }

// A kept handler let go for good. It was unloaded when it was kept; one
// whose thread was given up meanwhile goes with that thread.
void ReleaseKept(const KeptHandler& kept) {
    if (!kept.handler->usable()) return;
    ClearSite(*kept.handler);
    kept.handler->Finish();
}

void ReleaseKeptAll(std::vector<KeptHandler> all, const wchar_t* format) {
    for (const KeptHandler& kept : all) {
        HostLog(format, kept.classKey.c_str());
        ReleaseKept(kept);
    }
}

// Beyond KeptHandlers idle handlers, the least recently used go.
void EvictBeyondCapacitySta() {
    const std::size_t capacity = static_cast<std::size_t>(std::max(0, Config().keptHandlers));
    for (const KeptHandler& kept : Quick().kept.TrimTo(capacity)) {
        HostLog(L"  kept preview handler %ls evicted (least recently used; KeptHandlers=%d)", kept.classKey.c_str(),
                Config().keptHandlers);
        ReleaseKept(kept);
    }
}

// Takes the preview on show down: its site goes, then Unload. With `keep`, a
// handler that answered is kept loaded, idle, for a later file of its class
// (one given up by the watchdog, or of a class refused for reuse, never is);
// otherwise it is released as before.
void TakeDownPreviewSta(bool keep) {
    QuickState& quick = Quick();
    // Moved out first: the wait for the handler dispatches messages, and a
    // resize or a second unload arriving meanwhile must not reach it.
    const std::shared_ptr<HandlerCalls> calls = std::move(quick.preview);
    std::wstring classKey = std::move(quick.previewClass);
    std::set<std::wstring> extensions = std::move(quick.previewExtensions);
    quick.previewClass.clear();
    quick.previewExtensions.clear();
    if (!calls) return;
    // A handler kept loaded keeps its site too: the frame is the same for
    // the next file, and a site handed over again costs two calls into the
    // handler's process per file.
    const bool mayKeep = keep && calls->usable() && !classKey.empty() && !quick.refusedForReuse.IsRefused(classKey);
    if (!mayKeep) ClearSite(*calls);
    const HRESULT unloaded =
        calls->Run(L"IPreviewHandler::Unload", [](HandlerObjects& objects) { return objects.handler->Unload(); });
    if (mayKeep && SUCCEEDED(unloaded) && calls->usable()) {
        HostLog(L"  preview handler %ls kept loaded after Unload", classKey.c_str());
        quick.kept.Keep({std::move(classKey), calls, std::move(extensions)});
        return;
    }
    if (mayKeep) ClearSite(*calls);
    calls->Finish();
}

// Kept handlers whose thread was given up (with another handler's call)
// cannot be called any more.
void DropUnusableKeptSta() {
    ReleaseKeptAll(Quick().kept.TakeWhere([](const KeptHandler& kept) { return !kept.handler->usable(); }),
                   L"  kept preview handler %ls dropped: its call thread was given up");
}

// Every handler of the host runs on one thread: a new one is started on the
// thread the kept handlers use, when the idle slot holds none.
void ShareCallThreadSta() {
    QuickState& quick = Quick();
    if (quick.idleCalls && !quick.idleCalls->stopped()) return;
    const KeptHandler* kept = quick.kept.FindIf([](const KeptHandler& k) { return k.handler->usable(); });
    if (kept) quick.idleCalls = kept->handler->thread();
}

// Whether the preview on show may show the next file of `classKey` itself:
// its class, calls still reach it, and the class was never refused.
bool ShownServesSta(const std::wstring& classKey) {
    const QuickState& quick = Quick();
    return quick.preview && !classKey.empty() && quick.previewClass == classKey && quick.preview->usable() &&
           !quick.refusedForReuse.IsRefused(classKey);
}

// The preview on show, out of the session, still showing its file: a resize
// or an unload arriving while its next job runs must not reach it.
KeptHandler TakeShownSta() {
    QuickState& quick = Quick();
    KeptHandler shown{std::move(quick.previewClass), std::move(quick.preview), std::move(quick.previewExtensions)};
    quick.preview.reset();
    quick.previewClass.clear();
    quick.previewExtensions.clear();
    return shown;
}

// The instance that will show the next file of `classKey`, when one is loaded.
struct Reusable {
    KeptHandler kept;
    Instance instance = Instance::Kept;
};

// With reuse on: the preview on show stays for the next file of its class
// (its Unload becomes the first call of that file's job); any other is taken
// down (kept when idle handlers are kept). The kept handlers that no longer
// serve their extension go, and the instance for `classKey` is handed out
// when there is one.
std::optional<Reusable> TakeReusableSta(const std::wstring& classKey, const std::wstring& extension) {
    QuickState& quick = Quick();
    const bool sameClass = !classKey.empty() && quick.previewClass == classKey;
    bool shownServes = ShownServesSta(classKey);
    if (!shownServes) TakeDownPreviewSta(sameClass || Config().keptHandlers > 0);
    if (!classKey.empty()) {
        for (const KeptHandler& kept : quick.kept.TakeStale(extension, classKey)) {
            HostLog(L"  kept preview handler %ls released: '%ls' resolves to %ls now", kept.classKey.c_str(),
                    extension.c_str(), classKey.c_str());
            ReleaseKept(kept);
        }
    }
    DropUnusableKeptSta();
    // Letting the others go shares the thread: one that overran it took the
    // preview on show with it, which then goes as any given-up handler does.
    if (shownServes && !quick.preview->usable()) {
        TakeDownPreviewSta(false);
        shownServes = false;
    }
    std::optional<Reusable> found;
    if (shownServes) {
        found = Reusable{TakeShownSta(), Instance::OnShow};
    } else if (!classKey.empty() && !quick.refusedForReuse.IsRefused(classKey)) {
        if (std::optional<KeptHandler> kept = quick.kept.Take(classKey)) found = Reusable{std::move(*kept)};
    }
    // The handler taken for this file is in use, not idle: it does not count.
    EvictBeyondCapacitySta();
    return found;
}

// After a failed job on a reused instance: whether a new instance is to try
// the file. A failing Unload of the previous file, or one given up as
// overrunning, lets that instance go without refusing its class (nothing
// of the new file reached it); a failure of the handler with the new file
// refuses the class. Superseded or closing: no second try.
bool TryNewInstanceAfter(const KeptHandler& kept, HRESULT hr, const wchar_t* lastStep, bool givenUp) {
    if (Session().closing) return false;
    const bool inUnload = lastStep != nullptr && std::wcscmp(lastStep, kUnloadStep) == 0;
    if (inUnload) {
        if (givenUp && hr != kHrHandlerCallTimedOut) return false;
        HostLog(L"  preview handler %ls not reused: Unload of the previous file %ls (0x%08lX)", kept.classKey.c_str(),
                givenUp ? L"given up" : L"failed", static_cast<unsigned long>(hr));
        return true;
    }
    if (givenUp) return false;
    if (Quick().refusedForReuse.Refuse(kept.classKey))
        HostLog(L"  preview handler %ls refused for reuse for this host's life (0x%08lX on a reused instance)",
                kept.classKey.c_str(), static_cast<unsigned long>(hr));
    return true;
}

// The reused instance's protocol: Unload (first in the job for an instance
// still showing the previous file; a kept one was unloaded when it was
// kept), Initialize (the same ways in the same order), SetWindow, SetRect,
// the visuals and DoPreview, one task on its call thread (the site stays
// from before unless the render window changed). `*fellThrough` is set when
// a new instance is to try the file.
HRESULT ShowWithReusedSta(Reusable reusable, const std::wstring& path, HWND render, bool* fellThrough) {
    *fellThrough = false;
    KeptHandler& kept = reusable.kept;
    HandlerCalls& calls = *kept.handler;
    HostLog(L"  reusing the loaded preview handler %ls (no activation)", kept.classKey.c_str());
    const wchar_t* lastStep = nullptr;
    HRESULT hr = ShowFileSta(calls, path, render, reusable.instance, &lastStep);
    const bool givenUp = calls.givenUp();
    const bool shown = SUCCEEDED(hr);
    if (shown) {
        kept.extensions.insert(ExtensionKey(path));
        hr = KeepPreview(kept.handler, render, kept.classKey, std::move(kept.extensions));
    }
    if (SUCCEEDED(hr)) return S_OK;
    CleanUpFailedLoad(calls);
    // A window gone during the load is no failure of the handler's.
    if (!shown) *fellThrough = TryNewInstanceAfter(kept, hr, lastStep, givenUp);
    return hr;
}

// A handler taken for a file that will not be shown goes back where it was.
void PutBackSta(Reusable reusable) {
    QuickState& quick = Quick();
    if (reusable.instance == Instance::Kept) {
        quick.kept.Keep(std::move(reusable.kept));
        return;
    }
    quick.preview = std::move(reusable.kept.handler);
    quick.previewClass = std::move(reusable.kept.classKey);
    quick.previewExtensions = std::move(reusable.kept.extensions);
}

// A new instance of the class: activation and the whole protocol.
HRESULT ShowWithNewInstanceSta(const CLSID& clsid, const std::wstring& path, HWND render) {
    ShareCallThreadSta();
    const std::shared_ptr<HandlerCalls> calls = HandlerCalls::Start(path, &Quick().idleCalls);
    if (!calls) return LogStep(L"handler thread", HRESULT_FROM_WIN32(::GetLastError()));
    HRESULT hr = ActivateHandler(*calls, clsid);
    if (FAILED(hr)) {
        calls->Finish();  // lets go of the activated object
        return hr;
    }

    const wchar_t* lastStep = nullptr;
    hr = ShowFileSta(*calls, path, render, Instance::New, &lastStep);
    if (SUCCEEDED(hr)) {
        // Without reuse nothing is recorded, so nothing is ever kept.
        const bool reuse = Config().reuseHandlers;
        hr = KeepPreview(calls, render, reuse ? ClassText(clsid) : std::wstring(),
                         reuse ? std::set<std::wstring>{ExtensionKey(path)} : std::set<std::wstring>{});
    }
    if (FAILED(hr)) CleanUpFailedLoad(*calls);
    return hr;
}

}  // namespace

QuickState& Quick() {
    static QuickState state;
    return state;
}

HRESULT TryLoadHandlerSta(const std::wstring& path) {
    const bool reuse = Config().reuseHandlers;
    // Without reuse the old preview is gone before the new class is even
    // resolved; with it, the class decides whether the old handler is reused.
    if (!reuse) UnloadPreviewSta();
    const HWND render = Session().renderWindow;
    HostLog(L"TryLoadHandlerSta: path='%ls' render=0x%p", path.c_str(), static_cast<void*>(render));

    CLSID clsid{};
    const HRESULT resolved = ResolveHandlerClass(path, &clsid);
    if (!reuse) return FAILED(resolved) ? resolved : ShowWithNewInstanceSta(clsid, path, render);

    std::optional<Reusable> reusable =
        TakeReusableSta(SUCCEEDED(resolved) ? ClassText(clsid) : std::wstring(), ExtensionKey(path));
    if (FAILED(resolved)) return resolved;
    if (Session().closing) {
        // Taking handlers down dispatched messages: after a CLOSE read then,
        // nothing more is shown; the close takes the preview on show down
        // and lets every kept handler go.
        if (reusable) PutBackSta(std::move(*reusable));
        return LogStep(L"the host is closing", E_ABORT);
    }
    HRESULT hr = S_OK;
    bool fellThrough = true;
    if (reusable) hr = ShowWithReusedSta(std::move(*reusable), path, render, &fellThrough);
    if (fellThrough) hr = ShowWithNewInstanceSta(clsid, path, render);
    // A call given up now took the thread the kept handlers run on.
    DropUnusableKeptSta();
    return hr;
}

void UnloadPreviewSta(bool previewFollows) {
    const bool closing = Session().closing;
    // The load that follows takes the preview on show down once it knows
    // its file's class: the same class keeps it loaded and unloads it in
    // the job that shows the file.
    if (previewFollows && Config().reuseHandlers && !closing) return;
    TakeDownPreviewSta(Config().reuseHandlers && (Config().keptHandlers > 0 || previewFollows) && !closing);
    if (closing) {
        ReleaseKeptHandlersSta(L"the host is closing");
        return;
    }
    // The load that follows evicts once it has taken the handler it reuses.
    if (!previewFollows) EvictBeyondCapacitySta();
}

void ReleaseKeptHandlersSta(const wchar_t* why) {
    std::vector<KeptHandler> all = Quick().kept.TakeAll();
    if (all.empty()) return;
    HostLog(L"  releasing %zu kept preview handler(s): %ls", all.size(), why);
    ReleaseKeptAll(std::move(all), L"  kept preview handler %ls released");
}

bool FocusPreviewSta(HRESULT* hr) {
    // Held while the call runs: a nested unload arriving meanwhile moves the field, not this reference.
    const std::shared_ptr<HandlerCalls> calls = Quick().preview;
    if (!calls) return false;
    *hr = calls->Run(L"IPreviewHandler::SetFocus", [](HandlerObjects& objects) { return objects.handler->SetFocus(); });
    return true;
}

bool RestylePreviewSta() {
    const std::shared_ptr<HandlerCalls> calls = Quick().preview;
    const HWND render = Session().renderWindow;
    if (!calls || render == nullptr) return false;
    const Look look = PaneLookSta();
    // Shared: a call given up after its time-out still finishes on its thread.
    const auto offered = std::make_shared<std::atomic<bool>>(false);
    const HRESULT hr = calls->Run(L"IPreviewHandlerVisuals", [look, render, offered](HandlerObjects& objects) {
        offered->store(ApplyVisuals(objects.handler, look, render));
        return S_OK;
    });
    if (SUCCEEDED(hr) && offered->load()) ::RedrawWindow(render, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
    return SUCCEEDED(hr) && offered->load();
}

void ResizePreviewSta(int width, int height) {
    const QuickState& quick = Quick();
    if (!quick.preview) return;
    // Not waited for: a handler that hangs in SetRect must not hold the pane.
    const RECT rect{0, 0, width, height};
    quick.preview->Post([rect](HandlerObjects& objects) { return objects.handler->SetRect(&rect); });
}

// ---- keys for the preview ----

namespace {

struct FocusSearch {
    HWND render = nullptr;
    HWND focus = nullptr;
};

// The handler's windows are the render window's descendants in another
// process; the one with the keyboard focus is its thread's focus window.
BOOL CALLBACK FindFocusedHandlerWindow(HWND child, LPARAM context) {
    auto* search = reinterpret_cast<FocusSearch*>(context);
    DWORD process = 0;
    const DWORD thread = ::GetWindowThreadProcessId(child, &process);
    if (process == ::GetCurrentProcessId()) return TRUE;
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!::GetGUIThreadInfo(thread, &info) || info.hwndFocus == nullptr) return TRUE;
    if (info.hwndFocus != child && !::IsChild(search->render, info.hwndFocus)) return TRUE;
    search->focus = info.hwndFocus;
    return FALSE;
}

HWND FocusedHandlerWindow() {
    FocusSearch search{Session().renderWindow, nullptr};
    if (search.render) ::EnumChildWindows(search.render, &FindFocusedHandlerWindow, reinterpret_cast<LPARAM>(&search));
    return search.focus;
}

void PostKey(HWND window, UINT message, WORD key) {
    const UINT scan = ::MapVirtualKeyW(key, MAPVK_VK_TO_VSC);
    LPARAM flags = 1 | (static_cast<LPARAM>(scan) << 16);
    if (message == WM_KEYUP) flags |= static_cast<LPARAM>(0xC0000000u);
    ::PostMessageW(window, message, key, flags);
}

}  // namespace

bool SendControlChordToPreviewSta(wchar_t letter) {
    if (!Quick().preview) return false;
    HWND focus = FocusedHandlerWindow();
    if (focus == nullptr) {
        HRESULT hr = S_OK;
        FocusPreviewSta(&hr);
        focus = FocusedHandlerWindow();
    }
    if (focus == nullptr) {
        HostLog(L"  SendControlChordToPreviewSta: no window of the preview has the focus");
        return false;
    }
    const WORD key = static_cast<WORD>(letter);
    PostKey(focus, WM_KEYDOWN, VK_CONTROL);
    PostKey(focus, WM_KEYDOWN, key);
    PostKey(focus, WM_KEYUP, key);
    PostKey(focus, WM_KEYUP, VK_CONTROL);
    HostLog(L"  SendControlChordToPreviewSta: Ctrl+%lc to 0x%p", letter, static_cast<void*>(focus));
    return true;
}

}  // namespace folvane
