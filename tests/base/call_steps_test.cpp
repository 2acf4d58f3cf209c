#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "host/base/call_thread.h"
#include "host/base/settings.h"

using namespace folvane;

namespace {

struct StepsCase {
    const char* name;
    std::vector<DWORD> stepMs;  // how long each call of the task takes
    DWORD limitMs;
    CallEnd end;
    std::size_t made;  // calls that started
};

class CallStepsTest : public ::testing::TestWithParam<StepsCase> {};

// One task making its calls in a row, as the host shows a file: the limit
// applies to each call from its own start, never to their sum, and once the
// wait has given the task up no further call starts.
TEST_P(CallStepsTest, EachCallHasTheWholeLimitAndNoCallFollowsAGiveUp) {
    const StepsCase& c = GetParam();
    Config() = HostConfig{};
    const std::shared_ptr<CallThread> thread = CallThread::Start();
    ASSERT_TRUE(thread);
    const auto steps = std::make_shared<CallSteps>(L"first");
    const auto made = std::make_shared<std::atomic<std::size_t>>(0);
    const auto finished = std::make_shared<std::atomic<bool>>(false);
    const std::vector<DWORD> stepMs = c.stepMs;
    const CallEnd end = thread->RunSteps(
        [steps, made, finished, stepMs] {
            for (const DWORD ms : stepMs) {
                if (!steps->Begin(L"a call")) break;
                ++*made;
                ::Sleep(ms);
            }
            *finished = true;
        },
        c.limitMs, false, steps);
    EXPECT_EQ(c.end, end);
    // A given-up task runs on until its call returns; what it does then counts.
    for (int i = 0; i < 200 && !*finished; ++i) ::Sleep(50);
    EXPECT_TRUE(*finished);
    EXPECT_EQ(c.made, made->load());
    if (end == CallEnd::TimedOut) {
        EXPECT_STREQ(L"a call", steps->Current());
        EXPECT_FALSE(steps->Begin(L"later")) << "a given-up task starts nothing";
    }
    thread->Stop({});
}

INSTANTIATE_TEST_SUITE_P(
    Steps, CallStepsTest,
    ::testing::Values(
        // Three calls of 400 ms each: 1200 ms in all, each well within 1000 ms.
        StepsCase{"WithinTheLimitEach", {400, 400, 400}, 1000, CallEnd::Returned, 3},
        // The second call overruns: the third never starts.
        StepsCase{"SecondOverruns", {100, 2500, 100}, 1000, CallEnd::TimedOut, 2},
        // No limit: everything is waited for.
        StepsCase{"NoLimit", {300, 300}, 0, CallEnd::Returned, 2}),
    [](const ::testing::TestParamInfo<StepsCase>& info) { return std::string(info.param.name); });

// A task without steps is limited as a whole, as before.
TEST(CallThreadTest, ATaskWithoutStepsIsLimitedAsAWhole) {
    Config() = HostConfig{};
    const std::shared_ptr<CallThread> thread = CallThread::Start();
    ASSERT_TRUE(thread);
    EXPECT_EQ(CallEnd::TimedOut, thread->Run([] { ::Sleep(1500); }, 1000, false));
}

}  // namespace
