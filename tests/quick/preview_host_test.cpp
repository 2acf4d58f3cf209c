// Quick mode in the host's own code: TryLoadHandlerSta and UnloadPreviewSta
// against the rig's sample handlers running out of process, checked from the
// host's log and from the handlers' journal of the calls they received.
#include <gtest/gtest.h>

#include <objbase.h>
#include <shobjidl.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "host/base/call_thread.h"
#include "host/base/call_watch.h"
#include "host/base/log.h"
#include "host/base/messages.h"
#include "host/base/pane_look.h"
#include "host/base/session.h"
#include "host/base/settings.h"
#include "host/orchestration/dispatcher.h"
#include "host/quick/preview_host.h"
#include "tests/fixtures/preview_rig/rig_classes.h"
#include "tests/fixtures/preview_rig/rig_registration.h"
#include "tests/host/host_test_support.h"
#include "tests/quick/quick_test_support.h"

using namespace folvane;
using namespace folvane::quicktest;
using folvane::test::TempDir;

namespace {

// The client size of the render window. Several expected log lines spell it out as
// (0,0)-(400,300), so a change here has to be made there too.
constexpr int kWidth = 400;
constexpr int kHeight = 300;

std::wstring ClsidText(rig::Behaviour behaviour) {
    // The braced text of a GUID takes 38 characters and a terminating null, so 64 is ample and the
    // conversion cannot run short.
    wchar_t text[64] = {};
    ::StringFromGUID2(rig::ClassOf(behaviour).clsid, text, 64);
    return text;
}

// COM for the whole program, and the rig registered once.
class QuickEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The tests call the host's functions directly on this thread, so it has to enter a
        // single-threaded apartment before the first load.
        ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        // Checked before the registration below, so that a run outside Wine stops without having
        // written the rig's classes to the registry. A fatal failure here keeps the tests from
        // running.
        ASSERT_TRUE(rig::RunningUnderWine()) << "the rig's proxy/stub is for Wine prefixes only";
        ASSERT_EQ(S_OK, rig::RegisterRig(RigDirectory(), L""));
        LogStartup();
    }
    void TearDown() override {
        LogShutdown();
        ::CoUninitialize();
        // Other test programs share the prefix and expect none of the rig's types.
        rig::UnregisterRig();
    }
};

// Initialised before main, so the environment is known by the time the tests start. The framework
// takes ownership of the object, which must not be deleted here.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QuickEnvironment);

// Gives each test its own directory, journal, host log and render window. The host's session,
// settings and handler pool are shared by the program, so TearDown has to undo what a test left in
// them.
class QuickTest : public ::testing::Test {
protected:
    void SetUp() override {
        journal_ = dir_ / L"journal.txt";
        // The handlers run in other processes and report through this file, so its path has to be
        // set before the first one is activated.
        ASSERT_EQ(S_OK, rig::SetJournalPath(journal_));
        log_.emplace(dir_ / L"host.log");
        window_ = CreateTestWindow(kWidth, kHeight);
        ASSERT_NE(nullptr, window_);
        Session().renderWindow = window_;
        // The protocol of one instance per file; QuickReuseTest turns reuse on.
        Config().reuseHandlers = false;
        // Together with the flag above, this makes UnloadPreviewSta let a handler go for good,
        // which the tests waiting for a Destroyed entry need.
        Config().keptHandlers = 0;
    }
    void TearDown() override {
        // Handlers go first, while the render window their own windows live in still exists and
        // the log still runs. The shown one is unloaded before the pool is emptied, because with
        // reuse on the unloading moves it into the pool.
        UnloadPreviewSta();
        ReleaseKeptHandlersSta(L"the test ends");
        // Refusals last for the life of the host, which here spans many tests. Without this a
        // class refused in one test would get no reuse in the next.
        Quick().refusedForReuse.Clear();
        Session().renderWindow = nullptr;
        // Exists only in tests that called Resize.
        if (dispatcher_) ::DestroyWindow(dispatcher_);
        ::DestroyWindow(window_);
        // The captured log is ended before the ordinary one is started again below.
        log_.reset();
        ForgetPaneLookSta();
        LogStartup();
    }

    // The content names the file, so samples with different names also differ in size. CRLF is
    // written out, and the size a handler reads is later compared with the bytes on disk.
    std::wstring Sample(const std::wstring& name) {
        const std::wstring path = dir_ / name;
        test::WriteFileBytes(path, "first line of " + test::ToUtf8(name) + "\r\nsecond line\r\n");
        return path;
    }
    std::wstring SampleFor(rig::Behaviour behaviour) {
        // The extension is what leads the host to a class, so choosing a behaviour here means
        // choosing a file name.
        return Sample(std::wstring(L"sample") + rig::ClassOf(behaviour).extension);
    }
    // LoadLines passes on a selection of the messages: the line saying where a class was found,
    // for one, is missing from it. Tests that need such a line search log_->Messages() instead.
    std::vector<std::wstring> Log() const { return LoadLines(log_->Messages()); }
    std::vector<JournalEntry> Journal() const { return ReadJournal(journal_); }
    std::vector<std::wstring> Calls() const { return CallsOf(Journal()); }
    // IndexOf answers -1 when nothing matches. The journal is read from disk again on each call,
    // so a repeated question sees entries that were added in the meantime.
    bool JournalHas(const std::wstring& text) const { return IndexOf(Calls(), text) >= 0; }
    // A journal entry that the handler's process may write just after a call returned.
    bool AwaitJournal(const std::wstring& text) const {
        // Returns false when the time runs out, so callers that go on to use the entry assert the
        // result first.
        return test::PollUntil([&] { return JournalHas(text); }, 10000);
    }
    // The line each load attempt begins with. Tests with several loads look for it to find where
    // the log of one of them starts.
    std::wstring Header(const std::wstring& path) const {
        return L"TryLoadHandlerSta: path='" + path + L"' render=" + HandleText(window_);
    }
    // The result code is part of the text, so this matches a SetWindow that succeeded. A failing
    // one ends in another code and has to be spelled out by the test.
    std::wstring SetWindowCall(const wchar_t* cls, int width = kWidth, int height = kHeight) const {
        return std::wstring(cls) + L" SetWindow hwnd=" + HandleText(window_) + L" rect=(0,0)-(" +
               std::to_wstring(width) + L"," + std::to_wstring(height) + L") -> 0x00000000";
    }
    void Resize(int width, int height) {
        // Made on the first resize and kept for the test. It is a message-only window with the
        // host's own window procedure, so the size takes the path it takes in the running host.
        // The lines below pack the width into the low word and the height into the high word: 320
        // by 200 becomes 0x00C80140.
        if (!dispatcher_) {
            WNDCLASSW wc{};
            wc.lpfnWndProc = HostDispatchProc;
            wc.hInstance = ::GetModuleHandleW(nullptr);
            wc.lpszClassName = L"FolvaneQuickTestDispatch";
            ::RegisterClassW(&wc);
            dispatcher_ = ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                            wc.hInstance, nullptr);
        }
        ::SendMessageW(dispatcher_, WM_HOST_RESIZE,
                       static_cast<WPARAM>(static_cast<unsigned>(width) | static_cast<unsigned>(height) << 16), 0);
    }

    // Declared first and so destroyed last: the journal and the log are files in this directory.
    TempDir dir_;
    std::wstring journal_;
    // Optional because the capture can start only once a test is being set up, and has to end
    // inside TearDown, before the ordinary log starts again.
    std::optional<test::CapturedLog> log_;
    HWND window_ = nullptr;
    HWND dispatcher_ = nullptr;
};

TEST_F(QuickTest, ShowsTheFileThroughTheHandlerAndUnloadsItInOrder) {
    const std::wstring path = SampleFor(rig::Behaviour::Draws);
    ASSERT_EQ(S_OK, TryLoadHandlerSta(path));

    // The whole sequence is pinned, in order. The refused query for IPreviewHandlerVisuals is part
    // of a normal load: 0x80004002 is E_NOINTERFACE, and the preview goes on without colours or
    // font.
    const std::vector<std::wstring> expected = {
        Header(path),
        L"  CLSID = " + ClsidText(rig::Behaviour::Draws),
        L"  CoCreateInstance -> 0x00000000",
        L"  QI IPreviewHandler -> 0x00000000",
        L"  QI IObjectWithSite -> 0x00000000",
        L"  IObjectWithSite::SetSite -> 0x00000000",
        L"  QI IInitializeWithFile -> 0x00000000",
        L"  IInitializeWithFile::Initialize -> 0x00000000",
        L"  render client rect = (0,0)-(400,300)",
        L"  IPreviewHandler::SetWindow -> 0x00000000",
        L"  QI IPreviewHandlerVisuals -> 0x80004002",
        L"  IPreviewHandler::DoPreview -> 0x00000000",
        L"  TryLoadHandlerSta SUCCESS",
    };
    EXPECT_EQ(expected, Log());
    // Taken from the unfiltered messages, because this line is not among those Log() returns.
    EXPECT_NE(-1, IndexOf(log_->Messages(), L"FindPreviewHandlerClsid: '.fvq' found via direct shellex"));
    EXPECT_TRUE(Quick().preview);

    const std::vector<std::wstring> calls = Calls();
    const std::vector<std::wstring> expectedCalls = {
        L"Draws CreateInstance",
        L"Draws SetSite site=set",
        L"Draws Initialize(File) path='" + path + L"' mode=0x0",
        L"Draws Initialize(File) -> 0x00000000",
        SetWindowCall(L"Draws"),
        L"Draws DoPreview",
    };
    // The size is checked before the slice below is taken. The first entries and the last one are
    // pinned, but not those between, since the handler may note further events while DoPreview
    // runs.
    ASSERT_GE(calls.size(), expectedCalls.size());
    EXPECT_EQ(expectedCalls, std::vector<std::wstring>(calls.begin(), calls.begin() + expectedCalls.size()));
    EXPECT_EQ(L"Draws DoPreview -> 0x00000000", calls.back());

    // The handler's window lives in the render window.
    HWND preview = ::FindWindowExW(window_, nullptr, L"FolvaneRigPreview", nullptr);
    // Looked up by window class among the direct children of the render window, which is also
    // where later tests expect to find one preview or none.
    ASSERT_NE(nullptr, preview);
    EXPECT_EQ(window_, ::GetParent(preview));
    DWORD previewProcess = 0;
    ::GetWindowThreadProcessId(preview, &previewProcess);
    // Proves that the handler really runs out of process. An in-process handler would pass the
    // checks above just as well.
    EXPECT_NE(::GetCurrentProcessId(), previewProcess);

    // Marks the end of what the load wrote, so that the comparison below sees only what the
    // unloading added.
    const std::size_t before = calls.size();
    UnloadPreviewSta();
    EXPECT_FALSE(Quick().preview);
    // The last entry is written by the handler's process as the object goes, possibly after
    // UnloadPreviewSta has returned. Once it is there, the entries before it are there too.
    ASSERT_TRUE(AwaitJournal(L"Draws Destroyed"));
    const std::vector<std::wstring> after = Calls();
    // The site is taken back first, then the file is unloaded, then the object is released.
    // Nothing else may reach the handler in between.
    EXPECT_EQ((std::vector<std::wstring>{L"Draws SetSite site=null", L"Draws Unload", L"Draws Destroyed"}),
              std::vector<std::wstring>(after.begin() + static_cast<std::ptrdiff_t>(before), after.end()));
    EXPECT_FALSE(::IsWindow(preview));
}

// How the handler gets the file: the first of file, stream and item that works.
struct InitCase {
    const char* name;
    rig::Behaviour behaviour;
    std::vector<std::wstring> logLines;   // between SetSite and the client rectangle
    std::vector<std::wstring> initCalls;  // the handler's Initialize entries; {path} stands for the file
};

class QuickInitTest : public QuickTest, public ::testing::WithParamInterface<InitCase> {};

// Replaces the first occurrence and returns the text unchanged when there is none. That is why
// both placeholders can be tried on every line, although a line holds one of them at most.
std::wstring Replace(std::wstring text, const std::wstring& from, const std::wstring& to) {
    const std::size_t at = text.find(from);
    if (at != std::wstring::npos) text.replace(at, from.size(), to);
    return text;
}

TEST_P(QuickInitTest, InitialisesByTheFirstWayThatWorks) {
    const InitCase& c = GetParam();
    const std::wstring path = SampleFor(c.behaviour);
    ASSERT_EQ(S_OK, TryLoadHandlerSta(path));

    const std::vector<std::wstring> log = Log();
    // The two lines that enclose the initialisation. They themselves stay out of the comparison,
    // which runs from one past the first up to the second, so an attempt too many shows up as well
    // as a missing one.
    const int from = IndexOf(log, L"  IObjectWithSite::SetSite -> 0x00000000");
    const int to = IndexOf(log, L"  render client rect = (0,0)-(400,300)");
    ASSERT_GE(from, 0);
    ASSERT_GT(to, from);
    EXPECT_EQ(c.logLines, std::vector<std::wstring>(log.begin() + from + 1, log.begin() + to));
    EXPECT_EQ(L"  TryLoadHandlerSta SUCCESS", log.back());

    // The journal's Initialize entries hold the order in which the handler itself saw the
    // attempts. Comparing them as well catches a log line without a call behind it.
    std::vector<std::wstring> initCalls;
    for (const std::wstring& call : Calls())
        if (call.find(L" Initialize(") != std::wstring::npos) initCalls.push_back(call);
    std::vector<std::wstring> expected;
    const std::wstring cls = rig::ClassOf(c.behaviour).name;
    // Read back from the file, not assumed. A stream handler that reports this number has read the
    // file to its end.
    const std::wstring size = std::to_wstring(test::ReadFileBytes(path).size());
    for (const std::wstring& call : c.initCalls)
        expected.push_back(cls + L" " + Replace(Replace(call, L"{path}", path), L"{size}", size));
    EXPECT_EQ(expected, initCalls);
    EXPECT_TRUE(JournalHas(cls + L" DoPreview -> 0x00000000"));
}

// The ways are tried in the order file, stream, item. A missing interface (0x80004002) leads to
// the next way, and so does an interface that is there but fails: in the second case the file is
// denied with 0x80070005 and the stream still shows it.
INSTANTIATE_TEST_SUITE_P(
    Ways, QuickInitTest,
    ::testing::Values(
        InitCase{"StreamOnly",
                 rig::Behaviour::StreamOnly,
                 {L"  QI IInitializeWithFile -> 0x80004002", L"  QI IInitializeWithStream -> 0x00000000",
                  L"  OpenSharedFileStream -> 0x00000000", L"  IInitializeWithStream::Initialize -> 0x00000000"},
                 {L"Initialize(Stream) stream=set mode=0x0", L"Initialize(Stream) read={size}",
                  L"Initialize(Stream) -> 0x00000000"}},
        InitCase{"FileFailsThenStream",
                 rig::Behaviour::FileFailsStream,
                 {L"  QI IInitializeWithFile -> 0x00000000", L"  IInitializeWithFile::Initialize -> 0x80070005",
                  L"  QI IInitializeWithStream -> 0x00000000", L"  OpenSharedFileStream -> 0x00000000",
                  L"  IInitializeWithStream::Initialize -> 0x00000000"},
                 {L"Initialize(File) path='{path}' mode=0x0", L"Initialize(File) -> 0x80070005",
                  L"Initialize(Stream) stream=set mode=0x0", L"Initialize(Stream) read={size}",
                  L"Initialize(Stream) -> 0x00000000"}},
        InitCase{"ItemOnly",
                 rig::Behaviour::ItemOnly,
                 {L"  QI IInitializeWithFile -> 0x80004002", L"  QI IInitializeWithStream -> 0x80004002",
                  L"  QI IInitializeWithItem -> 0x00000000", L"  SHCreateItemFromParsingName -> 0x00000000",
                  L"  IInitializeWithItem::Initialize -> 0x00000000"},
                 {L"Initialize(Item) item=set mode=0x0", L"Initialize(Item) path='{path}'",
                  L"Initialize(Item) -> 0x00000000"}}),
    [](const ::testing::TestParamInfo<InitCase>& info) { return std::string(info.param.name); });

// Failures from the initialisation on: the handler loses its site and is
// released without Unload, and nothing is kept.
struct FailureCase {
    // The name becomes part of the test's name, which may hold letters and digits but no spaces.
    const char* name;
    rig::Behaviour behaviour;
    HRESULT expected;
    std::wstring lastLogLine;
    // True when the load got as far as SetWindow, whether that call then succeeded or not.
    bool setWindowCalled;
};

class QuickFailureTest : public QuickTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(QuickFailureTest, CleansUpWithoutUnloadAndReturnsTheStepsCode) {
    const FailureCase& c = GetParam();
    const std::wstring path = SampleFor(c.behaviour);
    EXPECT_EQ(c.expected, TryLoadHandlerSta(path));
    EXPECT_FALSE(Quick().preview);
    const std::vector<std::wstring> log = Log();
    ASSERT_FALSE(log.empty());
    // The failing step must be the last thing logged, so no later step was tried after it.
    EXPECT_EQ(c.lastLogLine, log.back());
    EXPECT_EQ(-1, IndexOf(log, L"  TryLoadHandlerSta SUCCESS"));

    const std::wstring cls = rig::ClassOf(c.behaviour).name;
    // The release is noted by the handler's process. Reading the journal before that entry would
    // make the order checks below depend on timing.
    ASSERT_TRUE(AwaitJournal(cls + L" Destroyed"));
    const std::vector<std::wstring> calls = Calls();
    const int setNull = IndexOf(calls, cls + L" SetSite site=null");
    // IndexOf gives -1 for a missing entry, and the entry for setting the site comes first, so
    // this also fails when the site was not taken back at all.
    EXPECT_GT(setNull, IndexOf(calls, cls + L" SetSite site=set"));
    EXPECT_LT(setNull, IndexOf(calls, cls + L" Destroyed"));
    // Unload is for a handler that shows something. After a failed start the host goes straight
    // from taking the site back to the release.
    EXPECT_EQ(-1, IndexOf(calls, cls + L" Unload"));
    // The two searches cover both outcomes of the call: SetWindowFails leaves an entry ending in
    // 0x80004005, DoPreviewFails one ending in success, and NoInit neither, because it does not
    // get that far.
    EXPECT_EQ(c.setWindowCalled, IndexOf(calls, cls + L" SetWindow hwnd=" + HandleText(window_) +
                                                    L" rect=(0,0)-(400,300) -> 0x80004005") >= 0 ||
                                     IndexOf(calls, SetWindowCall(cls.c_str())) >= 0);
    // A handler may have made its window before the step that failed, and that window must not
    // stay behind in the pane.
    EXPECT_EQ(nullptr, ::FindWindowExW(window_, nullptr, L"FolvaneRigPreview", nullptr));
}

// Each row expects the code of the step that failed: E_NOINTERFACE when there was no way to hand
// over the file, and the handler's own E_FAIL for the other two.
INSTANTIATE_TEST_SUITE_P(Steps, QuickFailureTest,
                         ::testing::Values(FailureCase{"NoInitialisation", rig::Behaviour::NoInit, E_NOINTERFACE,
                                                       L"  no Initialize* interface succeeded", false},
                                           FailureCase{"SetWindowFails", rig::Behaviour::SetWindowFails, E_FAIL,
                                                       L"  IPreviewHandler::SetWindow -> 0x80004005", true},
                                           FailureCase{"DoPreviewFails", rig::Behaviour::DoPreviewFails, E_FAIL,
                                                       L"  IPreviewHandler::DoPreview -> 0x80004005", true}),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(QuickTest, NoInitialisationInterfaceLogsEveryRefusedQuery) {
    const std::wstring path = SampleFor(rig::Behaviour::NoInit);
    EXPECT_EQ(E_NOINTERFACE, TryLoadHandlerSta(path));
    const std::vector<std::wstring> log = Log();
    const int from = IndexOf(log, L"  IObjectWithSite::SetSite -> 0x00000000");
    ASSERT_GE(from, 0);
    // Compared up to the end of the log. All three interfaces are asked for before the host gives
    // up, and no line of a later step follows.
    EXPECT_EQ((std::vector<std::wstring>{L"  QI IInitializeWithFile -> 0x80004002",
                                         L"  QI IInitializeWithStream -> 0x80004002",
                                         L"  QI IInitializeWithItem -> 0x80004002",
                                         L"  no Initialize* interface succeeded"}),
              std::vector<std::wstring>(log.begin() + from + 1, log.end()));
}

// Nothing is activated when the file has no handler.
struct ResolutionFailure {
    const char* name;
    const wchar_t* file;
    HRESULT expected;
};

class QuickResolutionTest : public QuickTest, public ::testing::WithParamInterface<ResolutionFailure> {};

TEST_P(QuickResolutionTest, ReturnsTheResolutionCodeAndTriesNothingElse) {
    const std::wstring path = Sample(GetParam().file);
    EXPECT_EQ(GetParam().expected, TryLoadHandlerSta(path));
    wchar_t line[64] = {};
    // The line is built from the expected code, so E_INVALIDARG gives 0x80070057 and
    // REGDB_E_CLASSNOTREG gives 0x80040154. The cast is there because HRESULT is signed, while the
    // format expects an unsigned long.
    std::swprintf(line, 64, L"  FindPreviewHandlerClsid -> 0x%08lX", static_cast<unsigned long>(GetParam().expected));
    EXPECT_EQ((std::vector<std::wstring>{Header(path), line}), Log());
    // An empty journal shows that no handler object was created, so the attempt ended at the
    // lookup.
    EXPECT_TRUE(Journal().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, QuickResolutionTest,
    ::testing::Values(ResolutionFailure{"NoExtension", L"noextension", E_INVALIDARG},
                      ResolutionFailure{"Unregistered", L"sample.fvunregistered", REGDB_E_CLASSNOTREG}),
    [](const ::testing::TestParamInfo<ResolutionFailure>& info) { return std::string(info.param.name); });

TEST_F(QuickTest, DeniedExtensionIsNotActivated) {
    // Draws is registered for .fvq and loads in the tests above, so the refusal below can come
    // only from this entry.
    Overrides().denials.insert(L".fvq");
    const std::wstring path = SampleFor(rig::Behaviour::Draws);
    const HRESULT hr = TryLoadHandlerSta(path);
    // The overrides are shared by the program and QuickTest's TearDown does not clear them. The
    // result is kept in hr so that the entry can go before anything is checked.
    Overrides().denials.clear();
    EXPECT_EQ(REGDB_E_CLASSNOTREG, hr);
    EXPECT_TRUE(Journal().empty());
}

// Every resolution route leads to the same class.
class QuickRouteTest : public QuickTest, public ::testing::WithParamInterface<const wchar_t*> {};

// Each extension is registered in a different way but must end at the class of Draws. The CLSID
// line shows that the lookup got there, and the journal shows that the handler really drew.
TEST_P(QuickRouteTest, ResolvesAndShows) {
    const std::wstring path = Sample(std::wstring(L"route") + GetParam());
    ASSERT_EQ(S_OK, TryLoadHandlerSta(path));
    EXPECT_NE(-1, IndexOf(Log(), L"  CLSID = " + ClsidText(rig::Behaviour::Draws)));
    EXPECT_TRUE(JournalHas(L"Draws DoPreview -> 0x00000000"));
}

INSTANTIATE_TEST_SUITE_P(Routes, QuickRouteTest,
                         ::testing::Values(rig::kProgIdExtension, rig::kOpenWithExtension, rig::kAssociationsExtension,
                                           rig::kPerceivedExtension));

TEST_F(QuickTest, HandlerWithoutSiteSupportIsShownWithoutSite) {
    const std::wstring path = SampleFor(rig::Behaviour::NoSite);
    ASSERT_EQ(S_OK, TryLoadHandlerSta(path));
    const std::vector<std::wstring> log = Log();
    // The refused query must be followed directly by the first way of initialising, without a
    // SetSite line and without the load being given up.
    const int query = IndexOf(log, L"  QI IObjectWithSite -> 0x80004002");
    ASSERT_GE(query, 0);
    EXPECT_EQ(L"  QI IInitializeWithFile -> 0x00000000", log[static_cast<std::size_t>(query) + 1]);
    UnloadPreviewSta();
    ASSERT_TRUE(AwaitJournal(L"NoSite Destroyed"));
    const std::vector<std::wstring> calls = Calls();
    // Read after the handler is gone, so this also covers the unloading: a handler that got no
    // site must not be told to drop one.
    for (const std::wstring& call : calls) EXPECT_EQ(std::wstring::npos, call.find(L"SetSite")) << call;
    EXPECT_NE(-1, IndexOf(calls, L"NoSite Unload"));
}

// The handler calls back into the site from its own process while the host waits for it. The
// answers therefore have to pass through marshalling and still be those the site gives when it is
// called directly.
TEST_F(QuickTest, SiteAnswersTheHandlerFromAnotherProcess) {
    const std::wstring path = SampleFor(rig::Behaviour::SiteProbe);
    ASSERT_EQ(S_OK, TryLoadHandlerSta(path));
    std::vector<std::wstring> site;
    // Keeps the entries about the site and cuts their first 15 characters, the length of the
    // prefix searched for, so the list below can name the calls alone.
    for (const std::wstring& call : Calls())
        if (call.rfind(L"SiteProbe Site ", 0) == 0) site.push_back(call.substr(15));
    // 0x00000001 is S_FALSE, a key the frame does not claim, and 0x80004001 is E_NOTIMPL. The
    // window reported must be the render window itself.
    const std::vector<std::wstring> expected = {
        L"QI IPreviewHandlerFrame -> 0x00000000",
        L"GetWindowContext -> 0x00000000 haccel=" + HandleText(nullptr) + L" entries=0",
        L"TranslateAccelerator -> 0x00000001",
        L"QI IServiceProvider -> 0x00000000",
        L"QueryService(other) -> 0x80004002 out=null",
        L"QueryService(IOleWindow) -> 0x00000000",
        L"QueryService(IPreviewHandlerFrame) -> 0x00000000",
        L"QI IOleWindow -> 0x00000000",
        L"GetWindow -> 0x00000000 hwnd=" + HandleText(window_),
        L"ContextSensitiveHelp -> 0x80004001",
    };
    EXPECT_EQ(expected, site);
}

TEST_F(QuickTest, ResizeReachesSetRectOnlyWhileAPreviewIsShown) {
    // A failed load leaves no preview, so the resize that follows has no handler to go to. Its
    // size, 320 by 200, must be missing from the list at the end.
    EXPECT_EQ(E_FAIL, TryLoadHandlerSta(SampleFor(rig::Behaviour::SetWindowFails)));
    Resize(320, 200);
    ASSERT_TRUE(AwaitJournal(L"SetWindowFails Destroyed"));

    ASSERT_EQ(S_OK, TryLoadHandlerSta(SampleFor(rig::Behaviour::Draws)));
    Resize(360, 240);
    // Handed to the handler's thread, not waited for.
    EXPECT_TRUE(AwaitJournal(L"Draws SetRect rect=(0,0)-(360,240)"));
    HWND preview = ::FindWindowExW(window_, nullptr, L"FolvaneRigPreview", nullptr);
    ASSERT_NE(nullptr, preview);
    RECT rect{};
    // The window is resized by the handler's process some time after the call was noted. The poll
    // waits for the width, and the checks after it give a readable failure if the time runs out.
    test::PollUntil([&] { return ::GetWindowRect(preview, &rect) && rect.right - rect.left == 360; }, 10000);
    EXPECT_EQ(360, rect.right - rect.left);
    EXPECT_EQ(240, rect.bottom - rect.top);

    UnloadPreviewSta();
    // Sent with no preview shown. That it reached nobody cannot be seen by waiting for an entry,
    // which is why a later resize serves as the marker.
    Resize(300, 180);
    // A marker behind it: the next preview's own SetRect. A size handed to a
    // handler's thread is in the journal before that one.
    ASSERT_EQ(S_OK, TryLoadHandlerSta(SampleFor(rig::Behaviour::Draws)));
    Resize(200, 100);
    ASSERT_TRUE(AwaitJournal(L"Draws SetRect rect=(0,0)-(200,100)"));
    std::vector<std::wstring> setRects;
    for (const std::wstring& call : Calls())
        if (call.find(L" SetRect ") != std::wstring::npos) setRects.push_back(call);
    // Four sizes were sent and two may arrive. 320 by 200 came after a failed load and 300 by 180
    // after an unload, so neither had a preview to go to.
    const std::vector<std::wstring> expected = {L"Draws SetRect rect=(0,0)-(360,240)",
                                                L"Draws SetRect rect=(0,0)-(200,100)"};
    EXPECT_EQ(expected, setRects);
}

TEST_F(QuickTest, SecondLoadUnloadsTheFirstHandlerBeforeResolvingItsClass) {
    const std::wstring first = SampleFor(rig::Behaviour::Draws);
    const std::wstring second = SampleFor(rig::Behaviour::DrawsAlt);
    ASSERT_EQ(S_OK, TryLoadHandlerSta(first));
    ASSERT_EQ(S_OK, TryLoadHandlerSta(second));

    // Read without waiting: the second handler has been created by now, and the first must have
    // been destroyed before that.
    const std::vector<std::wstring> calls = Calls();
    const int setNull = IndexOf(calls, L"Draws SetSite site=null");
    const int unload = IndexOf(calls, L"Draws Unload");
    const int destroyed = IndexOf(calls, L"Draws Destroyed");
    const int created = IndexOf(calls, L"DrawsAlt CreateInstance");
    // Needed because a missing entry has index -1 and would pass the comparison that follows. From
    // here on each step has to come later than the one before.
    ASSERT_GE(setNull, 0);
    EXPECT_LT(setNull, unload);
    EXPECT_LT(unload, destroyed);
    EXPECT_LT(destroyed, created);
    EXPECT_TRUE(JournalHas(SetWindowCall(L"DrawsAlt")));

    // The second attempt's lines start only after the first preview is gone.
    const std::vector<std::wstring> log = Log();
    const int header = IndexOf(log, Header(second));
    ASSERT_GE(header, 0);
    // The line right after the header is the class found, so nothing about the first handler was
    // logged inside the second attempt.
    EXPECT_EQ(L"  CLSID = " + ClsidText(rig::Behaviour::DrawsAlt), log[static_cast<std::size_t>(header) + 1]);
    // Only the second handler's window is left in the render window.
    HWND preview = ::FindWindowExW(window_, nullptr, L"FolvaneRigPreview", nullptr);
    ASSERT_NE(nullptr, preview);
    // Continues the search behind the window just found. A null answer means that there is no
    // second preview in the pane.
    EXPECT_EQ(nullptr, ::FindWindowExW(window_, preview, L"FolvaneRigPreview", nullptr));
}

// Every handler runs in one apartment: the thread the first was let go on
// serves the next (under Wine a host that had started a thread per handler
// no longer reached a new surrogate after some 65 of them).
TEST_F(QuickTest, HandlersOneAfterAnotherShareOneCallThread) {
    ASSERT_EQ(S_OK, TryLoadHandlerSta(SampleFor(rig::Behaviour::Draws)));
    EXPECT_FALSE(Quick().idleCalls) << "the shown handler's thread is in use";
    UnloadPreviewSta();
    // Kept to compare addresses, nothing more. Quick().idleCalls still owns the thread, and the
    // next load takes it from there.
    const CallThread* const first = Quick().idleCalls.get();
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(S_OK, TryLoadHandlerSta(SampleFor(rig::Behaviour::DrawsAlt)));
    EXPECT_FALSE(Quick().idleCalls) << "taken by the second handler";
    UnloadPreviewSta();
    // The same address as before shows that the thread was handed back after the second handler
    // and not replaced by a new one.
    EXPECT_EQ(Quick().idleCalls.get(), first);
    ASSERT_TRUE(AwaitJournal(L"DrawsAlt Destroyed"));
}

TEST_F(QuickTest, FailedSecondLoadStillRemovesTheFirstPreview) {
    ASSERT_EQ(S_OK, TryLoadHandlerSta(SampleFor(rig::Behaviour::Draws)));
    // A file without an extension fails at the lookup, before any class is known. The old preview
    // still has to go, or the pane would go on showing the wrong file.
    EXPECT_EQ(E_INVALIDARG, TryLoadHandlerSta(Sample(L"noextension")));
    EXPECT_FALSE(Quick().preview);
    ASSERT_TRUE(AwaitJournal(L"Draws Destroyed"));
    const std::vector<std::wstring> calls = Calls();
    EXPECT_LT(IndexOf(calls, L"Draws SetSite site=null"), IndexOf(calls, L"Draws Unload"));
    EXPECT_EQ(nullptr, ::FindWindowExW(window_, nullptr, L"FolvaneRigPreview", nullptr));
}

TEST_F(QuickTest, VisualsReachOnlyAHandlerThatTakesThemBetweenSetWindowAndDoPreview) {
    Config().visuals = ReadVisualsSettings(L"custom", L"#102030", L"#E0D0C0", L"Mono Face,12");
    // Needed after the settings are changed, so that the load below works out the pane's look from
    // them again.
    ForgetPaneLookSta();

    const std::wstring path = SampleFor(rig::Behaviour::Visuals);
    ASSERT_EQ(S_OK, TryLoadHandlerSta(path));
    const std::vector<std::wstring> calls = Calls();
    const int setWindow = IndexOf(calls, SetWindowCall(L"Visuals"));
    const int doPreview = IndexOf(calls, L"Visuals DoPreview");
    // Guards the iterator arithmetic below, which starts from this index.
    ASSERT_GE(setWindow, 0);
    // With SetWindow at index i, the background, the text colour and the font take i+1 to i+3, and
    // DoPreview follows at i+4. The expected font height is 12 * 96 / 72 = 16, negative because a
    // negative height in a LOGFONT means the character height.
    ASSERT_EQ(setWindow + 4, doPreview) << "exactly the three calls between SetWindow and DoPreview";
    // 12 points at the render window's 96 dpi.
    EXPECT_EQ((std::vector<std::wstring>{L"Visuals SetBackgroundColor #102030", L"Visuals SetTextColor #E0D0C0",
                                         L"Visuals SetFont face='Mono Face' height=-16"}),
              std::vector<std::wstring>(calls.begin() + setWindow + 1, calls.begin() + doPreview));
    const std::vector<std::wstring> log = Log();
    // The five lines after this one are compared: the query, the three settings and DoPreview,
    // which keeps the log in the same order as the journal.
    const int logged = IndexOf(log, L"  IPreviewHandler::SetWindow -> 0x00000000");
    ASSERT_GE(logged, 0);
    EXPECT_EQ((std::vector<std::wstring>{L"  QI IPreviewHandlerVisuals -> 0x00000000",
                                         L"  IPreviewHandlerVisuals::SetBackgroundColor(#102030) -> 0x00000000",
                                         L"  IPreviewHandlerVisuals::SetTextColor(#E0D0C0) -> 0x00000000",
                                         L"  IPreviewHandlerVisuals::SetFont('Mono Face',12) -> 0x00000000",
                                         L"  IPreviewHandler::DoPreview -> 0x00000000"}),
              std::vector<std::wstring>(log.begin() + logged + 1, log.begin() + logged + 6));

    // A class without the interface is asked and then left alone.
    ASSERT_EQ(S_OK, TryLoadHandlerSta(SampleFor(rig::Behaviour::Draws)));
    // Of the entries that begin with "Draws Set", only SetSite and SetWindow may occur. A colour
    // or font call that reached this handler would fall through both exceptions and fail.
    for (const std::wstring& call : Calls())
        EXPECT_TRUE(call.rfind(L"Draws Set", 0) != 0 || call.rfind(L"Draws SetSite", 0) == 0 ||
                    call.rfind(L"Draws SetWindow", 0) == 0)
            << call;
    EXPECT_NE(-1, IndexOf(Log(), L"  QI IPreviewHandlerVisuals -> 0x80004002"));
}

TEST_F(QuickTest, LocalServerHandlerIsShownAndItsServerEnds) {
    const std::wstring path = SampleFor(rig::Behaviour::LocalServer);
    ASSERT_EQ(S_OK, TryLoadHandlerSta(path));
    EXPECT_TRUE(JournalHas(L"LocalServer DoPreview -> 0x00000000"));
    // Letting go of the handler is what allows its server to end. The entry awaited below comes
    // from that process, so it shows that no reference was left behind.
    UnloadPreviewSta();
    EXPECT_TRUE(AwaitJournal(L"LocalServer ServerEnd"));
}

}  // namespace

// The watchdog: calls into a handler that overrun HandlerCallMs.
class QuickWatchdogTest : public QuickTest {
protected:
    // The delay travels in the file's first line, where the handler reads it, and is also part of
    // the name, so samples with different delays are different files: 8000 gives slow8000.fvslow.
    std::wstring SlowSample(int delayMs) {
        const std::wstring path = dir_ / (L"slow" + std::to_wstring(delayMs) + L".fvslow");
        test::WriteFileBytes(path, "delay-ms=" + std::to_string(delayMs) + "\r\nsecond line\r\n");
        return path;
    }
    // Searches for a part of a line in the unfiltered messages, for lines that contain values a
    // test cannot know in full, such as a process id.
    bool LogHas(const std::wstring& part) const {
        for (const std::wstring& line : log_->Messages())
            if (line.find(part) != std::wstring::npos) return true;
        return false;
    }
};

TEST_F(QuickWatchdogTest, OverrunningCallIsGivenUpAndTheServerStartedForItEnded) {
    // Above what an activation takes under Wine (about 1.1 s) on a loaded
    // machine, well below the handler's wait.
    Config().handlerCallMs = 4000;
    // Twice the limit set above, so the call is certain to overrun it.
    const std::wstring slow = SlowSample(8000);
    // 0x800705B4 is ERROR_TIMEOUT as an HRESULT. The host makes up this answer itself, since the
    // handler has not returned one.
    EXPECT_EQ(static_cast<HRESULT>(0x800705B4), TryLoadHandlerSta(slow));
    EXPECT_FALSE(Quick().preview);
    const std::vector<std::wstring> log = Log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(L"  IPreviewHandler::DoPreview -> 0x800705B4", log.back());
    // The line contains the time that passed, which differs from run to run. Its beginning and the
    // part after the number are therefore matched separately.
    bool givenUp = false;
    for (const std::wstring& line : log_->Messages())
        givenUp =
            givenUp || (line.rfind(L"  IPreviewHandler::DoPreview given up after ", 0) == 0 &&
                        line.find(L" ms (no answer within HandlerCallMs) for '" + slow + L"'") != std::wstring::npos);
    EXPECT_TRUE(givenUp);
    // Under Wine the surrogate is the host's own child, started for this load.
    unsigned long slowPid = 0;
    // The handler noted its own process id with each entry. The host must have ended exactly that
    // process.
    for (const JournalEntry& entry : Journal())
        if (entry.cls == L"SlowDoPreview") slowPid = entry.pid;
    EXPECT_TRUE(LogHas(L"  preview handler's process pid=" + std::to_wstring(slowPid) +
                       L" started for this load: TerminateProcess -> OK"));

    // The given-up thread is never offered to another handler.
    EXPECT_FALSE(Quick().idleCalls);

    // The next file does not wait for it and gets a handler of its own.
    ASSERT_EQ(S_OK, TryLoadHandlerSta(SampleFor(rig::Behaviour::Draws)));
    // The slow handler writes this entry when its wait is over. That it is missing shows that the
    // second file was not held up until then, and that the ended process did not get that far.
    EXPECT_FALSE(JournalHas(L"SlowDoPreview DoPreview slept"));
    for (const std::wstring& call : Calls()) {
        EXPECT_EQ(call.find(L"SlowDoPreview SetSite site=null"), std::wstring::npos);
        EXPECT_EQ(call.find(L"SlowDoPreview Unload"), std::wstring::npos);
    }
}

// Notes a newer LOAD once the slow handler has started its DoPreview.
std::wstring* g_supersedeJournal = nullptr;
// Runs when messages are dispatched on the test's thread, which happens while TryLoadHandlerSta
// waits for the slow call. A direct call before the load would come too early, as the handler
// would not be inside DoPreview yet.
void CALLBACK SupersedeOnceSleeping(HWND, UINT, UINT_PTR timer, DWORD) {
    // Not asleep yet: the timer stays on and the journal is read again at the next tick. Once the
    // entry is there, the timer is stopped first, so the newer load is noted once.
    if (IndexOf(CallsOf(ReadJournal(*g_supersedeJournal)), L"SlowDoPreview DoPreview sleeping 3000 ms") < 0) return;
    ::KillTimer(nullptr, timer);
    NoteNewerLoadWaiting();
}

TEST_F(QuickWatchdogTest, SupersededCallReturningLateOnlyLetsGoOnItsOwnThread) {
    // Switches the time limit off, so that the newer load is the one thing that can end the wait
    // early.
    Config().handlerCallMs = 0;
    // Far below the 3000 ms the handler sleeps, so the load is given up while the call is still
    // running.
    Config().supersedeMs = 250;
    g_supersedeJournal = &journal_;
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 20, &SupersedeOnceSleeping);
    // 0x800704C7 is ERROR_CANCELLED as an HRESULT, which keeps a load overtaken by a newer one
    // apart from one that ran out of time.
    EXPECT_EQ(static_cast<HRESULT>(0x800704C7), TryLoadHandlerSta(SlowSample(3000)));
    ::KillTimer(nullptr, timer);
    // The note is shared by the program. Left in place, it could make a later test's load count as
    // superseded too.
    ClearNewerLoadWaiting();
    EXPECT_FALSE(Quick().preview);
    EXPECT_FALSE(LogHas(L"  preview handler's process pid=")) << "a superseded handler is not ended";

    // When the call returns at last, the handler is let go on its own thread
    // and hears nothing else from the host; its window goes with it.
    ASSERT_TRUE(AwaitJournal(L"SlowDoPreview Destroyed"));
    const std::vector<std::wstring> calls = Calls();
    // The handler finished its sleep before it was destroyed, so the host waited for the call to
    // return and did not pull the object away underneath it.
    EXPECT_LT(IndexOf(calls, L"SlowDoPreview DoPreview slept"), IndexOf(calls, L"SlowDoPreview Destroyed"));
    for (const std::wstring& call : calls) {
        EXPECT_EQ(call.find(L"SlowDoPreview SetSite site=null"), std::wstring::npos);
        EXPECT_EQ(call.find(L"SlowDoPreview Unload"), std::wstring::npos);
    }
    EXPECT_EQ(nullptr, ::FindWindowExW(window_, nullptr, L"FolvaneRigPreview", nullptr));
}

TEST_F(QuickWatchdogTest, WithoutALimitASlowCallIsWaitedFor) {
    Config().handlerCallMs = 0;
    ASSERT_EQ(S_OK, TryLoadHandlerSta(SlowSample(1500)));
    // Written by the handler after its sleep, so finding it right after the load shows that the
    // host stayed until the call was done.
    EXPECT_TRUE(JournalHas(L"SlowDoPreview DoPreview slept"));
    EXPECT_TRUE(Quick().preview);
}

// [Speed] ReuseHandlers and KeptHandlers: a loaded handler shows the next
// file of its class without a new activation, idle handlers of other classes
// stay loaded up to KeptHandlers, least recently used going first.
class QuickReuseTest : public QuickWatchdogTest {
protected:
    void SetUp() override {
        // The base comes first because it switches reuse off and sets the number of kept handlers
        // to 0. In the other order the two settings below would be lost.
        QuickWatchdogTest::SetUp();
        Config().reuseHandlers = true;
        Config().keptHandlers = 2;
    }
    void TearDown() override {
        Overrides().overrides.clear();
        // Set back before the base unloads. It no longer matters for the handlers, since the base
        // also empties the pool itself, but the next test has to start with a session that is not
        // closing.
        Session().closing = false;
        QuickWatchdogTest::TearDown();
    }
    // Hides the one-argument SampleFor of the base, so tests of this fixture name their files.
    // Several files of one class are needed here: Draws with the name first gives first.fvq.
    std::wstring SampleFor(rig::Behaviour behaviour, const wchar_t* name) {
        return Sample(name + std::wstring(rig::ClassOf(behaviour).extension));
    }
    // Counts whole entries, so "Draws DoPreview" does not count the entry that also carries the
    // result.
    int Count(const std::wstring& call) const {
        int n = 0;
        for (const std::wstring& c : Calls()) n += c == call ? 1 : 0;
        return n;
    }
    // Returns the lines themselves, so a test can pin their number and their order as well as
    // their presence.
    std::vector<std::wstring> MessagesWith(const std::wstring& part) const {
        std::vector<std::wstring> found;
        for (const std::wstring& line : log_->Messages())
            if (line.find(part) != std::wstring::npos) found.push_back(line);
        return found;
    }
    // The calls one handler object received from the entry `from` on.
    std::vector<std::wstring> CallsOfObject(const std::wstring& cls, unsigned long obj, std::size_t from) const {
        std::vector<std::wstring> calls;
        const std::vector<JournalEntry> journal = Journal();
        // Starting at an index taken before a load leaves out what the object heard earlier.
        // Interface queries are skipped because the tests pin the calls and not how often an
        // interface was asked for.
        for (std::size_t i = from; i < journal.size(); ++i)
            if (journal[i].cls == cls && journal[i].obj == obj && journal[i].event.rfind(L"QI ", 0) != 0)
                calls.push_back(journal[i].Text());
        return calls;
    }
    // The title (the file's name) of the one preview window in the render
    // window; empty when there is none or more than one.
    std::wstring OnlyPreviewTitle() const {
        // The second search begins behind the first window, so a preview that was left in the pane
        // makes the title empty and the comparison fails.
        const HWND preview = ::FindWindowExW(window_, nullptr, L"FolvaneRigPreview", nullptr);
        if (preview == nullptr || ::FindWindowExW(window_, preview, L"FolvaneRigPreview", nullptr) != nullptr) return L"";
        wchar_t title[MAX_PATH] = {};
        ::GetWindowTextW(preview, title, MAX_PATH);
        return title;
    }
    // The same for the instance that made `entry` (object ids count per
    // process, and each activation may start a process of its own).
    std::vector<std::wstring> CallsOfInstance(const JournalEntry& entry, std::size_t from) const {
        std::vector<std::wstring> calls;
        const std::vector<JournalEntry> journal = Journal();
        // The process id is compared as well. Two instances in different processes can have the
        // same object id, and without it their calls would be mixed.
        for (std::size_t i = from; i < journal.size(); ++i)
            if (journal[i].cls == entry.cls && journal[i].pid == entry.pid && journal[i].obj == entry.obj &&
                journal[i].event.rfind(L"QI ", 0) != 0)
                calls.push_back(journal[i].Text());
        return calls;
    }
};

TEST_F(QuickReuseTest, TheNextFileOfTheSameClassGoesToTheLoadedInstance) {
    const std::wstring first = SampleFor(rig::Behaviour::Draws, L"first");
    const std::wstring second = SampleFor(rig::Behaviour::Draws, L"second");
    ASSERT_EQ(S_OK, TryLoadHandlerSta(first));
    // The journal's length and the object's id are taken between the two loads. The calls after
    // this point that carry this id are what the loaded instance got for the second file.
    const std::size_t before = Journal().size();
    const unsigned long obj = Journal().back().obj;
    ASSERT_EQ(S_OK, TryLoadHandlerSta(second));

    // One creation for two files: the second load activated nothing.
    EXPECT_EQ(1, Count(L"Draws CreateInstance"));
    // Unload, then the whole protocol again on the same object, in order;
    // the site it was given for the first file stays (same render window).
    const std::vector<std::wstring> expected = {
        L"Draws Unload",
        L"Draws Initialize(File) path='" + second + L"' mode=0x0",
        L"Draws Initialize(File) -> 0x00000000",
        SetWindowCall(L"Draws"),
        L"Draws SetRect rect=(0,0)-(400,300)",
        L"Draws DoPreview",
    };
    const std::vector<std::wstring> calls = CallsOfObject(L"Draws", obj, before);
    ASSERT_GE(calls.size(), expected.size());
    EXPECT_EQ(expected, std::vector<std::wstring>(calls.begin(), calls.begin() + expected.size()));
    EXPECT_EQ(L"Draws DoPreview -> 0x00000000", calls.back());

    const std::vector<std::wstring> log = Log();
    const int header = IndexOf(log, Header(second));
    ASSERT_GE(header, 0);
    // Cut at the second header, because the first load did log an activation and would make the
    // check for a missing one fail.
    const std::vector<std::wstring> secondLoad(log.begin() + header, log.end());
    EXPECT_NE(-1, IndexOf(secondLoad, L"  reusing the loaded preview handler " + ClsidText(rig::Behaviour::Draws) +
                                          L" (no activation)"));
    EXPECT_EQ(-1, IndexOf(secondLoad, L"  CoCreateInstance -> 0x00000000"));
    EXPECT_EQ(L"  TryLoadHandlerSta SUCCESS", secondLoad.back());
    // One preview window in the render window: the second file's.
    EXPECT_EQ(L"second.fvq", OnlyPreviewTitle());
}

// The frame a handler was given stays with it while it is kept loaded (the
// render window is the same), and is taken back before it is let go.
TEST_F(QuickReuseTest, AKeptHandlerKeepsItsSiteUntilItIsLetGo) {
    // Draws reaches the later files in both ways: for c it is taken back from the pool, where b
    // had sent it, and for d it is the instance already on show. In neither case is the site set
    // again.
    ASSERT_EQ(S_OK, TryLoadHandlerSta(SampleFor(rig::Behaviour::Draws, L"a")));
    ASSERT_EQ(S_OK, TryLoadHandlerSta(SampleFor(rig::Behaviour::DrawsAlt, L"b")));
    ASSERT_EQ(S_OK, TryLoadHandlerSta(SampleFor(rig::Behaviour::Draws, L"c")));
    ASSERT_EQ(S_OK, TryLoadHandlerSta(SampleFor(rig::Behaviour::Draws, L"d")));
    EXPECT_EQ(1, Count(L"Draws CreateInstance"));
    EXPECT_EQ(1, Count(L"Draws SetSite site=set"));
    EXPECT_EQ(0, Count(L"Draws SetSite site=null"));
    EXPECT_EQ(0, Count(L"DrawsAlt SetSite site=null")) << "kept, not let go";

    // As the host's close runs it: calls still made, within the close's budget.
    struct ClosedUntilTheEnd {
        // Runs when the test function is left, so closed is also put back when an assertion
        // returns early. TearDown resets closing but not this flag.
        ~ClosedUntilTheEnd() { Session().closed = false; }
    } const restore;
    Session().closing = true;
    Session().closed = true;
    UnloadPreviewSta();
    // Draws was on show and DrawsAlt was idle in the pool. Closing has to treat both alike and
    // take the site back before the object goes.
    for (const std::wstring cls : {L"Draws", L"DrawsAlt"}) {
        ASSERT_TRUE(AwaitJournal(cls + L" Destroyed"));
        const std::vector<std::wstring> calls = Calls();
        const int setNull = IndexOf(calls, cls + L" SetSite site=null");
        EXPECT_GE(setNull, 0) << test::ToUtf8(cls);
        EXPECT_LT(setNull, IndexOf(calls, cls + L" Destroyed")) << test::ToUtf8(cls);
    }
}

TEST_F(QuickReuseTest, WithoutReuseEveryFileGetsANewInstance) {
    Config().reuseHandlers = false;
    ASSERT_EQ(S_OK, TryLoadHandlerSta(SampleFor(rig::Behaviour::Draws, L"first")));
    ASSERT_EQ(S_OK, TryLoadHandlerSta(SampleFor(rig::Behaviour::Draws, L"second")));
    EXPECT_EQ(2, Count(L"Draws CreateInstance"));
    EXPECT_TRUE(MessagesWith(L"reusing").empty());
    // With reuse off the first instance is not put into the pool either, where it would stay
    // loaded for nothing.
    EXPECT_EQ(0u, Quick().kept.size());
}

TEST_F(QuickReuseTest, AClassFailingOnAReusedInstanceFallsBackAndIsNeverReusedAgain) {
    const std::wstring cls = ClsidText(rig::Behaviour::InitialiseOnce);
    ASSERT_EQ(S_OK, TryLoadHandlerSta(SampleFor(rig::Behaviour::InitialiseOnce, L"first")));
    // The reused instance refuses the file; a new instance shows it.
    ASSERT_EQ(S_OK, TryLoadHandlerSta(SampleFor(rig::Behaviour::InitialiseOnce, L"second")));
    EXPECT_EQ(2, Count(L"InitialiseOnce CreateInstance"));
    // 0x800704DF is ERROR_ALREADY_INITIALIZED as an HRESULT: the handler accepts one file per
    // instance. The load as a whole still succeeds, because the host turns to a new instance.
    EXPECT_EQ(1, Count(L"InitialiseOnce Initialize(File) -> 0x800704DF"));
    EXPECT_TRUE(AwaitJournal(L"InitialiseOnce Destroyed")) << "the refusing instance is released";
    EXPECT_EQ((std::vector<std::wstring>{L"  preview handler " + cls +
                                         L" refused for reuse for this host's life (0x800704DF on a reused instance)"}),
              MessagesWith(L"refused for reuse"));

    // From now on each file gets a new instance, without trying the old one.
    ASSERT_EQ(S_OK, TryLoadHandlerSta(SampleFor(rig::Behaviour::InitialiseOnce, L"third")));
    // One creation more and no further refusal. The count of refusals stays at 1 because the
    // instance that showed the second file was not offered the third.
    EXPECT_EQ(3, Count(L"InitialiseOnce CreateInstance"));
    EXPECT_EQ(1, Count(L"InitialiseOnce Initialize(File) -> 0x800704DF"));
    EXPECT_EQ(1u, MessagesWith(L"refused for reuse").size()) << "logged once";
    EXPECT_EQ(0u, Quick().kept.size()) << "a refused class is not kept either";
}

// The instance on show lets the previous file go in the job that gives it
// the next one. When that Unload fails, nothing of the next file reaches it:
// it is let go and a new instance shows the file.
TEST_F(QuickReuseTest, AnInstanceWhoseUnloadFailsIsLetGoAndANewOneShowsTheFile) {
    const std::wstring second = SampleFor(rig::Behaviour::UnloadFails, L"second");
    ASSERT_EQ(S_OK, TryLoadHandlerSta(SampleFor(rig::Behaviour::UnloadFails, L"first")));
    // The last entry identifies the first instance by process and object, which sets it apart from
    // its successor of the same class.
    const JournalEntry first = Journal().back();
    const std::size_t before = Journal().size();
    ASSERT_EQ(S_OK, TryLoadHandlerSta(second));

    EXPECT_EQ(2, Count(L"UnloadFails CreateInstance"));
    ASSERT_TRUE(AwaitJournal(L"UnloadFails Destroyed"));
    const std::vector<std::wstring> old = CallsOfInstance(first, before);
    ASSERT_GE(old.size(), 2u);
    // The first thing the old instance hears during the second load is the Unload, and it fails
    // with 0x80004005. Everything after these two entries is checked for traces of the new file.
    EXPECT_EQ((std::vector<std::wstring>{L"UnloadFails Unload", L"UnloadFails Unload -> 0x80004005"}),
              std::vector<std::wstring>(old.begin(), old.begin() + 2));
    for (const std::wstring& call : old) {
        EXPECT_EQ(call.find(L"Initialize"), std::wstring::npos) << test::ToUtf8(call);
        EXPECT_EQ(call.find(L"DoPreview"), std::wstring::npos) << test::ToUtf8(call);
    }
    EXPECT_NE(-1, IndexOf(old, L"UnloadFails SetSite site=null")) << "its site is taken back before it goes";
    EXPECT_EQ(1u, MessagesWith(L"not reused: Unload of the previous file failed (0x80004005)").size());
    // A failed Unload costs this instance its reuse but does not put the class on the refused
    // list, which is for a class that turned down a new file.
    EXPECT_TRUE(MessagesWith(L"refused for reuse").empty()) << "the new file never reached it";

    EXPECT_EQ(L"second.fvunloadfail", OnlyPreviewTitle());

    // Its successor fails the same way: every file gets an instance of its own.
    ASSERT_EQ(S_OK, TryLoadHandlerSta(SampleFor(rig::Behaviour::UnloadFails, L"third")));
    EXPECT_EQ(3, Count(L"UnloadFails CreateInstance"));
    // Three creations and three successful initialisations: none of the instances was given a
    // second file.
    EXPECT_EQ(3, Count(L"UnloadFails Initialize(File) -> 0x00000000")) << "one file per instance";
}

// An Unload that overruns HandlerCallMs on the reuse path: the file does not
// wait for it, a new instance on a new thread shows it, and the given-up
// instance hears nothing more from the host.
TEST_F(QuickReuseTest, AnInstanceHangingInUnloadIsGivenUpAndANewOneShowsTheFile) {
    Config().handlerCallMs = 1500;
    // Writes a sample whose delay applies when that file is unloaded. The first file is therefore
    // shown at once, and the hang comes only when the second one is to take its place.
    const auto slowUnload = [&](const wchar_t* name, int delayMs) {
        const std::wstring path = dir_ / (name + std::wstring(rig::ClassOf(rig::Behaviour::SlowUnload).extension));
        test::WriteFileBytes(path, "delay-ms=" + std::to_string(delayMs) + "\r\nsecond line\r\n");
        return path;
    };
    ASSERT_EQ(S_OK, TryLoadHandlerSta(slowUnload(L"hangs", 8000)));
    const JournalEntry first = Journal().back();
    const std::size_t before = Journal().size();
    // Succeeds although the Unload before it was given up after 1500 of its 8000 ms: the file goes
    // to a new instance and the timeout is not passed on to the caller.
    ASSERT_EQ(S_OK, TryLoadHandlerSta(slowUnload(L"next", 0)));

    EXPECT_FALSE(JournalHas(L"SlowUnload Unload slept")) << "the file waited for the hanging Unload";
    EXPECT_EQ(2, Count(L"SlowUnload CreateInstance"));
    EXPECT_EQ(1u, MessagesWith(L"  IPreviewHandler::Unload given up after").size());
    // One line for the one instance, with the timeout code. It differs from the wording for an
    // Unload that returned an error.
    EXPECT_EQ(1u, MessagesWith(L"not reused: Unload of the previous file given up (0x800705B4)").size());
    ASSERT_TRUE(Quick().preview);
    EXPECT_EQ(L"next.fvslowunload", OnlyPreviewTitle());

    // The next file of the class goes to the new instance, never the old one.
    ASSERT_EQ(S_OK, TryLoadHandlerSta(slowUnload(L"last", 0)));
    // Still two creations. The second instance had a file without a delay, so its Unload returned
    // in time and it could be used again.
    EXPECT_EQ(2, Count(L"SlowUnload CreateInstance"));
    // Since the second load began, the old instance has noted the start of its Unload and its
    // sleep, and nothing after that.
    EXPECT_EQ((std::vector<std::wstring>{L"SlowUnload Unload", L"SlowUnload Unload sleeping 8000 ms"}),
              CallsOfInstance(first, before));
}

TEST_F(QuickReuseTest, IdleHandlersOfOtherClassesAreKeptAndTheLeastRecentlyUsedEvicted) {
    const std::wstring draws = ClsidText(rig::Behaviour::Draws);
    const std::wstring alt = ClsidText(rig::Behaviour::DrawsAlt);
    const std::wstring stream = ClsidText(rig::Behaviour::StreamOnly);
    const std::wstring item = ClsidText(rig::Behaviour::ItemOnly);
    ASSERT_EQ(S_OK, TryLoadHandlerSta(SampleFor(rig::Behaviour::Draws, L"a")));
    ASSERT_EQ(S_OK, TryLoadHandlerSta(SampleFor(rig::Behaviour::DrawsAlt, L"b")));
    ASSERT_EQ(S_OK, TryLoadHandlerSta(SampleFor(rig::Behaviour::StreamOnly, L"c")));
    // The most recently used comes first, and the one on show is not in the list. StreamOnly is
    // shown, so the two before it just fill the limit of 2.
    EXPECT_EQ((std::vector<std::wstring>{alt, draws}), Quick().kept.Classes());
    EXPECT_TRUE(MessagesWith(L"evicted").empty());

    // A third idle class: Draws, used longest ago, goes before ItemOnly starts.
    ASSERT_EQ(S_OK, TryLoadHandlerSta(SampleFor(rig::Behaviour::ItemOnly, L"d")));
    // StreamOnly went into the pool in front, which made three: stream, alt, draws. The last of
    // them had to go.
    EXPECT_EQ((std::vector<std::wstring>{stream, alt}), Quick().kept.Classes());
    ASSERT_TRUE(AwaitJournal(L"Draws Destroyed"));
    const std::vector<std::wstring> calls = Calls();
    // Room is made before the new handler is started, so the number of loaded handlers does not
    // exceed the limit even for a moment.
    EXPECT_LT(IndexOf(calls, L"Draws Unload"), IndexOf(calls, L"ItemOnly CreateInstance"));

    // Back to DrawsAlt: the kept one shows it; StreamOnly is now the oldest.
    ASSERT_EQ(S_OK, TryLoadHandlerSta(SampleFor(rig::Behaviour::DrawsAlt, L"e")));
    EXPECT_EQ(1, Count(L"DrawsAlt CreateInstance"));
    // DrawsAlt was taken out of the pool and ItemOnly put in, so the number stayed at 2 and
    // nothing had to be evicted.
    EXPECT_EQ((std::vector<std::wstring>{item, stream}), Quick().kept.Classes());
    // Draws again: activated anew, and StreamOnly goes.
    ASSERT_EQ(S_OK, TryLoadHandlerSta(SampleFor(rig::Behaviour::Draws, L"f")));
    EXPECT_EQ(2, Count(L"Draws CreateInstance"));
    // Returning DrawsAlt to the pool gave alt, item, stream, and the last was evicted. Draws was
    // not in the pool any more, which is why it had to be created a second time.
    EXPECT_EQ((std::vector<std::wstring>{alt, item}), Quick().kept.Classes());
    EXPECT_EQ((std::vector<std::wstring>{
                  L"  kept preview handler " + draws + L" evicted (least recently used; KeptHandlers=2)",
                  L"  kept preview handler " + stream + L" evicted (least recently used; KeptHandlers=2)"}),
              MessagesWith(L"evicted"));
    EXPECT_TRUE(AwaitJournal(L"StreamOnly Destroyed"));
}

TEST_F(QuickReuseTest, ClosingReleasesTheShownAndEveryKeptHandler) {
    ASSERT_EQ(S_OK, TryLoadHandlerSta(SampleFor(rig::Behaviour::Draws, L"a")));
    ASSERT_EQ(S_OK, TryLoadHandlerSta(SampleFor(rig::Behaviour::DrawsAlt, L"b")));
    // Leaving quick mode (a document in full mode) keeps the shown one too.
    UnloadPreviewSta();
    EXPECT_FALSE(Quick().preview);
    // Unloading with reuse on moves the shown handler into the pool, next to the one that was
    // there already, and destroys neither.
    EXPECT_EQ(2u, Quick().kept.size());
    EXPECT_FALSE(JournalHas(L"Draws Destroyed"));

    ASSERT_EQ(S_OK, TryLoadHandlerSta(SampleFor(rig::Behaviour::Draws, L"c")));
    EXPECT_EQ(1, Count(L"Draws CreateInstance"));
    // The same call as above now behaves differently: with the host closing nothing is kept, and
    // the pool is emptied as well.
    Session().closing = true;
    UnloadPreviewSta();
    EXPECT_FALSE(Quick().preview);
    EXPECT_EQ(0u, Quick().kept.size());
    EXPECT_TRUE(AwaitJournal(L"Draws Destroyed"));
    EXPECT_TRUE(AwaitJournal(L"DrawsAlt Destroyed"));
    // One and not two, because the line counts the pool alone. Draws had been taken out of it to
    // show the last file and is let go as the shown handler.
    EXPECT_EQ((std::vector<std::wstring>{L"  releasing 1 kept preview handler(s): the host is closing"}),
              MessagesWith(L"releasing"));
}

TEST_F(QuickReuseTest, AHandlerMovedToAnotherClassIsReleased) {
    ASSERT_EQ(S_OK, TryLoadHandlerSta(SampleFor(rig::Behaviour::Draws, L"a")));
    ASSERT_EQ(S_OK, TryLoadHandlerSta(SampleFor(rig::Behaviour::DrawsAlt, L"b")));
    // .fvq now goes to DrawsAlt: the Draws instance kept for it is let go,
    // and the DrawsAlt on show takes the file.
    Overrides().overrides[L".fvq"] = ClsidText(rig::Behaviour::DrawsAlt);
    // The sample still has the extension of Draws, but the override sends it to DrawsAlt. The
    // instance of that class already on show takes the file, so nothing is created.
    ASSERT_EQ(S_OK, TryLoadHandlerSta(SampleFor(rig::Behaviour::Draws, L"c")));
    EXPECT_TRUE(AwaitJournal(L"Draws Destroyed"));
    EXPECT_EQ(1, Count(L"DrawsAlt CreateInstance"));
    EXPECT_EQ((std::vector<std::wstring>{L"  kept preview handler " + ClsidText(rig::Behaviour::Draws) +
                                         L" released: '.fvq' resolves to " + ClsidText(rig::Behaviour::DrawsAlt) +
                                         L" now"}),
              MessagesWith(L"released:"));
    // Draws has been released and DrawsAlt is on show, which leaves the pool empty.
    EXPECT_EQ(0u, Quick().kept.size());
}

TEST_F(QuickReuseTest, AHandlerTheWatchdogGaveUpIsNeverReusedNorAreThoseKeptOnItsThread) {
    Config().handlerCallMs = 4000;
    ASSERT_EQ(S_OK, TryLoadHandlerSta(SampleFor(rig::Behaviour::Draws, L"a")));
    // The slow handler is started on the same call thread as the kept Draws. When the watchdog
    // gives that thread up, no call can be made to Draws any more, so it cannot stay in the pool.
    EXPECT_EQ(static_cast<HRESULT>(0x800705B4), TryLoadHandlerSta(SlowSample(8000)));
    // Draws was kept on the thread that is given up now: it goes with it.
    EXPECT_EQ((std::vector<std::wstring>{L"  kept preview handler " + ClsidText(rig::Behaviour::Draws) +
                                         L" dropped: its call thread was given up"}),
              MessagesWith(L"dropped:"));
    EXPECT_EQ(0u, Quick().kept.size());

    // The next file of each class gets a new instance on a new thread.
    ASSERT_EQ(S_OK, TryLoadHandlerSta(SampleFor(rig::Behaviour::Draws, L"b")));
    EXPECT_EQ(2, Count(L"Draws CreateInstance"));
    ASSERT_EQ(S_OK, TryLoadHandlerSta(SlowSample(10)));
    // The delay of 10 is well within the limit, so this load succeeds, and it needs a second
    // creation because the first instance was given up.
    EXPECT_EQ(2, Count(L"SlowDoPreview CreateInstance"));
    EXPECT_EQ(-1, IndexOf(Calls(), L"SlowDoPreview Unload")) << "nothing reaches the given-up instance";
}

// ---- copy and select all from the file manager ----

// Ctrl+C and Ctrl+A reach the handler's window as the keys a person would
// type there, the preview given the focus first.
TEST_F(QuickTest, CopyAndSelectAllReachTheHandlersWindowAsKeys) {
    const std::wstring path = SampleFor(rig::Behaviour::Draws);
    ASSERT_EQ(S_OK, TryLoadHandlerSta(path));
    const auto keyed = [&](unsigned vk) {
        wchar_t start[64];
        // The space at the end closes the number, and the entry goes on with details that are not
        // compared. For C the text is "Draws Key vk=0x43 ".
        std::swprintf(start, 64, L"Draws Key vk=0x%02X ", vk);
        for (const std::wstring& call : Calls())
            if (call.rfind(start, 0) == 0) return true;
        return false;
    };
    EXPECT_TRUE(SendControlChordToPreviewSta(L'C'));
    // Control and the letter are both awaited, because the keys travel to a window of another
    // process and are noted there after the call has returned.
    EXPECT_TRUE(test::PollUntil([&] { return keyed(VK_CONTROL) && keyed(0x43); }, 10000));
    EXPECT_TRUE(JournalHas(L"Draws SetFocus")) << "the preview had no focused window yet";
    EXPECT_TRUE(SendControlChordToPreviewSta(L'A'));
    EXPECT_TRUE(test::PollUntil([&] { return keyed(0x41); }, 10000));

    UnloadPreviewSta();
    // Answers false without a preview, so the caller can tell that the keys went nowhere.
    EXPECT_FALSE(SendControlChordToPreviewSta(L'C')) << "no preview, no keys";
}
