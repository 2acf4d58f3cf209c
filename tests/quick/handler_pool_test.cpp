// The bookkeeping of the preview handlers a host keeps loaded: which idle one
// serves a class, which goes first when there are too many, and what goes
// when an extension moves to another class.
#include "host/quick/handler_pool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace folvane;

namespace {

using Pool = HandlerPool<int>;

Pool::Entry EntryOf(const wchar_t* classKey, int handler, std::set<std::wstring> extensions = {}) {
    return {classKey, handler, std::move(extensions)};
}

std::vector<int> HandlersOf(const std::vector<Pool::Entry>& entries) {
    std::vector<int> handlers;
    for (const Pool::Entry& e : entries) handlers.push_back(e.handler);
    return handlers;
}

TEST(HandlerPool, TakesTheIdleHandlerOfItsClassOnlyOnce) {
    Pool pool;
    pool.Keep(EntryOf(L"{A}", 1));
    pool.Keep(EntryOf(L"{B}", 2));
    EXPECT_FALSE(pool.Take(L"{C}"));
    const auto taken = pool.Take(L"{A}");
    ASSERT_TRUE(taken);
    EXPECT_EQ(1, taken->handler);
    EXPECT_FALSE(pool.Take(L"{A}"));
    EXPECT_EQ((std::vector<std::wstring>{L"{B}"}), pool.Classes());
}

// The sequences a user makes stepping through files, and the entries that
// must be evicted (oldest first) when the pool is trimmed after each step.
struct EvictionCase {
    const char* name;
    std::vector<const wchar_t*> keptInOrder;  // each kept after the one before
    const wchar_t* takenBack;                 // taken again before the trim; null: none
    std::size_t capacity;
    std::vector<int> evicted;        // handlers, least recently used first
    std::vector<std::wstring> left;  // most recently used first
};

class HandlerPoolEviction : public ::testing::TestWithParam<EvictionCase> {};

TEST_P(HandlerPoolEviction, LeastRecentlyUsedGoesFirst) {
    const EvictionCase& c = GetParam();
    Pool pool;
    int handler = 0;
    for (const wchar_t* classKey : c.keptInOrder) pool.Keep(EntryOf(classKey, ++handler));
    if (c.takenBack) {
        auto back = pool.Take(c.takenBack);
        ASSERT_TRUE(back);
        pool.Keep(std::move(*back));  // used again: the most recent now
    }
    EXPECT_EQ(c.evicted, HandlersOf(pool.TrimTo(c.capacity)));
    EXPECT_EQ(c.left, pool.Classes());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, HandlerPoolEviction,
    ::testing::Values(
        EvictionCase{"WithinCapacity", {L"{A}", L"{B}"}, nullptr, 2, {}, {L"{B}", L"{A}"}},
        EvictionCase{"OldestGoes", {L"{A}", L"{B}", L"{C}"}, nullptr, 2, {1}, {L"{C}", L"{B}"}},
        EvictionCase{"UsedAgainStays", {L"{A}", L"{B}", L"{C}"}, L"{A}", 2, {2}, {L"{A}", L"{C}"}},
        EvictionCase{"SeveralOldestFirst", {L"{A}", L"{B}", L"{C}", L"{D}"}, nullptr, 1, {1, 2, 3}, {L"{D}"}},
        EvictionCase{"NoneKept", {L"{A}", L"{B}"}, nullptr, 0, {1, 2}, {}}),
    [](const ::testing::TestParamInfo<EvictionCase>& info) { return std::string(info.param.name); });

TEST(HandlerPool, AnExtensionThatMovedToAnotherClassTakesItsOldHandlersAway) {
    Pool pool;
    pool.Keep(EntryOf(L"{A}", 1, {L".one", L".two"}));
    pool.Keep(EntryOf(L"{B}", 2, {L".three"}));
    // Still the same class: nothing goes.
    EXPECT_TRUE(pool.TakeStale(L".one", L"{A}").empty());
    // An extension no kept handler showed: nothing goes.
    EXPECT_TRUE(pool.TakeStale(L".four", L"{C}").empty());
    EXPECT_EQ((std::vector<int>{1}), HandlersOf(pool.TakeStale(L".two", L"{C}")));
    EXPECT_EQ((std::vector<std::wstring>{L"{B}"}), pool.Classes());
}

TEST(HandlerPool, TakeAllEmptiesThePool) {
    Pool pool;
    pool.Keep(EntryOf(L"{A}", 1));
    pool.Keep(EntryOf(L"{B}", 2));
    EXPECT_EQ((std::vector<int>{2, 1}), HandlersOf(pool.TakeAll()));
    EXPECT_EQ(0u, pool.size());
}

TEST(ReuseRefusals, AClassIsRefusedOnceAndStaysRefused) {
    ReuseRefusals refusals;
    EXPECT_FALSE(refusals.IsRefused(L"{A}"));
    EXPECT_TRUE(refusals.Refuse(L"{A}"));
    EXPECT_FALSE(refusals.Refuse(L"{A}")) << "said once";
    EXPECT_TRUE(refusals.IsRefused(L"{A}"));
    EXPECT_FALSE(refusals.IsRefused(L"{B}"));
}

}  // namespace
