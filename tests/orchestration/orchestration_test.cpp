// The load state machine and the dispatcher with scripted views: every view
// records its calls; some fail, some re-enter the dispatcher while they run.
#include <gtest/gtest.h>

#include <cwchar>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "host/base/messages.h"
#include "host/base/session.h"
#include "host/base/settings.h"
#include "host/base/status_label.h"
#include "host/base/ui_metrics.h"
#include "host/files/fallback_panel.h"
#include "host/files/long_path.h"
#include "host/full/full_state.h"
#include "host/orchestration/host_close.h"
#include "host/orchestration/load_orchestration.h"
#include "host/orchestration/load_views.h"
#include "host/quick/handler_calls.h"
#include "host/quick/preview_host.h"
#include "tests/host/host_test_support.h"

using namespace folvane;
using namespace folvane::test;

namespace {

// Eight upper-case digits without "0x", the form in which the expected "panel" entries name the
// failure.
std::wstring Hex(HRESULT hr) {
    wchar_t text[16];
    std::swprintf(text, 16, L"%08lX", static_cast<unsigned long>(hr));
    return text;
}

// Takes the place of the real views through SetLoadViews. The view calls that matter to the tests
// each append one text to calls, so a test compares the whole order at once. The quick and full
// functions can be replaced by ones that fail, or that post and dispatch messages, which is how a
// load is re-entered while it runs. Some overrides also clear shared state, because the
// orchestration looks at it to decide which views are still up.
class ScriptedViews : public LoadViews {
public:
    std::vector<std::wstring> calls;
    std::function<HRESULT(const std::wstring&)> quick = [](const std::wstring&) { return S_OK; };
    std::function<HRESULT(OfficeApp, const std::wstring&)> full = [](OfficeApp, const std::wstring&) { return S_OK; };
    // -1 stands for no mark; the cases below are blocked at 3 and 4 and let through at 2.
    int zoneId = -1;
    ZoneMarkProblem markProblem = ZoneMarkProblem::None;
    bool removeMarkSucceeds = true;
    FileSameness fileSinceShown = FileSameness::Same;

    // Paths of up to 250 characters pass unchanged and unrecorded. A longer one puts its alias in
    // Junctions().current, where the orchestration finds it for removal later. The number of calls
    // so far goes into the name, so two aliases made without clearing the list in between differ.
    std::wstring MakeLongPathAlias(const std::wstring& path) override {
        if (path.size() <= 250) return path;
        Junctions().current = L"C:\\temp\\FOLV_1_" + std::to_wstring(calls.size());
        calls.push_back(L"alias " + Junctions().current);
        return Junctions().current + L"\\file";
    }
    void TryRemoveJunction(const std::wstring& junction) override { calls.push_back(L"remove " + junction); }
    void RetryStaleJunctions() override {}
    ZoneMark ReadZoneMark(const std::wstring&) override {
        ZoneMark mark;
        mark.zoneId = zoneId;
        mark.problem = markProblem;
        return mark;
    }
    // The comparison with the file on show comes before the mark is touched, so a changed file
    // yields "refuse" and no "unmark".
    UnblockResult UnblockShownFile(const std::wstring& path) override {
        if (fileSinceShown != FileSameness::Same) {
            calls.push_back(L"refuse " + path);
            return {UnblockOutcome::FileChanged, fileSinceShown};
        }
        calls.push_back(L"unmark " + path);
        // Both assignments belong to the if: the comma joins them. Clearing the scripted mark lets
        // the reload that follows pass the check that blocked the file.
        if (removeMarkSucceeds) zoneId = -1, markProblem = ZoneMarkProblem::None;
        return {removeMarkSucceeds ? UnblockOutcome::Removed : UnblockOutcome::RemoveFailed};
    }
    // Recorded before the scripted function runs, so calls made from inside it come later in the
    // list. The number is the application: 1 for Word, 2 for Excel, 3 for PowerPoint.
    HRESULT LoadFull(OfficeApp app, const std::wstring& path) override {
        calls.push_back(L"full " + std::to_wstring(static_cast<int>(app)) + L" " + path);
        return full(app, path);
    }
    void ShutdownOfficeApp(OfficeApp app, bool quit) override {
        calls.push_back(L"shutdown " + std::to_wstring(static_cast<int>(app)) + (quit ? L" quit" : L""));
    }
    void CloseDocument(OfficeApp app) override { calls.push_back(L"close " + std::to_wstring(static_cast<int>(app))); }
    // The handle has to go, or the next load would find an overlay still up and record close and
    // detach again.
    void DetachOfficeOverlay(OfficeApp app) override {
        calls.push_back(L"detach " + std::to_wstring(static_cast<int>(app)));
        FullModeState().Office(app)->overlayWindow = nullptr;
    }
    HRESULT TryLoadHandler(const std::wstring& path) override {
        calls.push_back(L"quick " + path);
        return quick(path);
    }
    // Dropping the state releases the fake preview it holds, so the next load finds nothing to
    // unload.
    void UnloadPreview(bool) override {
        calls.push_back(L"unload");
        Quick() = {};
    }
    bool ShowFallback(const std::wstring& path, HRESULT hr) override {
        calls.push_back(L"panel " + path + L" " + Hex(hr));
        return true;
    }
    void RemoveFallbackPanel() override {
        calls.push_back(L"unpanel");
        FallbackPanelState() = {};
    }
    // Only recorded: no label window appears, so the full load after a deferred fallback has no
    // "unlabel" before it.
    void ShowStatusLabel(const std::wstring& text) override { calls.push_back(L"label " + text); }
    void RemoveStatusLabel() override {
        calls.push_back(L"unlabel");
        DestroyWindowAndFont(Session().statusLabel, Session().statusLabelFont);
    }

    int Count(const std::wstring& prefix) const {
        int n = 0;
        for (const auto& c : calls)
            if (c.compare(0, prefix.size(), prefix) == 0) ++n;
        return n;
    }
};

// A preview on show, as far as the orchestration can tell.
class FakePreview final : public IPreviewHandler {
public:
    // The pointer handed out carries a reference of its own, which the caller releases. Other
    // interfaces get null and E_NOINTERFACE, so code that asks for an optional one sees a handler
    // without it.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IPreviewHandler) {
            *out = static_cast<IPreviewHandler*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    // The count is copied before delete, because refs_ is gone afterwards. It is a plain number,
    // so the object has to stay on one thread.
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE SetWindow(HWND, const RECT*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetRect(const RECT*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DoPreview() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Unload() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetFocus() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE QueryFocus(HWND*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return S_FALSE; }

private:
    // Starts at one for the creator; ComPtr::Attach takes that reference over without adding
    // another.
    ULONG refs_ = 1;
};

// Every kind of view on the pane at once: a Word overlay, a preview, the
// panel and the status label.
void PutEveryViewOnThePane() {
    // Just a value that is not null, to make Word's overlay count as up; the scripted detach
    // clears it and never uses it as a window.
    FullModeState().word.overlayWindow = reinterpret_cast<HWND>(0x1234);
    Quick().preview = HandlerCalls::Holding(ComPtr<IPreviewHandler>::Attach(new FakePreview), L"fake.fvq");
    FallbackPanelState().fallbackPanel.reset(::CreateWindowExW(0, L"STATIC", L"panel", WS_CHILD, 0, 0, 10, 10,
                                                  Session().renderWindow, nullptr, nullptr, nullptr));
    ShowStatusLabelSta(L"Full preview was closed.");
}

// Runs the orchestration in a real in-process host with scripted views. Googletest builds the
// members before SetUp and destroys them after TearDown, so the global pointer to views_ never
// outlives the object.
class Orchestration : public ::testing::Test {
protected:
    void SetUp() override { SetLoadViews(&views_); }
    void TearDown() override { SetLoadViews(nullptr); }

    std::wstring ButtonText() const {
        wchar_t text[64] = {};
        ::GetWindowTextW(Session().modeButton, text, 64);
        return text;
    }
    // True only if the parents are visible as well, which is why the host's frame is created
    // visible.
    bool ButtonVisible() const { return ::IsWindowVisible(Session().modeButton) != FALSE; }
    // A button click as the render window posts it: made on the view on show.
    static void Click(UINT message) {
        ::PostMessageW(Session().staWindow.load(), message, static_cast<WPARAM>(LoadingState().shownLoad), 0);
    }

    // Pumps until the full view is called; how long after `since` that was.
    ULONGLONG AwaitFullLoad(ULONGLONG since) {
        // Wraps the current full function instead of replacing it, so its result still counts. The
        // wrapper refers to locals of this method and is taken out again before they end. A load
        // that never comes fails the test after 10 seconds and gives 0.
        ULONGLONG at = 0;
        const auto previous = views_.full;
        views_.full = [&](OfficeApp app, const std::wstring& path) {
            at = ::GetTickCount64();
            return previous(app, path);
        };
        EXPECT_TRUE(PollUntil([&] { return at != 0; }, 10000)) << "the deferred load never ran";
        views_.full = previous;
        return at == 0 ? 0 : at - since;
    }

    ScriptedViews views_;
    InProcessHost host_;
};

// The full-mode delay of these tests, and the steps of GetTickCount64.
constexpr int kDelayMs = 300;
// A load measured a little early still passes: 284 ms + 16 reaches the delay of 300, 283 does not.
constexpr ULONGLONG kTickGranularityMs = 16;

// Two different codes, so a "panel" entry shows whose failure was passed on. When both modes fail,
// the lists expect 80070002, the quick one.
const HRESULT kQuickFailure = static_cast<HRESULT>(0x80070002);
const HRESULT kFullFailure = static_cast<HRESULT>(0x800A03EC);

}  // namespace

// One direct call of LoadFileWithModeSta for each row, without a LOAD message, compared with the
// full list of view calls and the state left behind. The rows cover the mark check before full
// mode, the fall from full to quick, the fall from quick to full, and paths that are not fully
// qualified.
TEST_F(Orchestration, WhatOneCallLeavesBehind) {
    using Calls = std::vector<std::wstring>;
    struct Case {
        const char* name;
        // In these rows Quick rules out the fallback to full mode and QuickSwitchable allows it.
        LoadMode wordMode;
        // With 0 the fallback to full runs inside the call; with 1000 the call ends at the status
        // label and leaves a timer behind.
        int delayMs = 0;
        bool full;
        int zone = -1;  // no mark
        // If full mode fails, quick mode is tried once and full mode is not tried again: "full
        // failed, quick failed" ends at the panel.
        HRESULT fullResult = S_OK;
        // After a failed quick mode the mark is checked before full mode is tried: zone 4 or an
        // unreadable mark leads straight to the panel, with the quick failure as its code.
        HRESULT quickResult = S_OK;
        Calls expected;
        // Tells which mode the file counts as loaded in. It stays true for a blocked file although
        // the panel is up, so that unblocking reloads it in full mode; a failed fallback leaves
        // false.
        bool currentIsFull;
        ZoneMarkProblem markProblem = ZoneMarkProblem::None;
        // The last three rows replace it by a relative, a drive-relative and a rooted path. Those
        // have no "full" entry, but the three shutdowns show that they are handled like a failed
        // full load.
        const wchar_t* path = L"C:\\d\\a.docx";
    } cases[] = {
        {.name = "full, blocked",
         .wordMode = LoadMode::Full,
         .full = true,
         .zone = 3,
         .expected = {L"panel C:\\d\\a.docx 80070005"},
         .currentIsFull = true},
        {.name = "full, mark unreadable",
         .wordMode = LoadMode::Full,
         .full = true,
         .expected = {L"panel C:\\d\\a.docx 80070005"},
         .currentIsFull = true,
         .markProblem = ZoneMarkProblem::OpenFailed},
        {.name = "full, zone not a number",
         .wordMode = LoadMode::Full,
         .full = true,
         .expected = {L"panel C:\\d\\a.docx 80070005"},
         .currentIsFull = true,
         .markProblem = ZoneMarkProblem::ZoneIdNotANumber},
        {.name = "full ok",
         .wordMode = LoadMode::Full,
         .full = true,
         .expected = {L"full 1 C:\\d\\a.docx"},
         .currentIsFull = true},
        {.name = "full failed, quick ok",
         .wordMode = LoadMode::Full,
         .full = true,
         .zone = 2,
         .fullResult = kFullFailure,
         .expected = {L"full 1 C:\\d\\a.docx", L"shutdown 1 quit", L"shutdown 2 quit", L"shutdown 3 quit",
                      L"quick C:\\d\\a.docx"},
         .currentIsFull = false},
        {.name = "full failed, quick failed",
         .wordMode = LoadMode::Full,
         .full = true,
         .fullResult = kFullFailure,
         .quickResult = kQuickFailure,
         .expected = {L"full 1 C:\\d\\a.docx", L"shutdown 1 quit", L"shutdown 2 quit", L"shutdown 3 quit",
                      L"quick C:\\d\\a.docx", L"panel C:\\d\\a.docx 80070002"},
         .currentIsFull = false},
        {.name = "quick ok",
         .wordMode = LoadMode::QuickSwitchable,
         .full = false,
         .expected = {L"quick C:\\d\\a.docx"},
         .currentIsFull = false},
        {.name = "quick failed, not eligible",
         .wordMode = LoadMode::Quick,
         .full = false,
         .quickResult = kQuickFailure,
         .expected = {L"quick C:\\d\\a.docx", L"panel C:\\d\\a.docx 80070002"},
         .currentIsFull = false},
        {.name = "quick failed, blocked mark",
         .wordMode = LoadMode::QuickSwitchable,
         .full = false,
         .zone = 4,
         .quickResult = kQuickFailure,
         .expected = {L"quick C:\\d\\a.docx", L"panel C:\\d\\a.docx 80070002"},
         .currentIsFull = false},
        {.name = "quick failed, mark unreadable",
         .wordMode = LoadMode::QuickSwitchable,
         .full = false,
         .quickResult = kQuickFailure,
         .expected = {L"quick C:\\d\\a.docx", L"panel C:\\d\\a.docx 80070002"},
         .currentIsFull = false,
         .markProblem = ZoneMarkProblem::ReadFailed},
        {.name = "quick failed, deferred",
         .wordMode = LoadMode::QuickSwitchable,
         .delayMs = 1000,
         .full = false,
         .quickResult = kQuickFailure,
         .expected = {L"quick C:\\d\\a.docx", L"label Preview is loading\u2026"},
         .currentIsFull = false},
        {.name = "quick failed, fallback ok",
         .wordMode = LoadMode::QuickSwitchable,
         .full = false,
         .quickResult = kQuickFailure,
         .expected = {L"quick C:\\d\\a.docx", L"full 1 C:\\d\\a.docx"},
         .currentIsFull = true},
        {.name = "quick failed, fallback failed",
         .wordMode = LoadMode::QuickSwitchable,
         .full = false,
         .fullResult = kFullFailure,
         .quickResult = kQuickFailure,
         .expected = {L"quick C:\\d\\a.docx", L"full 1 C:\\d\\a.docx", L"shutdown 1 quit", L"shutdown 2 quit",
                      L"shutdown 3 quit", L"panel C:\\d\\a.docx 80070002"},
         .currentIsFull = false},
        {.name = "full, relative path never reaches Office",
         .wordMode = LoadMode::Full,
         .full = true,
         .expected = {L"shutdown 1 quit", L"shutdown 2 quit", L"shutdown 3 quit", L"quick d\\a.docx"},
         .currentIsFull = false,
         .path = L"d\\a.docx"},
        {.name = "full, drive-relative path never reaches Office",
         .wordMode = LoadMode::Full,
         .full = true,
         .quickResult = kQuickFailure,
         .expected = {L"shutdown 1 quit", L"shutdown 2 quit", L"shutdown 3 quit", L"quick C:a.docx",
                      L"panel C:a.docx 80070002"},
         .currentIsFull = false,
         .path = L"C:a.docx"},
        {.name = "quick failed, fallback with rooted path never reaches Office",
         .wordMode = LoadMode::QuickSwitchable,
         .full = false,
         .quickResult = kQuickFailure,
         .expected = {L"quick \\d\\a.docx", L"shutdown 1 quit", L"shutdown 2 quit", L"shutdown 3 quit",
                      L"panel \\d\\a.docx 80070002"},
         .currentIsFull = false,
         .path = L"\\d\\a.docx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Config().mode[0] = c.wordMode;
        Config().fullLoadDelayMs = c.delayMs;
        views_.calls.clear();
        views_.zoneId = c.zone;
        views_.markProblem = c.markProblem;
        views_.full = [&](OfficeApp, const std::wstring&) { return c.fullResult; };
        views_.quick = [&](const std::wstring&) { return c.quickResult; };
        // S_OK in the failing rows too: a file that ends in the panel counts as handled.
        EXPECT_EQ(LoadFileWithModeSta(c.path, OfficeApp::Word, c.full, true), S_OK);
        EXPECT_EQ(views_.calls, c.expected);
        EXPECT_EQ(LoadingState().currentIsFull, c.currentIsFull);
        EXPECT_EQ(LoadingState().currentPath, c.path);
        EXPECT_FALSE(LoadingState().busy);
        // A deferred fallback must not fire into the next case.
        ::KillTimer(Session().staWindow.load(), kFullLoadDeferTimer);
        // Also forgets the path, the mode and the deferred load of this row, so the next one
        // starts as if nothing had been loaded.
        LoadingState() = {};
    }
}

// The second load starts inside the first one's quick call, directly and not as a message, so it
// is not queued: it must be turned away with E_ABORT and leave the running load's path alone.
TEST_F(Orchestration, RefusedWhileBusyAndFullForNoApplication) {
    HRESULT inner = S_OK;
    views_.quick = [&](const std::wstring&) {
        inner = LoadFileWithModeSta(L"C:\\other.txt", OfficeApp::None, false, true);
        return S_OK;
    };
    EXPECT_EQ(LoadFileWithModeSta(L"C:\\a.txt", OfficeApp::None, false, true), S_OK);
    EXPECT_EQ(inner, E_ABORT);
    EXPECT_EQ(LoadingState().currentPath, L"C:\\a.txt");
    EXPECT_TRUE(host_.LogHas(L"LoadFileWithModeSta: ignored \u2014 previous load still running"));

    views_.calls.clear();
    // Full mode without an application fails before a view is touched, yet the mode asked for is
    // recorded.
    EXPECT_EQ(LoadFileWithModeSta(L"C:\\a.txt", OfficeApp::None, true, true), E_FAIL);
    EXPECT_TRUE(views_.calls.empty());
    EXPECT_TRUE(LoadingState().currentIsFull);
}

TEST_F(Orchestration, LoadsLogTheirModeAndHandTheJunctionOverAfterTheNewView) {
    // 3 + 260 + 6 = 269 characters, more than the 250 up to which the scripted views use the path
    // itself.
    const std::wstring longPath = L"C:\\" + std::wstring(260, L'd') + L"\\a.txt";
    EXPECT_EQ(LoadFileWithModeSta(longPath, OfficeApp::None, false, true), S_OK);
    EXPECT_TRUE(host_.LogHas(L"LoadFileWithModeSta: app=0 mode=quick (via junction)"));
    const std::wstring first = Junctions().current;
    ASSERT_FALSE(first.empty());
    views_.calls.clear();
    EXPECT_EQ(LoadFileWithModeSta(L"C:\\b.txt", OfficeApp::None, false, true), S_OK);
    // The old alias goes after the new view is up, since the view before it may have its file open
    // through the alias until then.
    EXPECT_EQ(views_.calls, (std::vector<std::wstring>{L"quick C:\\b.txt", L"remove " + first}));
    EXPECT_TRUE(Junctions().current.empty());
    EXPECT_TRUE(host_.LogHas(L"LoadFileWithModeSta: app=0 mode=quick"));
}

TEST_F(Orchestration, QuickLoadClosesOfficeOverlaysAndQuitsTheApplications) {
    // Excel alone has an overlay, so the list must name only application 2: close the document,
    // detach its window, quit, and then open the quick view.
    FullModeState().excel.overlayWindow = reinterpret_cast<HWND>(0x1234);
    EXPECT_EQ(LoadFileWithModeSta(L"C:\\a.txt", OfficeApp::None, false, true), S_OK);
    EXPECT_EQ(views_.calls,
              (std::vector<std::wstring>{L"close 2", L"detach 2", L"shutdown 2 quit", L"quick C:\\a.txt"}));
}

// A deferred LOAD is answered at once and loaded later by a timer. DispatchQueued leaves timers
// alone, so the checks before AwaitFullLoad hold however slow the machine is.
TEST_F(Orchestration, DeferredFullLoadWaitsAndIsCancelledByANewerLoad) {
    Config().mode[0] = LoadMode::Full;
    Config().fullLoadDelayMs = kDelayMs;
    // Taken before the post, so time lost on the way adds to the measured wait and cannot make it
    // look too short.
    const ULONGLONG posted = ::GetTickCount64();
    host_.PostLoad(L"C:\\d\\a.docx");
    InProcessHost::DispatchQueued();
    EXPECT_EQ(host_.TakeReplies(), std::vector<std::wstring>{L"OK\n"});
    EXPECT_TRUE(views_.calls.empty());
    EXPECT_TRUE(host_.LogHas(L"WM_HOST_LOAD: deferring full-mode load of 'C:\\d\\a.docx' (300 ms)"));
    const ULONGLONG loadedAfter = AwaitFullLoad(posted);
    EXPECT_GE(loadedAfter + kTickGranularityMs, static_cast<ULONGLONG>(kDelayMs)) << "loaded before the delay ran out";
    EXPECT_EQ(views_.calls, std::vector<std::wstring>{L"full 1 C:\\d\\a.docx"});
    EXPECT_TRUE(host_.LogHas(L"kFullLoadDeferTimer: loading 'C:\\d\\a.docx'"));
    EXPECT_TRUE(host_.TakeReplies().empty()) << "the reply went out when the load was deferred";

    // A non-Office file within the delay cancels the deferred one.
    views_.calls.clear();
    host_.PostLoad(L"C:\\d\\b.docx");
    InProcessHost::DispatchQueued();
    // By now b.docx has been deferred, so this LOAD must cancel a timer that is already running.
    host_.PostLoad(L"C:\\d\\c.txt");
    InProcessHost::DispatchQueued();
    EXPECT_EQ(views_.calls, std::vector<std::wstring>{L"quick C:\\d\\c.txt"});
    // Past the time the cancelled one would have run.
    InProcessHost::Pump(2 * kDelayMs);
    EXPECT_EQ(views_.calls, std::vector<std::wstring>{L"quick C:\\d\\c.txt"});
    // Both LOADs were answered, also the cancelled one: its reply went out when it was deferred.
    EXPECT_EQ(host_.TakeReplies(), (std::vector<std::wstring>{L"OK\n", L"OK\n"}));
    EXPECT_EQ(LoadingState().currentPath, L"C:\\d\\c.txt");
}

TEST_F(Orchestration, WithoutDelayFullLoadsRunAtOnceAndReplyAfterwards) {
    Config().mode[1] = LoadMode::FullSwitchable;
    Config().fullLoadDelayMs = 0;
    // The check sits inside the load itself, the one moment that can tell a reply sent before its
    // end from one sent after.
    views_.full = [&](OfficeApp, const std::wstring&) {
        EXPECT_TRUE(host_.TakeReplies().empty()) << "no reply before the load ends";
        return S_OK;
    };
    host_.PostLoad(L"C:\\d\\a.xlsx");
    InProcessHost::DispatchQueued();
    EXPECT_EQ(views_.calls, std::vector<std::wstring>{L"full 2 C:\\d\\a.xlsx"});
    EXPECT_EQ(host_.TakeReplies(), std::vector<std::wstring>{L"OK\n"});
    EXPECT_TRUE(ButtonVisible());
    // The button names the mode a click leads to, not the one on show.
    EXPECT_EQ(ButtonText(), L"\u2192 Quick");
}

// No mode is set, so the test rests on the default for Word allowing both a switch and the
// fallback. The LOAD fails in quick mode, the label goes up, and the timer opens the same file in
// full mode.
TEST_F(Orchestration, AutomaticFallbackIsDeferredThenOpensInFull) {
    Config().fullLoadDelayMs = kDelayMs;
    views_.quick = [](const std::wstring&) { return kQuickFailure; };
    const ULONGLONG posted = ::GetTickCount64();
    host_.PostLoad(L"C:\\d\\a.docx");
    InProcessHost::DispatchQueued();
    // isAutoFallback tells this timer from that of an ordinary delayed full load; the log line
    // written when it fires differs accordingly.
    EXPECT_TRUE(LoadingState().deferred && LoadingState().deferred->isAutoFallback);
    EXPECT_FALSE(ButtonVisible()) << "hidden while the fallback waits";
    EXPECT_TRUE(host_.LogHas(L"  quick mode failed (0x80070002) \u2014 deferring auto-fallback to full (300 ms)"));
    const ULONGLONG loadedAfter = AwaitFullLoad(posted);
    EXPECT_GE(loadedAfter + kTickGranularityMs, static_cast<ULONGLONG>(kDelayMs)) << "opened before the delay ran out";
    EXPECT_EQ(views_.calls, (std::vector<std::wstring>{L"quick C:\\d\\a.docx", L"label Preview is loading\u2026",
                                                       L"full 1 C:\\d\\a.docx"}));
    EXPECT_TRUE(LoadingState().currentIsFull);
    EXPECT_TRUE(host_.LogHas(L"kFullLoadDeferTimer: auto-fallback to full for 'C:\\d\\a.docx'"));
    EXPECT_TRUE(ButtonVisible());
    EXPECT_EQ(ButtonText(), L"\u2192 Quick");
}

TEST_F(Orchestration, AutomaticFallbackIsCancelledByANewLoadAndSkippedWhenOneWaits) {
    Config().fullLoadDelayMs = kDelayMs;
    // Fails for .docx names only, so the .txt files that follow load normally.
    views_.quick = [](const std::wstring& p) { return p.find(L".docx") != std::wstring::npos ? kQuickFailure : S_OK; };
    host_.PostLoad(L"C:\\d\\a.docx");
    InProcessHost::DispatchQueued();
    host_.PostLoad(L"C:\\d\\b.txt");
    InProcessHost::DispatchQueued();
    // Past the time the cancelled fallback would have run.
    InProcessHost::Pump(2 * kDelayMs);
    EXPECT_EQ(views_.Count(L"full "), 0);
    EXPECT_EQ(LoadingState().currentPath, L"C:\\d\\b.txt");

    // A LOAD already waiting when quick mode fails: no fallback at all.
    views_.calls.clear();
    views_.quick = [&](const std::wstring& p) {
        // Posted but not dispatched here: the LOAD must still lie in the queue when the quick
        // failure is handled, since that is what makes the host skip the fallback.
        if (p == L"C:\\d\\c.docx") host_.PostLoad(L"C:\\d\\d.txt");
        return p.find(L".docx") != std::wstring::npos ? kQuickFailure : S_OK;
    };
    host_.PostLoad(L"C:\\d\\c.docx");
    InProcessHost::DispatchQueued();
    InProcessHost::Pump(2 * kDelayMs);
    EXPECT_TRUE(host_.LogHas(L"  quick mode failed (0x80070002) \u2014 auto-fallback skipped (newer LOAD pending)"));
    EXPECT_EQ(views_.Count(L"full "), 0);
    // With no fallback to wait for, the failed file gets its panel before d.txt replaces it.
    EXPECT_EQ(views_.Count(L"panel C:\\d\\c.docx"), 1);
    EXPECT_EQ(LoadingState().currentPath, L"C:\\d\\d.txt");
}

// LOADs that arrive one by one while another load runs are each dispatched and answered, but only
// one path is kept for later. Each of one.txt, two.txt and three.txt overwrites the one before,
// and three.txt is loaded when slow.txt returns.
TEST_F(Orchestration, LoadsDuringASlowLoadLeaveOnlyTheNewest) {
    int depth = 0;
    views_.quick = [&](const std::wstring& p) {
        if (p == L"C:\\slow.txt" && depth++ == 0) {
            // The cross-process call pumps messages: three LOADs arrive.
            host_.PostLoad(L"C:\\one.txt");
            InProcessHost::DispatchQueued();
            host_.PostLoad(L"C:\\two.txt");
            InProcessHost::DispatchQueued();
            host_.PostLoad(L"C:\\three.txt");
            InProcessHost::DispatchQueued();
        }
        return S_OK;
    };
    host_.PostLoad(L"C:\\slow.txt");
    InProcessHost::DispatchQueued();
    EXPECT_EQ(views_.calls, (std::vector<std::wstring>{L"quick C:\\slow.txt", L"quick C:\\three.txt"}));
    EXPECT_EQ(host_.TakeReplies().size(), 4u) << "every LOAD is answered";
    EXPECT_TRUE(host_.LogHas(L"LoadFileSta: busy \u2014 queued latest 'C:\\three.txt'"));

    // The newest one equal to the file being loaded: nothing more is loaded.
    views_.calls.clear();
    depth = 0;
    views_.quick = [&](const std::wstring& p) {
        // First x.txt is queued and then replaced by the path being loaded itself. That leaves
        // nothing new to show, so neither is loaded.
        if (depth++ == 0) {
            host_.PostLoad(L"C:\\x.txt");
            InProcessHost::DispatchQueued();
            host_.PostLoad(p);
            InProcessHost::DispatchQueued();
        }
        return S_OK;
    };
    host_.PostLoad(L"C:\\same.txt");
    InProcessHost::DispatchQueued();
    EXPECT_EQ(views_.calls, std::vector<std::wstring>{L"quick C:\\same.txt"});
}

// Here the three LOADs lie in the message queue together, before the first is handled. The
// dispatcher looks ahead and passes over a LOAD with a newer one behind it, yet answers it, so
// that the plug-in gets one reply for each LOAD it sent.
TEST_F(Orchestration, QueuedLoadsTogetherAreSkippedButAnswered) {
    host_.PostLoad(L"C:\\1.txt");
    host_.PostLoad(L"C:\\2.txt");
    host_.PostLoad(L"C:\\3.txt");
    InProcessHost::DispatchQueued();
    EXPECT_EQ(views_.calls, std::vector<std::wstring>{L"quick C:\\3.txt"});
    EXPECT_EQ(host_.TakeReplies(), (std::vector<std::wstring>{L"OK\n", L"OK\n", L"OK\n"}));
    EXPECT_TRUE(host_.LogHas(L"WM_HOST_LOAD: skipping 'C:\\1.txt' (newer LOAD queued)"));
    EXPECT_TRUE(host_.LogHas(L"WM_HOST_LOAD: skipping 'C:\\2.txt' (newer LOAD queued)"));
}

TEST_F(Orchestration, ALoadMessageThatCarriesNoQueuedPathDoesNothing) {
    // Another process of the user can post to the dispatcher window.
    const HWND dispatcher = Session().staWindow.load();
    // Null, a small number and an address-like value: the dispatcher must take none of them for a
    // path pointer. Each is posted once in lParam alone and once in both parameters, six messages
    // in all.
    for (const LPARAM forged : {LPARAM{0}, LPARAM{1}, static_cast<LPARAM>(0x7FFF0000DEAD)}) {
        ASSERT_TRUE(::PostMessageW(dispatcher, WM_HOST_LOAD, 0, forged));
        ASSERT_TRUE(::PostMessageW(dispatcher, WM_HOST_LOAD, static_cast<WPARAM>(forged), forged));
    }
    InProcessHost::DispatchQueued();
    EXPECT_TRUE(views_.calls.empty());
    EXPECT_TRUE(host_.TakeReplies().empty());
    EXPECT_TRUE(host_.LogHas(L"WM_HOST_LOAD: no path waits \u2014 ignored"));

    // A forged message ahead of a real one neither skips nor repeats it.
    ASSERT_TRUE(::PostMessageW(dispatcher, WM_HOST_LOAD, 0, 0x1234));
    // Two messages now stand against one queued path. Whichever is handled first takes it and the
    // other finds none, so there is one load and one reply.
    host_.PostLoad(L"C:\\real.txt");
    InProcessHost::DispatchQueued();
    EXPECT_EQ(views_.calls, (std::vector<std::wstring>{L"quick C:\\real.txt"}));
    EXPECT_EQ(host_.TakeReplies().size(), 1u);
}

// A click carries the number of the load on show when it was made, and the dispatcher acts on it
// only if that load is still current. The parts below build on the file, mode and scripted results
// left by the part before, so their order matters.
TEST_F(Orchestration, SwitchAndUnblock) {
    const HWND sta = Session().staWindow.load();
    // Nothing loaded: both are ignored.
    ::PostMessageW(sta, WM_HOST_SWITCH_MODE, 0, 0);
    ::PostMessageW(sta, WM_HOST_UNBLOCK_AND_RELOAD, 0, 0);
    InProcessHost::DispatchQueued();
    EXPECT_TRUE(views_.calls.empty());
    EXPECT_TRUE(host_.LogHas(L"WM_HOST_SWITCH_MODE: ignored (no file currently loaded)"));
    EXPECT_TRUE(host_.LogHas(L"WM_HOST_UNBLOCK_AND_RELOAD: ignored (no current file)"));

    // Quick to full and back.
    Config().fullLoadDelayMs = 0;
    host_.PostLoad(L"C:\\d\\a.pptx");
    InProcessHost::DispatchQueued();
    EXPECT_EQ(ButtonText(), L"\u2192 Full");
    Click(WM_HOST_SWITCH_MODE);
    InProcessHost::DispatchQueued();
    EXPECT_TRUE(host_.LogHas(L"WM_HOST_SWITCH_MODE: switching to full"));
    EXPECT_EQ(views_.calls.back(), L"full 3 C:\\d\\a.pptx");
    EXPECT_TRUE(LoadingState().currentIsFull);

    // Clicks made on the old view while the switch's own load runs: dropped.
    views_.calls.clear();
    views_.quick = [&](const std::wstring&) {
        // Both clicks are made while the quick load has not yet returned, so shownLoad is still
        // that of the full view. The running load already has a new number, and so they are
        // dropped.
        Click(WM_HOST_SWITCH_MODE);
        Click(WM_HOST_UNBLOCK_AND_RELOAD);
        InProcessHost::DispatchQueued();
        return S_OK;
    };
    Click(WM_HOST_SWITCH_MODE);
    InProcessHost::DispatchQueued();
    EXPECT_TRUE(host_.LogHas(L"WM_HOST_SWITCH_MODE: switching to quick"));
    // With loadNumber 3 after the switch, the lines must say that the click was made on load 2 and
    // that load 3 is current.
    const std::wstring stale = L": dropped (click made on load " + std::to_wstring(LoadingState().loadNumber - 1) +
                               L", load " + std::to_wstring(LoadingState().loadNumber) + L" is current)";
    EXPECT_TRUE(host_.LogHas(L"WM_HOST_SWITCH_MODE" + stale));
    EXPECT_TRUE(host_.LogHas(L"WM_HOST_UNBLOCK_AND_RELOAD" + stale));
    EXPECT_EQ(views_.calls, std::vector<std::wstring>{L"quick C:\\d\\a.pptx"});
    EXPECT_FALSE(LoadingState().currentIsFull);

    // Unblocking a blocked full-mode file reloads it in full mode.
    views_.quick = [](const std::wstring&) { return S_OK; };
    Config().mode[2] = LoadMode::Full;
    views_.zoneId = 3;
    views_.calls.clear();
    host_.PostLoad(L"C:\\d\\b.pptx");
    InProcessHost::DispatchQueued();
    EXPECT_EQ(views_.calls, std::vector<std::wstring>{L"panel C:\\d\\b.pptx 80070005"});
    // The scripted unblock sets the zone back to -1, so the reload passes the mark check; it runs
    // in full mode because the blocked load was recorded as full.
    Click(WM_HOST_UNBLOCK_AND_RELOAD);
    InProcessHost::DispatchQueued();
    EXPECT_TRUE(host_.LogHas(L"WM_HOST_UNBLOCK_AND_RELOAD: DeleteFile('C:\\d\\b.pptx:Zone.Identifier') -> OK"));
    EXPECT_EQ(views_.calls.back(), L"full 3 C:\\d\\b.pptx");

    // A mark that cannot be removed: nothing is reloaded.
    views_.zoneId = 3;
    views_.removeMarkSucceeds = false;
    views_.calls.clear();
    Click(WM_HOST_UNBLOCK_AND_RELOAD);
    InProcessHost::DispatchQueued();
    EXPECT_EQ(views_.calls, std::vector<std::wstring>{L"unmark C:\\d\\b.pptx"});
    EXPECT_TRUE(host_.LogHas(L"WM_HOST_UNBLOCK_AND_RELOAD: DeleteFile('C:\\d\\b.pptx:Zone.Identifier') -> FAILED"));

    // Another file under the name since the panel was shown: refused, said
    // why, nothing reloaded.
    views_.fileSinceShown = FileSameness::OtherFile;
    views_.calls.clear();
    Click(WM_HOST_UNBLOCK_AND_RELOAD);
    InProcessHost::DispatchQueued();
    EXPECT_EQ(views_.calls, std::vector<std::wstring>{L"refuse C:\\d\\b.pptx"});
    EXPECT_TRUE(host_.LogHas(L"WM_HOST_UNBLOCK_AND_RELOAD: refused, 'C:\\d\\b.pptx' is not the file the panel "
                             L"showed (another file has its name now); its mark stays"));
}

TEST_F(Orchestration, AClickMadeOnAnEarlierFileNeverActsOnALaterOne) {
    const HWND sta = Session().staWindow.load();
    Config().mode[0] = LoadMode::Full;
    Config().fullLoadDelayMs = 0;
    views_.zoneId = 3;
    host_.PostLoad(L"C:\\d\\a.docx");
    InProcessHost::DispatchQueued();
    ASSERT_EQ(views_.calls, std::vector<std::wstring>{L"panel C:\\d\\a.docx 80070005"});
    // Kept before B is loaded, since Click would read the number of whatever is on show later.
    const WPARAM clickOnA = LoadingState().shownLoad;
    // B is loaded before the dispatcher gets to A's clicks.
    host_.PostLoad(L"C:\\d\\b.docx");
    InProcessHost::DispatchQueued();
    views_.calls.clear();
    ::PostMessageW(sta, WM_HOST_UNBLOCK_AND_RELOAD, clickOnA, 0);
    ::PostMessageW(sta, WM_HOST_SWITCH_MODE, clickOnA, 0);
    InProcessHost::DispatchQueued();
    EXPECT_TRUE(views_.calls.empty()) << "B's mark was removed or B reloaded";
    EXPECT_EQ(views_.zoneId, 3);
    EXPECT_EQ(LoadingState().currentPath, L"C:\\d\\b.docx");
    EXPECT_TRUE(LoadingState().currentIsFull);
    const std::wstring stale = L": dropped (click made on load " + std::to_wstring(clickOnA) + L", load " +
                               std::to_wstring(LoadingState().loadNumber) + L" is current)";
    EXPECT_TRUE(host_.LogHas(L"WM_HOST_UNBLOCK_AND_RELOAD" + stale));
    EXPECT_TRUE(host_.LogHas(L"WM_HOST_SWITCH_MODE" + stale));
}

TEST_F(Orchestration, AClickNeverCancelsANewerLoad) {
    // A Word file's delayed full-mode load waits while the presentation is on show.
    Config().mode[0] = LoadMode::Full;
    Config().fullLoadDelayMs = kDelayMs;
    host_.PostLoad(L"C:\\d\\a.pptx");
    InProcessHost::DispatchQueued();
    ASSERT_EQ(views_.calls, std::vector<std::wstring>{L"quick C:\\d\\a.pptx"});
    host_.PostLoad(L"C:\\d\\b.docx");
    InProcessHost::DispatchQueued();
    views_.calls.clear();
    // At this point b.docx is only deferred: the presentation is still on show and the click
    // carries its number. The clicks are dropped because a LOAD waits, not because they are stale.
    Click(WM_HOST_SWITCH_MODE);
    Click(WM_HOST_UNBLOCK_AND_RELOAD);
    AwaitFullLoad(::GetTickCount64());
    EXPECT_EQ(views_.calls, std::vector<std::wstring>{L"full 1 C:\\d\\b.docx"});
    EXPECT_TRUE(host_.LogHas(L"WM_HOST_SWITCH_MODE: dropped (a newer LOAD is waiting)"));
    EXPECT_TRUE(host_.LogHas(L"WM_HOST_UNBLOCK_AND_RELOAD: dropped (a newer LOAD is waiting)"));

    // A LOAD that arrives while a switch reloads the current file is loaded after it.
    Config().fullLoadDelayMs = 0;
    host_.PostLoad(L"C:\\d\\c.pptx");
    InProcessHost::DispatchQueued();
    views_.calls.clear();
    views_.full = [&](OfficeApp, const std::wstring&) {
        // Dispatched inside the switch's load, so the LOAD meets a busy state and is kept in
        // queuedPath; it is taken out when the switch returns.
        host_.PostLoad(L"C:\\d\\d.txt");
        InProcessHost::DispatchQueued();
        return S_OK;
    };
    Click(WM_HOST_SWITCH_MODE);
    InProcessHost::DispatchQueued();
    EXPECT_EQ(views_.calls, (std::vector<std::wstring>{L"full 3 C:\\d\\c.pptx", L"quick C:\\d\\d.txt"}));
    EXPECT_EQ(LoadingState().currentPath, L"C:\\d\\d.txt");
    EXPECT_TRUE(LoadingState().queuedPath.empty());
}

// The mode set for each row is Word's, so it has no bearing on the .txt row, whose button stays
// hidden even with a switchable mode.
TEST_F(Orchestration, ModeButtonShowsOnlyForSwitchableOfficeFiles) {
    struct Case {
        const wchar_t* path;
        LoadMode mode;
        bool visible;
    } cases[] = {
        {L"C:\\a.txt", LoadMode::QuickSwitchable, false}, {L"C:\\a.docx", LoadMode::Quick, false},
        {L"C:\\a.docx", LoadMode::Full, false},           {L"C:\\a.docx", LoadMode::QuickSwitchable, true},
        {L"C:\\a.docx", LoadMode::FullSwitchable, true},
    };
    // Without a delay the full-mode rows finish inside DispatchQueued, before the button is looked
    // at.
    Config().fullLoadDelayMs = 0;
    for (const auto& c : cases) {
        Config().mode[0] = c.mode;
        host_.PostLoad(c.path);
        InProcessHost::DispatchQueued();
        EXPECT_EQ(ButtonVisible(), c.visible) << static_cast<int>(c.mode);
    }
    // At the pane's top-right corner, 64 x 24 with a margin of 4 (96 dpi).
    RECT button{};
    ::GetWindowRect(Session().modeButton, &button);
    ::MapWindowPoints(HWND_DESKTOP, Session().renderWindow, reinterpret_cast<POINT*>(&button), 2);
    // The last row leaves the button visible. In a client area 400 wide its right edge is at 396
    // and its left edge at 332.
    RECT client{};
    ::GetClientRect(Session().renderWindow, &client);
    EXPECT_EQ(button.right, client.right - 4);
    EXPECT_EQ(button.top, 4);
    EXPECT_EQ(button.right - button.left, 64);
    EXPECT_EQ(button.bottom - button.top, 24);
}

TEST_F(Orchestration, ResizeFollowsAndCloseTearsDownBeforeItsReply) {
    host_.PostResize(333, 222);
    InProcessHost::DispatchQueued();
    RECT rect{};
    ::GetClientRect(Session().renderWindow, &rect);
    EXPECT_EQ(rect.right, 333);
    EXPECT_EQ(rect.bottom, 222);
    EXPECT_EQ(::GetParent(Session().renderWindow), host_.pane());

    // quitSeen is shared by the whole program and may be left set by an earlier test.
    InProcessHost::quitSeen = false;
    Junctions().current = L"C:\\t\\FOLV_1_2";
    ::PostMessageW(Session().staWindow.load(), WM_HOST_CLOSE, 0, 0);
    InProcessHost::DispatchQueued();
    // CLOSE shuts down the three applications even if none was used, and removes the alias last,
    // after the views that might read through it are gone.
    EXPECT_EQ(views_.calls, (std::vector<std::wstring>{L"unload", L"shutdown 1 quit", L"shutdown 2 quit",
                                                       L"shutdown 3 quit", L"remove C:\\t\\FOLV_1_2"}));
    EXPECT_EQ(Session().renderWindow, nullptr);
    EXPECT_EQ(::GetWindow(host_.pane(), GW_CHILD), nullptr) << "the render window left the pane";
    EXPECT_EQ(host_.TakeReplies(), std::vector<std::wstring>{L"OK\n"});
    EXPECT_TRUE(InProcessHost::quitSeen) << "the message loop is told to end";
}

// The expected calls are split in two because full mode leaves out the Office part. The overlay,
// the preview, the panel and the label are put up again before each load, as the load before took
// them down.
TEST_F(Orchestration, EveryNewViewTakesThePreviousOnesOffThePaneFirst) {
    const std::vector<std::wstring> officeOff = {L"close 1", L"detach 1", L"shutdown 1 quit"};
    const std::vector<std::wstring> restOff = {L"unload", L"unpanel", L"unlabel"};
    auto concat = [](std::vector<std::wstring> a, const std::vector<std::wstring>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // A blocked file in full mode: no overlay may stay over the panel, no
    // preview under it.
    PutEveryViewOnThePane();
    Config().mode[1] = LoadMode::Full;
    views_.zoneId = 3;
    // An Excel file over a Word overlay: it is application 1 that must go, not the one being
    // loaded.
    EXPECT_EQ(LoadFileWithModeSta(L"C:\\d\\b.xlsx", OfficeApp::Excel, true, true), S_OK);
    EXPECT_EQ(views_.calls, concat(concat(officeOff, restOff), {L"panel C:\\d\\b.xlsx 80070005"}));

    // Quick mode.
    views_.zoneId = -1;
    views_.calls.clear();
    PutEveryViewOnThePane();
    EXPECT_EQ(LoadFileWithModeSta(L"C:\\d\\a.txt", OfficeApp::None, false, true), S_OK);
    EXPECT_EQ(views_.calls, concat(concat(officeOff, restOff), {L"quick C:\\d\\a.txt"}));

    // Full mode: the application hands its own window over itself.
    views_.calls.clear();
    PutEveryViewOnThePane();
    EXPECT_EQ(LoadFileWithModeSta(L"C:\\d\\c.docx", OfficeApp::Word, true, true), S_OK);
    EXPECT_EQ(views_.calls, concat(restOff, {L"full 1 C:\\d\\c.docx"}));
}

TEST_F(Orchestration, CloseReadDuringALoadRunsWhenTheLoadReturnsAndStartsNothingNew) {
    Config().fullLoadDelayMs = 0;
    Config().mode[0] = LoadMode::Full;
    const HWND sta = Session().staWindow.load();
    std::vector<std::wstring> repliesDuringLoad;
    bool renderDuringLoad = false;
    // CLOSE and LOAD are both dispatched while full mode is running. The close is put off and the
    // LOAD is dropped but answered, so one reply can be read here and two more come after the load
    // returns.
    views_.full = [&](OfficeApp, const std::wstring&) {
        // Office is starting: the channel ends, and one more LOAD is read.
        ::PostMessageW(sta, WM_HOST_CLOSE, 0, 0);
        host_.PostLoad(L"C:\\d\\later.txt");
        InProcessHost::DispatchQueued();
        repliesDuringLoad = host_.TakeReplies();
        renderDuringLoad = Session().renderWindow != nullptr;
        // The failure makes the host quit the three applications, and the close then does so
        // again, which is why the shutdowns stand twice in the list, with no "quick" between them.
        return kFullFailure;
    };
    InProcessHost::quitSeen = false;
    host_.PostLoad(L"C:\\d\\a.docx");
    InProcessHost::DispatchQueued();

    EXPECT_TRUE(renderDuringLoad) << "nothing is torn down under the running load";
    EXPECT_EQ(repliesDuringLoad, std::vector<std::wstring>{L"OK\n"}) << "only the later LOAD, dropped";
    // The failed full load falls back to nothing: no handler, and the close
    // follows the load.
    EXPECT_EQ(views_.calls, (std::vector<std::wstring>{L"full 1 C:\\d\\a.docx", L"shutdown 1 quit", L"shutdown 2 quit",
                                                       L"shutdown 3 quit", L"unload", L"shutdown 1 quit",
                                                       L"shutdown 2 quit", L"shutdown 3 quit"}));
    EXPECT_EQ(host_.TakeReplies(), (std::vector<std::wstring>{L"OK\n", L"OK\n"})) << "the LOAD's, then the CLOSE's";
    EXPECT_TRUE(InProcessHost::quitSeen);
    EXPECT_EQ(Session().renderWindow, nullptr);
    EXPECT_TRUE(host_.LogHas(L"WM_HOST_CLOSE: a load is running \u2014 closing when it returns"));
    EXPECT_TRUE(host_.LogHas(L"WM_HOST_LOAD: closing \u2014 'C:\\d\\later.txt' not loaded"));

    // A CLOSE read while a handler is activated: no fallback to Office afterwards.
    ResetSession();
    // The new host's log capture puts the settings back to their defaults, so Word starts in quick
    // mode again and the delay has to be set once more. host_ still exists, but the session now
    // holds the windows and the pipe of the new host.
    InProcessHost again;
    Config().fullLoadDelayMs = 0;
    views_.calls.clear();
    views_.full = [](OfficeApp, const std::wstring&) { return S_OK; };
    views_.quick = [&](const std::wstring&) {
        ::PostMessageW(Session().staWindow.load(), WM_HOST_CLOSE, 0, 0);
        InProcessHost::DispatchQueued();
        return kQuickFailure;
    };
    again.PostLoad(L"C:\\d\\b.docx");
    InProcessHost::DispatchQueued();
    EXPECT_EQ(views_.Count(L"full "), 0);
    EXPECT_EQ(views_.Count(L"panel "), 0);
    EXPECT_EQ(views_.calls.front(), L"quick C:\\d\\b.docx");
    EXPECT_EQ(views_.calls.back(), L"shutdown 3 quit");
}

// PARK takes every view down as CLOSE does, but keeps the handlers and the
// host: the render window leaves the pane hidden and the plug-in is answered.
// A LOAD then shows nothing until ADOPT moves the window into a new pane; a
// CLOSE of the parked host says it expired.
TEST_F(Orchestration, ParkTakesTheViewsDownAndLeavesThePaneAdoptBringsItBack) {
    const HWND sta = Session().staWindow.load();
    Junctions().current = L"C:\\t\\FOLV_1_2";
    InProcessHost::quitSeen = false;
    ::PostMessageW(sta, WM_HOST_PARK, 0, 0);
    InProcessHost::DispatchQueued();
    EXPECT_EQ(views_.calls, (std::vector<std::wstring>{L"unload", L"shutdown 1 quit", L"shutdown 2 quit",
                                                       L"shutdown 3 quit", L"remove C:\\t\\FOLV_1_2"}));
    ASSERT_NE(Session().renderWindow, nullptr) << "the render window lives on";
    EXPECT_EQ(::GetWindow(host_.pane(), GW_CHILD), nullptr) << "the render window left the pane";
    EXPECT_FALSE(::IsWindowVisible(Session().renderWindow));
    EXPECT_EQ(host_.TakeReplies(), std::vector<std::wstring>{L"PARKED\n"});
    EXPECT_FALSE(InProcessHost::quitSeen);

    views_.calls.clear();
    // The same path is sent again after ADOPT, which shows that a LOAD answered while parked does
    // not count as loaded.
    host_.PostLoad(L"C:\\d\\a.txt");
    InProcessHost::DispatchQueued();
    EXPECT_TRUE(views_.calls.empty()) << "nothing is shown while parked";
    EXPECT_EQ(host_.TakeReplies(), std::vector<std::wstring>{L"OK\n"});

    // The window travels in the session and not in the message, so it has to be stored before
    // ADOPT is posted.
    Session().adoptWindow.store(host_.pane());
    ::PostMessageW(sta, WM_HOST_ADOPT, 0, 0);
    host_.PostLoad(L"C:\\d\\a.txt");
    InProcessHost::DispatchQueued();
    EXPECT_EQ(::GetParent(Session().renderWindow), host_.pane());
    EXPECT_TRUE(::IsWindowVisible(Session().renderWindow));
    EXPECT_EQ(views_.calls, std::vector<std::wstring>{L"quick C:\\d\\a.txt"}) << "the same file loads afresh";
    EXPECT_EQ(host_.TakeReplies(), (std::vector<std::wstring>{L"OK\n", L"OK\n"}));
    EXPECT_TRUE(host_.LogHas(L"WM_HOST_PARK: parking for the next lister window (KeepHostSeconds=30)"));

    // An ADOPT for a host that is not parked, or one naming no window, does nothing.
    Session().adoptWindow.store(host_.pane());
    ::PostMessageW(sta, WM_HOST_ADOPT, 0, 0);
    ::PostMessageW(sta, WM_HOST_ADOPT, 0, 0);
    InProcessHost::DispatchQueued();
    EXPECT_TRUE(host_.TakeReplies().empty());

    ::PostMessageW(sta, WM_HOST_PARK, 0, 0);
    ::PostMessageW(sta, WM_HOST_CLOSE, 0, 0);
    InProcessHost::DispatchQueued();
    EXPECT_EQ(host_.TakeReplies(), (std::vector<std::wstring>{L"PARKED\n", L"OK\n"}));
    EXPECT_TRUE(InProcessHost::quitSeen);
    const std::vector<std::wstring> lines = host_.LogLines();
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::wstring& line) {
                               // The time parked varies, so only the text before and after the
                               // number is compared.
                               return line.rfind(L"  the parked host ends, not adopted after ", 0) == 0 &&
                                      line.find(L" ms parked (KeepHostSeconds=30)") != std::wstring::npos;
                           }),
              lines.end());
    EXPECT_EQ(Session().renderWindow, nullptr);
}

// A PARK read while a load waits inside a call cannot take its views from
// under it: the host closes instead, once the load has returned.
TEST_F(Orchestration, ParkReadDuringALoadClosesTheHost) {
    Config().fullLoadDelayMs = 0;
    Config().mode[0] = LoadMode::Full;
    views_.full = [&](OfficeApp, const std::wstring&) {
        ::PostMessageW(Session().staWindow.load(), WM_HOST_PARK, 0, 0);
        InProcessHost::DispatchQueued();
        return S_OK;
    };
    InProcessHost::quitSeen = false;
    host_.PostLoad(L"C:\\d\\a.docx");
    InProcessHost::DispatchQueued();
    EXPECT_TRUE(host_.LogHas(L"WM_HOST_PARK: a load is running \u2014 closing instead of parking"));
    // No PARKED among them, as the PARK was turned into a close.
    EXPECT_EQ(host_.TakeReplies(), (std::vector<std::wstring>{L"OK\n", L"OK\n"})) << "the LOAD's, then the CLOSE's";
    EXPECT_TRUE(InProcessHost::quitSeen);
    EXPECT_FALSE(Session().parked);
}

// The switch reloads a.docx in full mode, and next.txt arrives inside that call, when it can only
// be queued. The switch must look at the queue when it ends, as an ordinary load does.
TEST_F(Orchestration, ALoadReadDuringASwitchIsShownWhenTheSwitchEnds) {
    Config().fullLoadDelayMs = 0;
    host_.PostLoad(L"C:\\d\\a.docx");
    InProcessHost::DispatchQueued();
    views_.calls.clear();
    views_.full = [&](OfficeApp, const std::wstring&) {
        host_.PostLoad(L"C:\\d\\next.txt");
        InProcessHost::DispatchQueued();
        return S_OK;
    };
    Click(WM_HOST_SWITCH_MODE);
    InProcessHost::DispatchQueued();
    EXPECT_EQ(views_.calls, (std::vector<std::wstring>{L"full 1 C:\\d\\a.docx", L"quick C:\\d\\next.txt"}));
    EXPECT_EQ(LoadingState().currentPath, L"C:\\d\\next.txt");
    EXPECT_TRUE(LoadingState().queuedPath.empty());
}

// The soak reads the host's memory from one line, asked for between loads,
// in the form it parses.
TEST_F(Orchestration, HeapSummaryIsOneLogLineOnRequest) {
    ::PostMessageW(Session().staWindow.load(), WM_HOST_HEAP_SUMMARY, 0, 0);
    InProcessHost::DispatchQueued();
    const std::vector<std::wstring> lines = host_.LogStarting(L"HeapSummary: ");
    ASSERT_EQ(lines.size(), 1u);
    long long counted = -1, countedBlocks = -1;
    unsigned long long crt = 0, crtBlocks = 0, crtCommitted = 0, process = 0, processBlocks = 0, processCommitted = 0;
    int same = -1;
    // swscanf gives the number of fields it could read; 9 means that the labels and their order
    // match up to the last value.
    EXPECT_EQ(std::swscanf(lines[0].c_str(),
                           L"HeapSummary: counted bytes=%lld blocks=%lld crt busy=%llu blocks=%llu committed=%llu "
                           L"process busy=%llu blocks=%llu committed=%llu same=%d",
                           &counted, &countedBlocks, &crt, &crtBlocks, &crtCommitted, &process, &processBlocks,
                           &processCommitted, &same),
              9)
        << ToUtf8(lines[0]);
    EXPECT_EQ(counted, 0) << "only the host program counts its allocations";
    EXPECT_GT(crt, 0u) << "this program's own strings are in the C runtime's heap";
    EXPECT_GT(crtBlocks, 0u);
    EXPECT_GT(process, 0u);
    EXPECT_TRUE(same == 0 || same == 1);
}

TEST_F(Orchestration, AFailingMessageLoopStillRunsTheClosePath) {
    InProcessHost::quitSeen = false;
    // The function plays GetMessageW, whose -1 means an error. A loop that only tested for zero
    // would take it for a message and run on forever.
    RunMessageLoopSta([](MSG*) -> BOOL { return -1; });
    EXPECT_EQ(views_.calls,
              (std::vector<std::wstring>{L"unload", L"shutdown 1 quit", L"shutdown 2 quit", L"shutdown 3 quit"}));
    EXPECT_EQ(Session().renderWindow, nullptr);
    EXPECT_EQ(host_.TakeReplies(), std::vector<std::wstring>{L"OK\n"});
    EXPECT_TRUE(host_.LogHas(L"wmain: message loop ended without CLOSE \u2014 closing"));
    bool failureLogged = false;
    for (const auto& line : host_.LogLines()) failureLogged |= line.rfind(L"wmain: GetMessageW failed err=", 0) == 0;
    EXPECT_TRUE(failureLogged);

    // The close posted the quit message: the loop ends on it and closes
    // nothing twice.
    views_.calls.clear();
    // Nothing has pumped messages since the close, so its quit message is still queued. The real
    // GetMessageW takes it and returns 0; without it this call would block.
    RunMessageLoopSta([](MSG* message) -> BOOL { return ::GetMessageW(message, nullptr, 0, 0); });
    EXPECT_TRUE(views_.calls.empty());
}

// MarkedBeforeOpen has to find a mark on the path Office would open and, when that leads through
// an alias, on the file the alias was made for. The second row is marked only in the real folder
// and the third only in the alias folder; both must be refused.
TEST(MarkBeforeOpen, ReadsTheFileAndWhatItsAliasLeadsTo) {
    // The alias is a plain folder standing in for a junction: what it holds
    // is what Office would open through it.
    const struct {
        const char* name;
        bool fileMarked;
        bool aliasMarked;
        bool viaAlias;
        bool refused;
    } cases[] = {
        {"neither marked, via alias", false, false, true, false},
        {"file marked, via alias", true, false, true, true},
        {"only what the alias leads to marked", false, true, true, true},
        {"file marked, no alias", true, false, false, true},
        {"neither marked, no alias", false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        CapturedLog log;
        const std::wstring file = dir / L"real\\a.docx";
        const std::wstring alias = dir / L"alias\\a.docx";
        WriteFileBytes(file, "file");
        WriteFileBytes(alias, "other");
        const std::string mark = "[ZoneTransfer]\r\nZoneId=3\r\n";
        // The mark is an alternate data stream, so the temporary folder must be on a file system
        // that has them, such as NTFS.
        if (c.fileMarked) WriteFileBytes(file + L":Zone.Identifier", mark);
        if (c.aliasMarked) WriteFileBytes(alias + L":Zone.Identifier", mark);
        Junctions() = {};
        if (c.viaAlias) {
            // Both fields are set: current is the folder in the path handed over, currentTarget
            // the one that leads back to the real file.
            Junctions().current = dir / L"alias";
            Junctions().currentTarget = dir / L"real";
        }
        EXPECT_EQ(MarkedBeforeOpen(c.viaAlias ? alias : file), c.refused);
        EXPECT_EQ(log.Contains(L"  full mode: MOTW-blocked now (zoneId=3) \u2014 document not opened"), c.refused);
        Junctions() = {};
    }
}
