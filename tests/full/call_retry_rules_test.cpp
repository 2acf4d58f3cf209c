// When a call Office turned away is tried again, and when it is given up.
#include <gtest/gtest.h>

#include <cstdint>

#include "host/full/call_retry_rules.h"

using namespace folvane;

TEST(RetryDelayMs, GrowsWithTheTimeSpentAndEndsAtTheLimit) {
    struct Case {
        std::uint32_t elapsedMs;
        std::int32_t limitMs;
        std::int32_t delayMs;
    } cases[] = {
        {0, 30000, 100},       // at once turned away: the shortest wait
        {150, 30000, 100},     //
        {400, 30000, 200},     // half the time spent so far
        {999, 30000, 499},     //
        {5000, 30000, 500},    // never longer than the longest wait
        {29700, 30000, 300},   // only what is left of the limit
        {29901, 30000, -1},    // less than the shortest wait is left: given up
        {30000, 30000, -1},    // at the limit
        {4000000000u, 30000, -1},  // a tick count far past any limit
        {1000, 1, -1},         // a limit shorter than one wait
        {0, 0, 100},           // no limit: tries for as long as Office turns away
        {4000000000u, 0, 500},
        {4000000000u, -5, 500},  // a negative limit is no limit, as 0
        {0, 2147483647, 100},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RetryDelayMs(c.elapsedMs, c.limitMs), c.delayMs)
            << "elapsed " << c.elapsedMs << " ms, limit " << c.limitMs << " ms";
}
