// Quick mode end to end: the bench (the file manager's side) loads the real
// plug-in, which starts the real host, which shows the file through the rig's
// preview handler running in a surrogate process. Checked from the bench's
// view of the pane, the handler's journal and the X display.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plugin/host_launcher.h"
#include "shared/config.h"
#include "shared/visuals.h"
#include "tests/fixtures/preview_rig/rig_classes.h"
#include "tests/fixtures/preview_rig/rig_registration.h"
#include "tests/quick/quick_test_support.h"
#include "tests/win/support/bench_driver.h"
#include "tests/win/support/test_support.h"

using namespace folvane;
using namespace folvane::test;
using folvane::quicktest::CallsOf;
using folvane::quicktest::IndexOf;
using folvane::quicktest::ReadJournal;
using folvane::quicktest::RigDirectory;

namespace {

class QuickEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FileExists(BinDirectory() + L"\\" + kHostFile)) << "the host is built beside the bench";
        ASSERT_TRUE(rig::RunningUnderWine()) << "the rig's proxy/stub is for Wine prefixes only";
        journal_ = work_ / L"journal.txt";
        ASSERT_EQ(S_OK, rig::RegisterRig(RigDirectory(), journal_));
    }
    void TearDown() override { rig::UnregisterRig(); }

    std::wstring Sample(const std::wstring& name) {
        const std::wstring path = work_ / name;
        WriteFileBytes(path, "first line of " + ToUtf8(name) + "\r\nsecond line\r\n");
        return path;
    }
    std::vector<std::wstring> Calls() const { return CallsOf(ReadJournal(journal_)); }
    bool AwaitCall(const std::wstring& call, DWORD limitMs = 20000) const {
        return PollUntil([&] { return IndexOf(Calls(), call) >= 0; }, limitMs);
    }
    // Until the journal holds `call` `count` times.
    bool AwaitCallCount(const std::wstring& call, int count) const {
        return PollUntil(
            [&] {
                const std::vector<std::wstring> calls = Calls();
                return std::count(calls.begin(), calls.end(), call) == count;
            },
            20000);
    }
    std::string Journal() const { return ReadFileBytes(journal_); }
    std::wstring LogText() const { return ReadUtf16File(work_ / L"host.log"); }
    // The bench's lister at its usual place, loading `path` as its first file.
    static bool ShowFirst(Bench& bench, const std::wstring& path) {
        if (!bench.started()) return false;
        bench.Send(L"window 0 0 1024 768");
        const std::string loaded = bench.Ask(L"load " + path, "load ");
        EXPECT_EQ(ReportField(loaded, "ok"), "1") << loaded;
        return ReportField(loaded, "ok") == "1";
    }

    TempDir work_;
    HostSettings settings_{work_ / L"host.log"};
    std::wstring journal_;
    HostLogFile log_{work_ / L"host.log"};
};

int ReportMs(const std::string& line) { return std::atoi(ReportField(line, "ms").c_str()); }

// The longest a CLOSE may take by the plug-in's own limits: the reply drain
// stops, the host gets its time to end, then it is terminated. The slack
// covers the termination and a loaded machine.
constexpr DWORD kTerminateSlackMs = 1000;
constexpr DWORD kCloseLimitMs = kDrainStopWaitMs + kHostExitWaitMs + kTerminateSlackMs;

// The host process, opened while it runs so that its end stays observable
// (null when there is no such process).
UniqueHandle OpenHost(DWORD pid) {
    return UniqueHandle(pid == 0 ? nullptr
                                 : ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
}

// Its exit code once it has ended (the host answers CLOSE just before it
// ends), STILL_ACTIVE when it has not within a few seconds.
DWORD ExitCodeOnceEnded(HANDLE process) {
    DWORD code = STILL_ACTIVE;
    if (::WaitForSingleObject(process, 5000) == WAIT_OBJECT_0) ::GetExitCodeProcess(process, &code);
    return code;
}

DWORD HostPid(Bench& bench) {
    const BenchChild* render = nullptr;
    const std::vector<BenchChild> children = bench.Children();
    render = FindChild(children, "FolvaneHostRender");
    return render ? render->pid : 0;
}

}  // namespace

TEST_F(QuickEndToEnd, HandlerWindowSitsInThePaneFollowsResizeAndGoesOnTheNextFile) {
    const std::wstring first = Sample(L"first file.fvq");
    const std::wstring second = Sample(L"second file.fvq2");
    Bench bench(work_ / L"report.txt");
    ASSERT_TRUE(bench.started());
    bench.Send(L"window 0 0 1024 768");
    const std::string loaded = bench.Ask(L"load " + first, "load ");
    ASSERT_EQ(ReportField(loaded, "ok"), "1") << loaded;
    ASSERT_TRUE(AwaitCall(L"Draws DoPreview -> 0x00000000")) << Journal() << ToUtf8(LogText());

    // Pane -> plug-in window (bench) -> render window (host) -> the handler's
    // window (surrogate): three processes, one window tree.
    std::vector<BenchChild> children = bench.Children();
    const BenchChild* plugin = FindChild(children, "FolvanePreview");
    const BenchChild* render = FindChild(children, "FolvaneHostRender");
    const BenchChild* handler = FindChild(children, "FolvaneRigPreview");
    ASSERT_TRUE(plugin && render && handler) << ReadFileBytes(work_ / L"report.txt");
    const HWND renderWindow = render->hwnd;
    const UniqueHandle host = OpenHost(render->pid);
    ASSERT_TRUE(host) << render->pid;
    EXPECT_EQ(render->parent, plugin->hwnd);
    EXPECT_EQ(handler->parent, render->hwnd);
    EXPECT_EQ(plugin->pid, ::GetProcessId(bench.process()));
    EXPECT_NE(render->pid, plugin->pid);
    EXPECT_NE(handler->pid, render->pid);
    EXPECT_NE(handler->pid, plugin->pid);
    EXPECT_TRUE(handler->visible);
    EXPECT_EQ(handler->screen.left, render->screen.left);
    EXPECT_EQ(handler->screen.top, render->screen.top);
    EXPECT_EQ(handler->screen.right, render->screen.right);
    EXPECT_EQ(handler->screen.bottom, render->screen.bottom);

    // What the user sees: the handler's blue inside the pane.
    if (UnderWine()) {
        // Shots until the X server shows the last paint.
        Screenshot shot;
        const RECT r = handler->screen;
        const auto painted = [&] {
            Screenshot next;
            if (!TakeScreenshot(work_ / L"shot.ppm", &next)) return false;
            shot = std::move(next);  // only whole shots are kept
            return r.right < shot.width && r.bottom < shot.height &&
                   shot.At(r.right - 10, r.bottom - 10) == rig::kDrawColour &&
                   shot.At((r.left + r.right) / 2, r.bottom - 40) == rig::kDrawColour;
        };
        PollUntil(painted, 20000);
        ASSERT_GT(shot.width, 0) << "no screenshot";
        ASSERT_LT(r.right, shot.width);
        ASSERT_LT(r.bottom, shot.height);
        EXPECT_EQ(shot.At(r.right - 10, r.bottom - 10), rig::kDrawColour);
        EXPECT_EQ(shot.At((r.left + r.right) / 2, r.bottom - 40), rig::kDrawColour);
    }

    // The pane shrinks: RESIZE reaches the handler as SetRect, the window follows.
    bench.Send(L"resize 500 300");
    ASSERT_TRUE(AwaitCall(L"Draws SetRect rect=(0,0)-(500,300)")) << Journal();
    ASSERT_TRUE(PollUntil(
        [&] {
            children = bench.Children();
            handler = FindChild(children, "FolvaneRigPreview");
            return handler && handler->rect.right - handler->rect.left == 500 &&
                   handler->rect.bottom - handler->rect.top == 300;
        },
        10000));

    // The next file: the first handler is unloaded before the second one draws.
    bench.Send(L"next " + second);
    ASSERT_TRUE(AwaitCall(L"DrawsAlt DoPreview -> 0x00000000")) << Journal();
    const std::vector<std::wstring> calls = Calls();
    const int unload = IndexOf(calls, L"Draws Unload");
    ASSERT_GE(unload, 0);
    EXPECT_LT(unload, IndexOf(calls, L"DrawsAlt CreateInstance"));
    EXPECT_GE(IndexOf(calls, L"DrawsAlt Initialize(File) path='" + second + L"' mode=0x0"), 0);
    EXPECT_GE(IndexOf(calls, L"DrawsAlt SetWindow hwnd=" + quicktest::HandleText(renderWindow) +
                                 L" rect=(0,0)-(500,300) -> 0x00000000"),
              0)
        << Journal();
    children = bench.Children();
    handler = FindChild(children, "FolvaneRigPreview");
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler->parent, renderWindow);

    // The host ends by itself, and the plug-in sees it: well before its wait
    // for the host would run out.
    const std::string closed = bench.Ask(L"close", "close ");
    EXPECT_LT(ReportMs(closed), static_cast<int>(kHostExitWaitMs)) << closed;
    EXPECT_EQ(ExitCodeOnceEnded(host.get()), 0u);
}

// [Speed] at its defaults: the next file of the class on show and a file of
// a kept class are shown without a new activation, and CLOSE lets every
// handler go, the shown one and the kept one.
TEST_F(QuickEndToEnd, HandlersAreReusedAndKeptWhileTheListerLivesAndAllGoAtClose) {
    Bench bench(work_ / L"report.txt");
    ASSERT_TRUE(bench.started());
    bench.Send(L"window 0 0 800 600");
    const std::string loaded = bench.Ask(L"load " + Sample(L"one.fvq"), "load ");
    ASSERT_EQ(ReportField(loaded, "ok"), "1") << loaded;
    ASSERT_TRUE(AwaitCall(L"Draws DoPreview -> 0x00000000")) << Journal();
    const UniqueHandle host = OpenHost(HostPid(bench));
    ASSERT_TRUE(host);
    const std::wstring two = Sample(L"two.fvq");
    bench.Send(L"next " + two);
    ASSERT_TRUE(AwaitCall(L"Draws Initialize(File) path='" + two + L"' mode=0x0")) << Journal();
    const std::wstring other = Sample(L"other.fvq2");
    bench.Send(L"next " + other);
    ASSERT_TRUE(AwaitCall(L"DrawsAlt DoPreview -> 0x00000000")) << Journal();
    const std::wstring three = Sample(L"three.fvq");
    bench.Send(L"next " + three);
    ASSERT_TRUE(AwaitCall(L"Draws Initialize(File) path='" + three + L"' mode=0x0")) << Journal();
    ASSERT_TRUE(AwaitCallCount(L"Draws DoPreview -> 0x00000000", 3)) << Journal();

    int activations = 0;
    for (const std::wstring& call : Calls()) activations += call.find(L" CreateInstance") != std::wstring::npos;
    EXPECT_EQ(2, activations) << "one Draws for three files, one DrawsAlt";
    EXPECT_EQ(-1, IndexOf(Calls(), L"Draws Destroyed"));
    EXPECT_EQ(-1, IndexOf(Calls(), L"DrawsAlt Destroyed"));

    const std::string closed = bench.Ask(L"close", "close ");
    EXPECT_EQ(ExitCodeOnceEnded(host.get()), 0u);
    EXPECT_TRUE(AwaitCall(L"Draws Destroyed")) << Journal();
    EXPECT_TRUE(AwaitCall(L"DrawsAlt Destroyed")) << Journal();
    EXPECT_NE(LogText().find(L"  releasing 1 kept preview handler(s): the host is closing"), std::wstring::npos)
        << ToUtf8(LogText());
}

// KeptHandlers counts idle handlers of other classes only: with none kept,
// the next file of the class on show still goes to the loaded instance, and
// a file of another class lets it go.
TEST_F(QuickEndToEnd, WithNoHandlerKeptTheNextFileOfTheSameClassStillReusesTheLoadedOne) {
    const HostSettings noneKept(work_ / L"host.log", "[Speed]\r\nKeptHandlers=0\r\n");
    Bench bench(work_ / L"report.txt");
    ASSERT_TRUE(ShowFirst(bench, Sample(L"one.fvq")));
    ASSERT_TRUE(AwaitCall(L"Draws DoPreview -> 0x00000000")) << Journal();
    const UniqueHandle host = OpenHost(HostPid(bench));
    ASSERT_TRUE(host);
    const std::wstring two = Sample(L"two.fvq");
    bench.Send(L"next " + two);
    ASSERT_TRUE(AwaitCallCount(L"Draws DoPreview -> 0x00000000", 2)) << Journal();
    std::vector<std::wstring> calls = Calls();
    EXPECT_NE(-1, IndexOf(calls, L"Draws Initialize(File) path='" + two + L"' mode=0x0")) << Journal();
    EXPECT_EQ(1, std::count(calls.begin(), calls.end(), L"Draws CreateInstance")) << Journal();
    EXPECT_EQ(-1, IndexOf(calls, L"Draws Destroyed"));

    // Another class: nothing is kept, the Draws instance goes before it starts.
    bench.Send(L"next " + Sample(L"other.fvq2"));
    ASSERT_TRUE(AwaitCall(L"DrawsAlt DoPreview -> 0x00000000")) << Journal();
    ASSERT_TRUE(AwaitCall(L"Draws Destroyed")) << Journal();
    calls = Calls();
    EXPECT_LT(IndexOf(calls, L"Draws Unload"), IndexOf(calls, L"DrawsAlt CreateInstance"));

    bench.Ask(L"close", "close ");
    EXPECT_EQ(ExitCodeOnceEnded(host.get()), 0u);
}

TEST_F(QuickEndToEnd, CrashingOrHangingHandlerNeverBlocksTheFileManager) {
    const std::wstring crash = Sample(L"crash.fvcrash");
    const std::wstring hang = Sample(L"hang.fvhang");
    Bench bench(work_ / L"report.txt");
    ASSERT_TRUE(bench.started());

    // The handler's process dies in DoPreview: the host survives and explains.
    const std::string loaded = bench.Ask(L"load " + crash, "load ");
    ASSERT_EQ(ReportField(loaded, "ok"), "1") << loaded;
    ASSERT_TRUE(AwaitCall(L"CrashInDoPreview DoPreview crashing")) << Journal();
    ASSERT_TRUE(
        PollUntil([&] { return LogText().find(L"ShowFallbackSta: displayed fallback UI") != std::wstring::npos; },
                  30000))
        << ToUtf8(LogText());
    EXPECT_NE(FindChild(bench.Children(), "Edit"), nullptr);

    // DoPreview never returns: the bench's own calls stay quick while the
    // host waits on the handler.
    const std::string next = bench.Ask(L"next " + hang, "next ");
    EXPECT_EQ(ReportField(next, "result"), "0") << next;
    EXPECT_LT(ReportMs(next), static_cast<int>(kWriteTimeoutMs)) << next << " (a write waited for its time-out)";
    ASSERT_TRUE(AwaitCall(L"HangInDoPreview DoPreview hanging")) << Journal();
    const UniqueHandle host = OpenHost(HostPid(bench));
    ASSERT_TRUE(host);
    for (int i = 0; i < 3; ++i) {
        bench.Send(L"resize " + std::to_wstring(400 + 50 * i) + L" 300");
        EXPECT_EQ(bench.Ask(L"echo still here", "echo ", 2000), "echo text=\"still here\"");
    }

    // Closing the lister still ends the host within the plug-in's limits.
    const std::string closed = bench.Ask(L"close", "close ", 10000);
    ASSERT_FALSE(closed.empty());
    EXPECT_LT(ReportMs(closed), static_cast<int>(kCloseLimitMs)) << closed;
    EXPECT_NE(ExitCodeOnceEnded(host.get()), static_cast<DWORD>(STILL_ACTIVE));
}

// The watchdog over handler calls, through bench, plug-in and host.
class QuickWatchdog : public QuickEndToEnd {
protected:
    // Each host of a test logs to a file of its own.
    void Settings(const std::string& timeouts, const std::wstring& log = L"host.log") {
        log_ = log;
        timeouts_.reset();
        timeouts_.emplace(work_ / log, "[Timeouts]\r\n" + timeouts);
    }
    std::wstring WatchLog() const { return ReadUtf16File(work_ / log_); }
    std::wstring SlowSample(const std::wstring& name, int delayMs) {
        const std::wstring path = work_ / name;
        WriteFileBytes(path, "delay-ms=" + std::to_string(delayMs) + "\r\nsecond line\r\n");
        return path;
    }
    bool AwaitLog(const std::wstring& part, DWORD limitMs = 30000) const {
        return PollUntil([&] { return WatchLog().find(part) != std::wstring::npos; }, limitMs);
    }
    bool LogHas(const std::wstring& part) const { return WatchLog().find(part) != std::wstring::npos; }
    // Loads `path` into a new lister and waits for its handler to journal `call`.
    bool LoadUntil(Bench& bench, const std::wstring& path, const std::wstring& call) {
        return bench.started() && !bench.Ask(L"load " + path, "load ").empty() && AwaitCall(call);
    }

    std::wstring log_ = L"host.log";
    std::optional<HostSettings> timeouts_;
};

TEST_F(QuickWatchdog, HungDoPreviewGivesThePanelWithItsCauseAndTheNextFileANewHandler) {
    Settings("HandlerCallMs=2000\r\n");
    const std::wstring hang = Sample(L"hang.fvhang");
    const std::wstring next = Sample(L"next.fvq");
    Bench bench(work_ / L"report.txt");
    ASSERT_TRUE(bench.started());
    ASSERT_EQ(ReportField(bench.Ask(L"load " + hang, "load "), "ok"), "1");
    ASSERT_TRUE(AwaitCall(L"HangInDoPreview DoPreview hanging")) << Journal();

    ASSERT_TRUE(AwaitLog(L"ShowFallbackSta: displayed fallback UI")) << ToUtf8(WatchLog());
    EXPECT_TRUE(LogHas(L"  IPreviewHandler::DoPreview -> 0x800705B4")) << ToUtf8(WatchLog());
    const std::size_t givenUp = WatchLog().find(L"  IPreviewHandler::DoPreview given up after ");
    ASSERT_NE(givenUp, std::wstring::npos) << ToUtf8(WatchLog());
    const int waited = std::atoi(ToUtf8(WatchLog().substr(givenUp + 44, 8)).c_str());
    EXPECT_GE(waited, 2000) << "given up before its limit";
    EXPECT_TRUE(LogHas(L" ms (no answer within HandlerCallMs) for '" + hang + L"'"));
    const BenchChild* panel = FindChild(bench.Children(), "Edit");
    ASSERT_NE(panel, nullptr);
    EXPECT_NE(panel->text.find(L"The preview handler did not respond within 2 seconds."), std::wstring::npos)
        << ToUtf8(panel->text);

    // The surrogate the host started for this handler is ended.
    EXPECT_TRUE(LogHas(L" started for this load: TerminateProcess -> OK")) << ToUtf8(WatchLog());
    unsigned long hungPid = 0;
    for (const quicktest::JournalEntry& entry : ReadJournal(journal_))
        if (entry.cls == L"HangInDoPreview") hungPid = entry.pid;
    ASSERT_NE(hungPid, 0u);
    EXPECT_TRUE(LogHas(L"  preview handler's process pid=" + std::to_wstring(hungPid) + L" started for this load"));
    // A process that cannot be opened is gone only when its id names none.
    const UniqueHandle surrogate(::OpenProcess(SYNCHRONIZE, FALSE, hungPid));
    const DWORD openError = surrogate ? ERROR_SUCCESS : ::GetLastError();
    EXPECT_TRUE(surrogate ? ::WaitForSingleObject(surrogate.get(), 10000) == WAIT_OBJECT_0
                          : openError == ERROR_INVALID_PARAMETER)
        << "OpenProcess err=" << openError;

    // The next file goes to a new handler; the hung one hears nothing more.
    bench.Send(L"next " + next);
    ASSERT_TRUE(AwaitCall(L"Draws DoPreview -> 0x00000000")) << Journal();
    for (const wchar_t* call : {L"HangInDoPreview SetSite site=null", L"HangInDoPreview Unload"})
        EXPECT_LT(IndexOf(Calls(), call), 0) << ToUtf8(call);
    const UniqueHandle host = OpenHost(HostPid(bench));
    bench.Ask(L"close", "close ", 10000);
    EXPECT_EQ(ExitCodeOnceEnded(host.get()), 0u);
}

// On Windows the system's COM launcher starts a handler's surrogate, which
// may serve other programs too: a hung one is not provably this host's, so
// the watchdog leaves it running, and the host still closes cleanly.
TEST_F(QuickWatchdog, HungSurrogateTheHostDidNotStartIsLeftRunningAndTheHostStillCloses) {
    ASSERT_EQ(rig::LaunchSurrogateDetached(rig::ClassOf(rig::Behaviour::HangInDoPreview).clsid, RigDirectory()), S_OK);
    Settings("HandlerCallMs=2000\r\n");
    const std::wstring hang = Sample(L"hang.fvhang");
    Bench bench(work_ / L"report.txt");
    ASSERT_TRUE(LoadUntil(bench, hang, L"HangInDoPreview DoPreview hanging")) << Journal() << ToUtf8(WatchLog());
    ASSERT_TRUE(AwaitLog(L"ShowFallbackSta: displayed fallback UI")) << ToUtf8(WatchLog());
    EXPECT_TRUE(LogHas(L"  preview handler's process not known to be this load's own \u2014 left running"))
        << ToUtf8(WatchLog());
    unsigned long hungPid = 0;
    for (const quicktest::JournalEntry& entry : ReadJournal(journal_))
        if (entry.cls == L"HangInDoPreview") hungPid = entry.pid;
    ASSERT_NE(hungPid, 0u);
    const UniqueHandle surrogate(::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, hungPid));
    ASSERT_TRUE(surrogate);
    const UniqueHandle host = OpenHost(HostPid(bench));
    ASSERT_TRUE(host);

    bench.Ask(L"close", "close ", 10000);
    EXPECT_EQ(ExitCodeOnceEnded(host.get()), 0u) << "the host did not answer CLOSE\n" << ToUtf8(WatchLog());
    EXPECT_EQ(::WaitForSingleObject(surrogate.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the surrogate the host did not start ended with it";
    ::TerminateProcess(surrogate.get(), 1);
    ::WaitForSingleObject(surrogate.get(), 5000);
}

TEST_F(QuickWatchdog, NewerLoadBehindAHungCallIsShownWithoutWaitingForIt) {
    Settings("HandlerCallMs=600000\r\nSupersedeMs=250\r\n");
    const std::wstring hang = Sample(L"hang.fvhang");
    const std::wstring next = Sample(L"next.fvq");
    Bench bench(work_ / L"report.txt");
    ASSERT_TRUE(LoadUntil(bench, hang, L"HangInDoPreview DoPreview hanging")) << Journal();
    bench.Send(L"next " + next);
    ASSERT_TRUE(AwaitCall(L"Draws DoPreview -> 0x00000000")) << Journal() << ToUtf8(WatchLog());
    EXPECT_TRUE(LogHas(L"  IPreviewHandler::DoPreview given up after ")) << ToUtf8(WatchLog());
    EXPECT_TRUE(LogHas(L" ms (a newer LOAD waited SupersedeMs) for '" + hang + L"'")) << ToUtf8(WatchLog());
    EXPECT_FALSE(LogHas(L"ShowFallbackSta: displayed fallback UI")) << "nothing is shown for a file already left";
    const std::vector<BenchChild> children = bench.Children();
    const BenchChild* shown = FindChild(children, "FolvaneRigPreview");
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->visible);
}

TEST_F(QuickWatchdog, ZeroLimitsKeepWaitingForTheHandler) {
    // HandlerCallMs=0: a hung call is waited for as long as it takes.
    {
        Settings("HandlerCallMs=0\r\n");
        const std::wstring hang = Sample(L"hang.fvhang");
        Bench bench(work_ / L"report.txt");
        ASSERT_TRUE(LoadUntil(bench, hang, L"HangInDoPreview DoPreview hanging")) << Journal();
        // Nothing to poll for: past the default limit, which a host that
        // took 0 for "not set" would apply.
        ::Sleep(static_cast<DWORD>(kDefaultHandlerCallMs) + 1000);
        EXPECT_FALSE(LogHas(L"given up")) << ToUtf8(WatchLog());
        EXPECT_FALSE(LogHas(L"ShowFallbackSta")) << ToUtf8(WatchLog());
    }
    // SupersedeMs=0: a newer file waits until the slow call has returned.
    {
        Settings("SupersedeMs=0\r\n", L"host2.log");
        const std::wstring slow = SlowSample(L"slow.fvslow", 2000);
        const std::wstring next = Sample(L"after.fvq2");
        Bench bench(work_ / L"report2.txt");
        ASSERT_TRUE(LoadUntil(bench, slow, L"SlowDoPreview DoPreview sleeping 2000 ms")) << Journal();
        bench.Send(L"next " + next);
        ASSERT_TRUE(AwaitCall(L"DrawsAlt DoPreview -> 0x00000000")) << Journal();
        const std::vector<std::wstring> calls = Calls();
        EXPECT_LT(IndexOf(calls, L"SlowDoPreview DoPreview -> 0x00000000"), IndexOf(calls, L"DrawsAlt CreateInstance"));
        EXPECT_GE(IndexOf(calls, L"SlowDoPreview Unload"), 0) << "the slow preview was shown and taken down as usual";
        EXPECT_FALSE(LogHas(L"given up")) << ToUtf8(WatchLog());
    }
}

TEST_F(QuickWatchdog, CloseDuringAHungCallEndsTheHostByItself) {
    Settings("HandlerCallMs=600000\r\n");
    const std::wstring hang = Sample(L"hang.fvhang");
    Bench bench(work_ / L"report.txt");
    ASSERT_TRUE(LoadUntil(bench, hang, L"HangInDoPreview DoPreview hanging")) << Journal();
    const UniqueHandle host = OpenHost(HostPid(bench));
    ASSERT_TRUE(host);
    const std::string closed = bench.Ask(L"close", "close ", 10000);
    ASSERT_FALSE(closed.empty());
    // The plug-in ends a host still there after its wait with code 1; 0 is
    // the host's own normal end.
    EXPECT_EQ(ExitCodeOnceEnded(host.get()), 0u) << ToUtf8(WatchLog());
    EXPECT_TRUE(LogHas(L"(the host is closing)")) << ToUtf8(WatchLog());
}
namespace {

std::wstring WindowText(HWND window) {
    wchar_t text[32] = {};
    std::swprintf(text, 32, L"0x%llx", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(window)));
    return text;
}

// How many pixels of the rectangle's inner part, on a grid of `step`, pass the test.
template <typename Test>
int CountPixels(const Screenshot& shot, const RECT& r, int step, Test test) {
    int count = 0;
    for (int y = r.top + 20; y < r.bottom - 20 && y < shot.height; y += step)
        for (int x = r.left + 20; x < r.right - 20 && x < shot.width; x += step) count += test(shot.At(x, y)) ? 1 : 0;
    return count;
}

int CountColour(const Screenshot& shot, const RECT& r, COLORREF colour) {
    return CountPixels(shot, r, 8, [colour](COLORREF c) { return c == colour; });
}

// Text drawn light on dark: bright pixels, whatever the smoothing made of the glyphs' edges.
int CountLight(const Screenshot& shot, const RECT& r) {
    return CountPixels(shot, r, 1,
                       [](COLORREF c) { return GetRValue(c) > 160 && GetGValue(c) > 160 && GetBValue(c) > 160; });
}

}  // namespace

TEST_F(QuickEndToEnd, ListerKeysTypedInTheHandlerReachTheListerAndFocusReachesTheHandler) {
    const std::wstring file = Sample(L"keys.fvq");
    const std::wstring report = work_ / L"report.txt";
    Bench bench(report);
    ASSERT_TRUE(bench.started());
    const std::string loaded = bench.Ask(L"load " + file, "load ");
    ASSERT_EQ(ReportField(loaded, "ok"), "1") << loaded;
    ASSERT_TRUE(AwaitCall(L"Draws DoPreview -> 0x00000000")) << Journal();
    const std::vector<BenchChild> children = bench.Children();
    const BenchChild* handler = FindChild(children, "FolvaneRigPreview");
    ASSERT_NE(handler, nullptr) << ReadFileBytes(report);
    const std::wstring target = WindowText(handler->hwnd);

    // An arrow key stays with the handler; Esc goes on to the lister window.
    // This holds for handlers that offer their keys to the frame (the rig's
    // calls IPreviewHandlerFrame::TranslateAccelerator, as the system's do);
    // a handler that keeps every key to itself never lets the host see Esc.
    bench.Ask(L"key " + target + L" 0x28", "key-sent ");
    ASSERT_TRUE(AwaitCall(L"Draws Key vk=0x28 frame TranslateAccelerator -> 0x00000001")) << Journal();
    bench.Ask(L"key " + target + L" 0x1B", "key-sent ");
    ASSERT_TRUE(AwaitCall(L"Draws Key vk=0x1B frame TranslateAccelerator -> 0x00000000")) << Journal();
    ASSERT_TRUE(PollUntil([&] { return bench.Count("key lister=1 vk=0x0000001b") == 1; }, 10000))
        << ReadFileBytes(report);
    EXPECT_EQ(bench.Count("key lister=1 vk=0x00000028"), 0u) << "the arrow was the handler's: Esc came after it";
    EXPECT_EQ(bench.Count("key "), 1u) << ReadFileBytes(report);

    // The lister gets the focus: the host hands it to the handler.
    bench.Ask(L"focus", "focus ");
    ASSERT_TRUE(AwaitCall(L"Draws SetFocus")) << Journal() << ToUtf8(LogText());
    // Logged once the call has returned, which may be after the handler journalled it.
    EXPECT_TRUE(PollUntil(
        [&] {
            return LogText().find(L"FocusCurrentViewSta: IPreviewHandler::SetFocus -> 0x00000000") !=
                   std::wstring::npos;
        },
        10000))
        << ToUtf8(LogText());
    EXPECT_NE(LogText().find(L"ForwardListerKey: Esc to lister "), std::wstring::npos) << ToUtf8(LogText());
}

TEST_F(QuickEndToEnd, DarkThemeReachesTheHandlerAndThePanel) {
    // Settings of this test's own, in place of the fixture's for its scope.
    const HostSettings dark(work_ / L"host.log", "[Visuals]\r\nTheme=dark\r\n");
    const std::wstring visuals = Sample(L"dark.fvvisuals");
    const std::wstring failing = Sample(L"dark.fvdopreviewfail");
    Bench bench(work_ / L"report.txt");
    ASSERT_TRUE(bench.started());
    bench.Send(L"window 0 0 1024 768");
    const std::string loaded = bench.Ask(L"load " + visuals, "load ");
    ASSERT_EQ(ReportField(loaded, "ok"), "1") << loaded;
    ASSERT_TRUE(AwaitCall(L"Visuals DoPreview -> 0x00000000")) << Journal();
    const std::vector<std::wstring> calls = Calls();
    const int background = IndexOf(calls, L"Visuals SetBackgroundColor #202020");
    ASSERT_GE(background, 0) << Journal();
    EXPECT_EQ(calls[static_cast<std::size_t>(background) + 1], L"Visuals SetTextColor #E8E8E8");
    EXPECT_LT(background, IndexOf(calls, L"Visuals DoPreview"));
    EXPECT_NE(LogText().find(L"ResolvePaneLookSta: Theme=dark background=#202020 text=#E8E8E8"), std::wstring::npos)
        << ToUtf8(LogText());

    const std::vector<BenchChild> children = bench.Children();
    const BenchChild* render = FindChild(children, "FolvaneHostRender");
    ASSERT_NE(render, nullptr);
    const RECT pane = render->screen;
    if (UnderWine()) {
        // The handler draws in the colours it was given.
        Screenshot shot;
        const auto dark = [&](int wanted) {
            Screenshot next;
            if (!TakeScreenshot(work_ / L"shot.ppm", &next)) return false;
            shot = std::move(next);
            return CountColour(shot, pane, kDarkBackground) >= wanted;
        };
        EXPECT_TRUE(PollUntil([&] { return dark(200); }, 20000))
            << "dark pixels: " << CountColour(shot, pane, kDarkBackground);
    }

    // The panel: dark background, light text, no light-grey control face.
    bench.Send(L"next " + failing);
    ASSERT_TRUE(
        PollUntil([&] { return LogText().find(L"ShowFallbackSta: displayed fallback UI") != std::wstring::npos; },
                  30000))
        << ToUtf8(LogText());
    if (UnderWine()) {
        Screenshot shot;
        const auto painted = [&] {
            Screenshot next;
            if (!TakeScreenshot(work_ / L"panel.ppm", &next)) return false;
            shot = std::move(next);
            return CountColour(shot, pane, kDarkBackground) >= 200 && CountLight(shot, pane) > 50;
        };
        EXPECT_TRUE(PollUntil(painted, 20000))
            << "dark " << CountColour(shot, pane, kDarkBackground) << " light " << CountLight(shot, pane);
        EXPECT_EQ(CountColour(shot, pane, ::GetSysColor(COLOR_BTNFACE)), 0);
        EXPECT_EQ(CountColour(shot, pane, RGB(255, 255, 255)), 0);
    }
}

// The file manager switches to dark mode and back while the pane shows a
// file (Theme=auto): the panel is repainted in place, a handler that takes
// colours gets them again without its file, one that takes none is given the
// file again.
TEST_F(QuickEndToEnd, NewParamsSwitchRepaintsThePaneDarkAndBack) {
    const std::wstring failing = Sample(L"switch.fvdopreviewfail");
    const std::wstring visuals = Sample(L"switch.fvvisuals");
    const std::wstring plain = Sample(L"switch.fvq");
    Bench bench(work_ / L"report.txt");
    ASSERT_TRUE(ShowFirst(bench, failing));
    ASSERT_TRUE(log_.WaitFor(L"ShowFallbackSta: displayed fallback UI")) << ToUtf8(LogText());
    const std::vector<BenchChild> children = bench.Children();
    const BenchChild* render = FindChild(children, "FolvaneHostRender");
    ASSERT_NE(render, nullptr);
    const RECT pane = render->screen;
    // The share of the pane, in percent, in the dark background colour.
    const auto darkShare = [&](const wchar_t* shotName) {
        Screenshot shot;
        if (!TakeScreenshot(work_ / shotName, &shot)) return -1;
        const int all = CountPixels(shot, pane, 8, [](COLORREF) { return true; });
        return all == 0 ? -1 : CountColour(shot, pane, kDarkBackground) * 100 / all;
    };
    if (UnderWine()) {
        ASSERT_TRUE(PollUntil([&] { return darkShare(L"light.ppm") < 5; }, 20000)) << "a light panel first";
    }

    const std::string toDark = bench.Ask(L"send 2 128", "send ");
    EXPECT_EQ(ReportField(toDark, "result"), "0") << toDark;
    ASSERT_TRUE(log_.WaitFor(L"ApplyFileManagerThemeSta: file manager dark", 10000)) << ToUtf8(LogText());
    if (UnderWine()) {
        EXPECT_TRUE(PollUntil([&] { return darkShare(L"dark.ppm") > 60; }, 20000))
            << "dark: " << darkShare(L"dark.ppm") << "%";
    }
    // The whole state each time: no dark flag (256 alone) is light.
    const std::string toLight = bench.Ask(L"send 2 256", "send ");
    EXPECT_EQ(ReportField(toLight, "result"), "0") << toLight;
    if (UnderWine()) {
        EXPECT_TRUE(PollUntil([&] { return darkShare(L"back.ppm") < 5; }, 20000))
            << "dark: " << darkShare(L"back.ppm") << "%";
    }
    EXPECT_EQ(log_.CountOf(L"ShowFallbackSta: displayed fallback UI"), 1u) << "repainted, not shown again";

    // A handler with IPreviewHandlerVisuals: new colours, the same file.
    bench.Send(L"next " + visuals);
    ASSERT_TRUE(AwaitCall(L"Visuals DoPreview -> 0x00000000")) << Journal();
    bench.Ask(L"send 2 128", "send ");
    ASSERT_TRUE(AwaitCall(L"Visuals SetBackgroundColor #202020")) << Journal();
    int initialised = 0;
    for (const std::wstring& call : Calls())
        initialised += call.rfind(L"Visuals Initialize(File) path=", 0) == 0 ? 1 : 0;
    EXPECT_EQ(initialised, 1) << "restyled without the file: " << Journal();
    if (UnderWine()) {
        EXPECT_TRUE(PollUntil([&] { return darkShare(L"handler.ppm") > 60; }, 20000))
            << "dark: " << darkShare(L"handler.ppm") << "%";
    }

    // A handler without it is given its file again. The file manager, still
    // dark, says so in the next load's flags too.
    bench.Ask(L"showflags 128", "showflags ");
    bench.Send(L"next " + plain);
    ASSERT_TRUE(AwaitCall(L"Draws DoPreview -> 0x00000000")) << Journal();
    const auto drawsLoads = [&] {
        int count = 0;
        for (const std::wstring& call : Calls())
            count += call == L"Draws Initialize(File) path='" + plain + L"' mode=0x0" ? 1 : 0;
        return count;
    };
    ASSERT_EQ(drawsLoads(), 1);
    bench.Ask(L"send 2 0", "send ");
    EXPECT_TRUE(PollUntil([&] { return drawsLoads() == 2; }, 20000)) << Journal() << ToUtf8(LogText());
}

// A closed lister's host adopted by the next lister takes that lister's look
// with it: light, then dark, then light again, each time the same host.
TEST_F(QuickEndToEnd, AnAdoptedHostShowsTheNewListersLook) {
    const HostSettings keep(work_ / L"host.log", "[Speed]\r\nKeepHostSeconds=30\r\n");
    const std::wstring failing = Sample(L"adopted.fvdopreviewfail");
    Bench bench(work_ / L"report.txt");
    ASSERT_TRUE(ShowFirst(bench, failing));
    ASSERT_TRUE(log_.WaitFor(L"ShowFallbackSta: displayed fallback UI")) << ToUtf8(LogText());
    const DWORD host = HostPid(bench);
    ASSERT_NE(0u, host);
    // The share of the pane, in percent, in the dark background colour.
    const auto darkShare = [&](const wchar_t* shotName) {
        const std::vector<BenchChild> children = bench.Children();
        const BenchChild* render = FindChild(children, "FolvaneHostRender");
        Screenshot shot;
        if (render == nullptr || !TakeScreenshot(work_ / shotName, &shot)) return -1;
        const int all = CountPixels(shot, render->screen, 8, [](COLORREF) { return true; });
        return all == 0 ? -1 : CountColour(shot, render->screen, kDarkBackground) * 100 / all;
    };
    if (UnderWine()) {
        ASSERT_TRUE(PollUntil([&] { return darkShare(L"light.ppm") < 5; }, 20000)) << "a light panel first";
    }

    struct Step {
        const wchar_t* showFlags;
        bool dark;
    };
    const Step steps[] = {{L"128", true}, {L"0", false}};
    std::size_t shown = 1;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.dark ? "to dark" : "to light");
        const std::size_t parked = log_.CountOf(L"WM_HOST_PARK: parking");
        bench.Ask(L"close", "close ");
        ASSERT_EQ(log_.CountOf(L"WM_HOST_PARK: parking"), parked + 1) << ToUtf8(LogText());
        bench.Ask(std::wstring(L"showflags ") + step.showFlags, "showflags ");
        const std::string loaded = bench.Ask(L"load " + failing, "load ");
        ASSERT_EQ(ReportField(loaded, "ok"), "1") << loaded;
        ++shown;
        ASSERT_TRUE(PollUntil([&] { return log_.CountOf(L"ShowFallbackSta: displayed fallback UI") == shown; },
                              30000))
            << ToUtf8(LogText());
        EXPECT_EQ(host, HostPid(bench)) << "not the parked host";
        if (UnderWine()) {
            const wchar_t* shotName = step.dark ? L"adopted-dark.ppm" : L"adopted-light.ppm";
            EXPECT_TRUE(PollUntil([&] { return step.dark ? darkShare(shotName) > 60 : darkShare(shotName) < 5; },
                                  20000))
                << "dark: " << darkShare(shotName) << "%";
        }
    }
    EXPECT_EQ(log_.CountOf(L"WM_HOST_ADOPT: adopted by plug-in window"), 2u) << ToUtf8(LogText());
}

// A handler that takes the keyboard focus in DoPreview: the user stepping
// through files in the file list keeps typing there.
TEST_F(QuickEndToEnd, FileListKeepsTheFocusWhileAHandlerGrabsItOnEveryLoad) {
    const auto grabbing = [&](const std::wstring& name) {
        const std::wstring path = work_ / name;
        WriteFileBytes(path, "grab-focus\r\n" + ToUtf8(name) + "\r\n");
        return path;
    };
    const std::wstring files[] = {grabbing(L"grab one.fvq"), grabbing(L"grab two.fvq2"), grabbing(L"grab three.fvq")};
    Bench bench(work_ / L"report.txt");
    ASSERT_TRUE(bench.started());
    bench.Send(L"window 0 0 1024 768");
    bench.Ask(L"front", "front ");
    const std::string listed = bench.Ask(L"listfocus", "listfocus ");
    ASSERT_EQ(ReportField(listed, "hwnd"), ReportField(listed, "focus")) << listed;

    for (std::size_t i = 0; i < std::size(files); ++i) {
        SCOPED_TRACE(ToUtf8(files[i]));
        const std::size_t grabs = bench.Count("whofocus ");
        bench.Send((i == 0 ? L"load " : L"next ") + files[i]);
        ASSERT_TRUE(PollUntil(
            [&] {
                int grabbed = 0;
                for (const std::wstring& call : Calls())
                    grabbed += call.find(L" DoPreview SetFocus ") != std::wstring::npos ? 1 : 0;
                return grabbed == static_cast<int>(i) + 1;
            },
            20000))
            << Journal();
        // The handler had it for a moment (its journal says so); the load ends with it back in the list.
        const auto listHasIt = [&] { return ReportField(bench.Ask(L"whofocus", "whofocus "), "list") == "1"; };
        EXPECT_TRUE(PollUntil(listHasIt, 10000)) << Journal() << ToUtf8(LogText());
        EXPECT_GT(bench.Count("whofocus "), grabs);
    }
    EXPECT_NE(LogText().find(L"RestoreFocusAfterLoadSta: the load moved the focus"), std::wstring::npos)
        << ToUtf8(LogText());
}

// A handler keeps the stream it was given for as long as it shows the file:
// the file manager can still rename and delete the file, and the preview
// stays.
TEST_F(QuickEndToEnd, AFileShownThroughAStreamCanBeRenamedAndDeleted) {
    const std::wstring file = Sample(L"held.fvstream");
    const std::wstring renamed = work_ / L"renamed.fvstream";
    Bench bench(work_ / L"report.txt");
    ASSERT_TRUE(ShowFirst(bench, file));
    ASSERT_TRUE(AwaitCall(L"StreamOnly DoPreview -> 0x00000000")) << Journal();
    ASSERT_GE(IndexOf(Calls(), L"StreamOnly Initialize(Stream) read=" + std::to_wstring(ReadFileBytes(file).size())), 0)
        << Journal();

    EXPECT_TRUE(::MoveFileW(file.c_str(), renamed.c_str())) << "err=" << ::GetLastError();
    EXPECT_TRUE(::DeleteFileW(renamed.c_str())) << "err=" << ::GetLastError();

    const std::vector<BenchChild> children = bench.Children();
    const BenchChild* handler = FindChild(children, "FolvaneRigPreview");
    ASSERT_NE(handler, nullptr) << "the preview stays";
    EXPECT_TRUE(handler->visible);
    EXPECT_LT(IndexOf(Calls(), L"StreamOnly Unload"), 0) << Journal();
    // Deleted while open, the file goes once the handler lets its stream go.
    bench.Ask(L"close", "close ");
    EXPECT_TRUE(PollUntil([&] { return !FileExists(renamed); }, 10000));
}
