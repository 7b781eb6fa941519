// Work side by side: the processors counted are the ones this process may run on, every part of
// a piece of work is done once, and work beside the caller hands its result over.

#include "threads/threads.hpp"

#include <sched.h>

#include <atomic>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(ProcessorsAtHand, AreThoseTheProcessMayRunOnNotAllTheMachineHas) {
    cpu_set_t before;
    ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
    if (CPU_COUNT(&before) < 2) {
        GTEST_SKIP() << "one processor at hand: nothing to take away";
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int processor = 0; processor < CPU_SETSIZE; ++processor) {
        if (CPU_ISSET(processor, &before)) {
            CPU_SET(processor, &one);
            break;
        }
    }
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned counted = threads::processors_at_hand();
    ASSERT_EQ(::sched_setaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(counted, 1u);
    EXPECT_EQ(threads::processors_at_hand(), static_cast<unsigned>(CPU_COUNT(&before)));
}

TEST(SideBySide, DoesEveryPartOnceAndReturnsWhenAllAreDone) {
    constexpr unsigned parts = 7;
    std::vector<std::atomic<int>> done(parts);
    threads::side_by_side(parts, [&](unsigned part) { done[part].fetch_add(1); });
    for (unsigned part = 0; part < parts; ++part) {
        EXPECT_EQ(done[part].load(), 1) << "part " << part;
    }
}

TEST(Beside, HandsTheWorksResultOver) {
    std::future<int> result = threads::beside([] { return 42; });
    EXPECT_EQ(result.get(), 42);
}

}  // namespace
