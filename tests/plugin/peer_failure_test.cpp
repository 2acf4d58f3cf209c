// The plug-in when its peers fail: a host that dies at any point of the
// exchange, the DLL unloaded under a running host, and the file manager
// calling in from two threads. Whatever happens, the file manager's process
// keeps no thread, handle or host of a closed lister.
#include <gtest/gtest.h>

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "plugin/host_launcher.h"
#include "tests/plugin/plugin_rig.h"

using namespace folvane;
using namespace folvane::test;

namespace {

std::uint64_t Now() { return ::GetTickCount64(); }

std::size_t ThreadCount() {
    std::size_t count = 0;
    UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot || snapshot.get() == INVALID_HANDLE_VALUE) return 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot.get(), &entry); more; more = ::Thread32Next(snapshot.get(), &entry))
        if (entry.th32OwnerProcessID == ::GetCurrentProcessId()) ++count;
    return count;
}

DWORD HandleCount() {
    DWORD count = 0;
    ::GetProcessHandleCount(::GetCurrentProcess(), &count);
    return count;
}

// What the file manager's process holds; threads are polled down, since a
// drain thread may still be on its way out when the export returns.
struct Footprint {
    std::size_t threads = 0;
    DWORD handles = 0;
};

Footprint Settle(std::size_t threadsAtMost, DWORD limitMs = 5000) {
    const std::uint64_t deadline = Now() + limitMs;
    while (ThreadCount() > threadsAtMost && Now() < deadline) Pump(20);
    return {ThreadCount(), HandleCount()};
}

// The baseline, once threads and handles have stopped changing (a closed
// lister's drain thread and Wine's own helpers may still be on their way
// out): the same counts twice in a row, 50 ms apart, within a bound.
Footprint Measure() {
    Footprint last{ThreadCount(), HandleCount()};
    const std::uint64_t deadline = Now() + 5000;
    for (;;) {
        Pump(50);
        const Footprint now{ThreadCount(), HandleCount()};
        if ((now.threads == last.threads && now.handles == last.handles) || Now() >= deadline) return now;
        last = now;
    }
}

// The watcher keeps one handle per host it saw and opens a snapshot now and
// then; anything beyond that is a leak.
constexpr DWORD kHandleSlack = 4;

bool Received(const PluginRig& rig, const std::wstring& text) {
    for (const HostEvent& m : rig.Messages())
        if (m.text == text) return true;
    return false;
}

HANDLE NewestHost(PluginRig& rig) {
    const auto hosts = rig.Hosts();
    return hosts.empty() ? nullptr : hosts.back().process;
}

// One lister opened and closed, so that what the first use of the plug-in
// and of Wine sets up once is not counted as a leak.
void WarmUp(PluginRig& rig) {
    HWND parent = rig.NewParent();
    HWND window = rig.LoadW(parent, rig.File(L"warm-up"));
    ASSERT_NE(nullptr, window);
    AwaitMessages(rig, 1, 10000);
    rig.Close(window);
    for (const auto& host : rig.Hosts()) HostWatcher::ExitCode(host.process, 5000);
}

}  // namespace

TEST(PeerFailure, HostKilledAtAnyPointOfTheExchangeLeavesNothingBehind) {
    enum class KillAt { BetweenLoads, DuringLoad, DuringResizeBurst, DuringClose };
    struct Case {
        const char* name;
        KillAt at;
        Standin standin;
    } cases[] = {
        {"between two LOADs", KillAt::BetweenLoads, Standin::Recorder},
        {"in the middle of a LOAD", KillAt::DuringLoad, Standin::Recorder},
        {"in the middle of a RESIZE burst", KillAt::DuringResizeBurst, Standin::Recorder},
        // This host ignores CLOSE, so it is alive in the exchange until killed.
        {"in the middle of the CLOSE exchange", KillAt::DuringClose, Standin::IgnoresClose},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PluginRig rig(c.standin);
        ASSERT_TRUE(rig.loaded());
        WarmUp(rig);
        const Footprint before = Measure();

        HWND parent = rig.NewParent();
        HWND window = rig.LoadW(parent, rig.File(L"first"));
        ASSERT_NE(nullptr, window);
        AwaitMessages(rig, rig.Messages().size() + 1, 10000);
        HANDLE host = NewestHost(rig);
        ASSERT_NE(nullptr, host);

        std::thread killer;
        switch (c.at) {
            case KillAt::BetweenLoads: ::TerminateProcess(host, 5); break;
            case KillAt::DuringLoad:
                EXPECT_EQ(0, rig.NextW(parent, window, rig.File(L"second")));
                ::TerminateProcess(host, 5);
                break;
            case KillAt::DuringResizeBurst:
                for (int i = 0; i < 10; ++i) {
                    ::MoveWindow(window, 0, 0, 200 + 10 * i, 150 + 10 * i, TRUE);
                    Pump(i == 5 ? 80 : 10);  // one RESIZE goes out in the middle
                    if (i == 5) ::TerminateProcess(host, 5);
                }
                Pump(200);  // the last size change meets a dead channel
                break;
            case KillAt::DuringClose:
                killer = std::thread([&rig, host] {
                    const std::uint64_t deadline = Now() + 10000;
                    while (!Received(rig, L"CLOSE\n") && Now() < deadline) ::Sleep(5);
                    ::TerminateProcess(host, 5);
                });
                break;
        }

        if (c.at != KillAt::DuringClose) {
            ASSERT_EQ(5, HostWatcher::ExitCode(host, 5000));
            const std::uint64_t start = Now();
            EXPECT_EQ(1, rig.NextW(parent, window, rig.File(L"after")));
            EXPECT_LE(Now() - start, kWriteTimeoutMs);
            ::MoveWindow(window, 0, 0, 123, 45, TRUE);  // a resize that is dropped
            Pump(150);
        }
        const std::uint64_t start = Now();
        rig.Close(window);
        // Returned at once, not after the wait for a live host to end.
        EXPECT_LT(Now() - start, kHostExitWaitMs);
        if (killer.joinable()) JoinWithin(killer, 30000, "the thread that kills the host at CLOSE");
        EXPECT_FALSE(::IsWindow(window));
        EXPECT_EQ(5, HostWatcher::ExitCode(host, 5000));

        const Footprint after = Settle(before.threads);
        EXPECT_EQ(before.threads, after.threads) << "a thread of the plug-in outlived its lister";
        EXPECT_LE(after.handles, before.handles + kHandleSlack) << "handles before: " << before.handles;
    }
}

// A host whose reader hangs makes each command sent to it wait for the whole
// write time-out; the file manager's other listers, on any thread, go on
// meanwhile.
TEST(PeerFailure, AHostThatStopsReadingHoldsUpNoOtherLister) {
    PluginRig rig(Standin::Recorder);
    ASSERT_TRUE(rig.loaded());
    const TwoListers listers = ShowTwoFiles(rig);
    ASSERT_NE(nullptr, listers.a);
    ASSERT_NE(nullptr, listers.b);
    ASSERT_EQ(0, rig.NextW(listers.parentA, listers.a, rig.File(L"stop-reading")));
    ASSERT_TRUE(PollUntil([&] {
        for (const HostEvent& e : rig.Events())
            if (e.event == "stopped-reading") return true;
        return false;
    })) << "the stand-in never stopped reading";
    // A's pipe is filled: LOADs of long paths until one is not taken within
    // the time-out, then of short ones, and then FOCUS messages (the focus
    // moving between the two listers) until one waits for its time-out.
    for (const std::size_t length : {std::size_t{30000}, std::size_t{1}}) {
        const std::wstring path = rig.File(std::wstring(length, L'f'));
        bool full = false;
        for (int i = 0; i < 600 && !full; ++i) full = rig.NextW(listers.parentA, listers.a, path) == 1;
        ASSERT_TRUE(full) << "the pipe never filled with LOADs of " << length;
    }

    // B's LOADs are sent from another thread all the while; those started
    // while A's FOCUS was being written are timed.
    std::atomic<bool> focusing{false};
    std::atomic<bool> done{false};
    std::uint64_t slowest = 0;
    int sentDuringFocus = 0;
    int failed = 0;
    std::thread other([&] {
        for (int i = 0; !done && i < 2000; ++i) {
            const bool duringFocus = focusing;
            const std::uint64_t start = Now();
            std::wstring path = rig.File(L"b" + std::to_wstring(i));
            if (rig.nextW(listers.parentB, listers.b, path.data(), 0) != 0) ++failed;
            if (duringFocus) {
                slowest = std::max(slowest, Now() - start);
                ++sentDuringFocus;
            }
            ::Sleep(20);
        }
    });
    std::uint64_t focusTook = 0;
    for (int i = 0; i < 100 && focusTook + 100 < kWriteTimeoutMs; ++i) {
        ::SetFocus(listers.b);
        focusing = true;
        const std::uint64_t before = Now();
        ::SetFocus(listers.a);
        focusTook = Now() - before;
        focusing = false;
    }
    done = true;
    JoinWithin(other, 120000, "the thread sending LOADs to the other lister");

    EXPECT_GE(focusTook + 100, kWriteTimeoutMs) << "no FOCUS to A ever waited: its pipe was not full";
    EXPECT_GE(sentDuringFocus, 2);
    EXPECT_LT(slowest, kWriteTimeoutMs / 2) << "a LOAD to another lister waited for the stalled write";
    EXPECT_EQ(0, failed);
    rig.Close(listers.a);
    rig.Close(listers.b);
}

TEST(PeerFailure, LoadNextAndCloseOfOneWindowOnTwoThreadsAtOnce) {
    // Either thread may be the one that closes; the window belongs to this one.
    for (const bool closeOnOtherThread : {false, true}) {
        SCOPED_TRACE(closeOnOtherThread ? "closed on the other thread" : "closed on the window's thread");
        PluginRig rig(Standin::Recorder);
        ASSERT_TRUE(rig.loaded());
        WarmUp(rig);
        const Footprint before = Measure();
        for (int round = 0; round < 8; ++round) {
            SCOPED_TRACE(round);
            HWND parent = rig.NewParent();
            HWND window = rig.LoadW(parent, rig.File(L"both"));
            ASSERT_NE(nullptr, window);
            AwaitMessages(rig, rig.Messages().size() + 1, 10000);

            std::atomic<bool> go{false};
            std::atomic<int> unexpected{0};
            const std::wstring path = rig.File(L"racing");
            auto loadNext = [&] {
                while (!go) std::this_thread::yield();
                for (int i = 0; i < 20; ++i) {
                    std::wstring copy = path;
                    const int result = rig.nextW(parent, window, copy.data(), 0);
                    if (result != 0 && result != 1) ++unexpected;
                }
            };
            auto close = [&] {
                while (!go) std::this_thread::yield();
                std::this_thread::sleep_for(std::chrono::milliseconds(round));
                rig.close(window);
            };
            std::thread other(closeOnOtherThread ? std::function<void()>(close) : std::function<void()>(loadNext));
            go = true;
            if (closeOnOtherThread)
                loadNext();
            else
                close();
            JoinWithin(other, 120000,
                       closeOnOtherThread ? "ListCloseWindow on the other thread" : "ListLoadNextW on the other thread");
            EXPECT_EQ(0, unexpected.load());
            std::wstring copy = path;
            EXPECT_EQ(1, rig.nextW(parent, window, copy.data(), 0)) << "the closed lister still takes LOADs";
            // A window of this thread cannot be destroyed from another one;
            // the file manager destroys it with its parent.
            if (::IsWindow(window)) ::DestroyWindow(window);
            EXPECT_EQ(0, HostWatcher::ExitCode(NewestHost(rig), 5000));
        }
        const Footprint after = Settle(before.threads);
        EXPECT_EQ(before.threads, after.threads);
        EXPECT_LE(after.handles, before.handles + 8 + kHandleSlack) << "handles before: " << before.handles;
    }
}

TEST(PeerFailure, UnloadedWhileAHostIsBusyLeavesNoHostAndNoCallIntoItsCode) {
    enum class Busy { FirstLoad, NextLoad, Resize };
    struct Case {
        const char* name;
        Busy busy;
    } cases[] = {{"first LOAD", Busy::FirstLoad}, {"second LOAD", Busy::NextLoad}, {"RESIZE", Busy::Resize}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PluginRig rig(Standin::Recorder);
        ASSERT_TRUE(rig.loaded());
        WarmUp(rig);
        const Footprint before = Measure();
        const TwoListers listers = ShowTwoFiles(rig);
        ASSERT_NE(nullptr, listers.a);
        ASSERT_NE(nullptr, listers.b);
        if (c.busy == Busy::NextLoad) {
            EXPECT_EQ(0, rig.NextW(listers.parentA, listers.a, rig.File(L"a2")));
        }
        if (c.busy == Busy::Resize) ::MoveWindow(listers.b, 0, 0, 77, 66, TRUE);  // the timer is still pending
        rig.Unload();

        // Both listers' hosts ran while their LoadW waited for them to connect.
        const auto hosts = rig.Hosts();
        ASSERT_GE(hosts.size(), 2u);
        for (const auto& host : hosts) EXPECT_NE(-1, HostWatcher::ExitCode(host.process, 0)) << host.pid;
        // Messages, timers and the windows' end reach no unloaded code.
        PokeAndDestroy(listers, 300);
        EXPECT_FALSE(::IsWindow(listers.a));
        EXPECT_FALSE(::IsWindow(listers.b));
        const Footprint after = Settle(before.threads);
        EXPECT_EQ(before.threads, after.threads) << "a thread of the unloaded plug-in is still running";
    }
}

// A host that has just connected is still putting its window into the pane,
// which waits for the file manager's thread. Unloading the plug-in at once
// (no message loop ran since the load) runs under the loader lock, where that
// thread must not be lent to the host's teardown: the host is ended, not sent
// CLOSE, and is gone by the time the unload returns.
TEST(PeerFailure, UnloadedRightAfterALoadEndsTheHostAtOnce) {
    PluginRig rig(Standin::Recorder);
    ASSERT_TRUE(rig.loaded());
    WarmUp(rig);
    const std::size_t hostsBefore = rig.Hosts().size();
    HWND window = rig.LoadW(rig.NewParent(), rig.File(L"unloaded at once"));
    ASSERT_NE(nullptr, window);
    rig.Unload();

    const auto hosts = rig.Hosts();
    ASSERT_EQ(hostsBefore + 1, hosts.size());
    EXPECT_EQ(kForcedExitCode, HostWatcher::ExitCode(hosts.back().process, 0))
        << "the host was left running or let end by itself";
    for (const HostEvent& m : rig.Messages()) {
        if (m.pid == hosts.back().pid) {
            EXPECT_NE(L"CLOSE\n", m.text);
        }
    }
}

// The lister's reply drain has not started yet when the plug-in is unloaded:
// a new thread first waits for the loader lock, which the unloading thread
// holds (here it is held from before the load, so the drain cannot get past
// that wait). Ending that thread where it waits must leave the process, and
// no thread of the plug-in, behind. Under emulated x86 this is what a signal
// frame that does not unwind turns into the end of the whole process.
TEST(PeerFailure, UnloadedBeforeTheReplyDrainStartedEndsItWhereItWaits) {
    using LockLoaderFn = LONG(NTAPI*)(ULONG, ULONG*, ULONG_PTR*);
    using UnlockLoaderFn = LONG(NTAPI*)(ULONG, ULONG_PTR);
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    const auto lockLoader = reinterpret_cast<LockLoaderFn>(::GetProcAddress(ntdll, "LdrLockLoaderLock"));
    const auto unlockLoader = reinterpret_cast<UnlockLoaderFn>(::GetProcAddress(ntdll, "LdrUnlockLoaderLock"));
    ASSERT_NE(nullptr, lockLoader);
    ASSERT_NE(nullptr, unlockLoader);
    PluginRig rig(Standin::Recorder);
    ASSERT_TRUE(rig.loaded());
    WarmUp(rig);
    const Footprint before = Measure();
    const std::size_t hostsBefore = rig.Hosts().size();

    // Nothing between the lock and the unlock may return early.
    ULONG_PTR cookie = 0;
    ASSERT_EQ(0, lockLoader(0, nullptr, &cookie));
    HWND window = rig.LoadW(rig.NewParent(), rig.File(L"drain not started"));
    rig.Unload();
    unlockLoader(0, cookie);

    ASSERT_NE(nullptr, window);
    const auto hosts = rig.Hosts();
    ASSERT_EQ(hostsBefore + 1, hosts.size());
    EXPECT_NE(-1, HostWatcher::ExitCode(hosts.back().process, 0)) << "the host outlived the plug-in";
    const Footprint after = Settle(before.threads);
    EXPECT_EQ(before.threads, after.threads) << "the drain thread outlived the plug-in";
}

TEST(PeerFailure, FiftyListersOnTwoThreadsInRandomOrder) {
    PluginRig rig(Standin::Recorder);
    ASSERT_TRUE(rig.loaded());
    WarmUp(rig);
    const Footprint before = Measure();
    const std::size_t hostsBefore = rig.Hosts().size();

    // Each thread plays the file manager's window thread for its own listers.
    std::atomic<int> opened{0};
    std::atomic<int> failures{0};
    auto listerThread = [&](unsigned seed, int count) {
        std::mt19937 random(seed);
        struct Lister {
            HWND parent;
            HWND window;
        };
        std::vector<Lister> open;
        int started = 0;
        while (started < count || !open.empty()) {
            const unsigned action = random() % 3;
            if (started < count && (open.empty() || action == 0)) {
                HWND parent = ::CreateWindowExW(0, L"STATIC", L"lister", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr,
                                                nullptr, nullptr, nullptr);
                std::wstring path = rig.File(L"lister" + std::to_wstring(seed) + L"_" + std::to_wstring(started));
                HWND window = rig.loadW(parent, path.data(), 0);
                ++started;
                if (window == nullptr) {
                    ++failures;
                    ::DestroyWindow(parent);
                    continue;
                }
                ++opened;
                open.push_back({parent, window});
            } else if (action == 1) {
                Lister& lister = open[random() % open.size()];
                std::wstring path = rig.File(L"next" + std::to_wstring(random() % 100));
                if (rig.nextW(lister.parent, lister.window, path.data(), 0) != 0) ++failures;
            } else {
                const std::size_t at = random() % open.size();
                rig.close(open[at].window);
                // No record of the closed lister is left to take a LOAD.
                std::wstring path = rig.File(L"late");
                if (rig.nextW(open[at].parent, open[at].window, path.data(), 0) != 1) ++failures;
                ::DestroyWindow(open[at].parent);
                open.erase(open.begin() + static_cast<std::ptrdiff_t>(at));
            }
            Pump(random() % 20);
        }
    };
    std::thread second(listerThread, 2u, 25);
    listerThread(1u, 25);
    JoinWithin(second, 240000, "the second thread's listers");
    EXPECT_EQ(50, opened.load());
    EXPECT_EQ(0, failures.load());

    const auto hosts = rig.Hosts();
    EXPECT_EQ(hostsBefore + 50, hosts.size());
    // Every host ends. Whether it ended by itself or at the close limit is the
    // single-lister tests' business: fifty emulated x86 hosts on two busy cores
    // can miss the limit, and ending them then is the designed path.
    int endedAtTheLimit = 0;
    for (const auto& host : hosts) {
        const int code = HostWatcher::ExitCode(host.process, 5000);
        EXPECT_NE(-1, code) << "host " << host.pid << " outlived its lister";
        if (code == static_cast<int>(kForcedExitCode)) ++endedAtTheLimit;
    }
    if (endedAtTheLimit > 0) std::printf("%d of %zu hosts were ended at the close limit\n", endedAtTheLimit, hosts.size());
    const Footprint after = Settle(before.threads);
    EXPECT_EQ(before.threads, after.threads);
    EXPECT_LE(after.handles, before.handles + 50 + kHandleSlack) << "handles before: " << before.handles;
}
