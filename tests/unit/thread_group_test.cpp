// The owned threads: a stop wakes what waits and joins it, a delayed job runs at its time, at once on a stop,
// or never once cancelled, and a group that goes joins what it started.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include "base/thread_group.hpp"
#include "support/eventually.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ThreadGroup, AStopWakesAWaitingThreadAndJoinsIt) {
    ThreadGroup group("test threads");
    std::atomic<bool> woke_by_stop{false};
    std::atomic<int> steps{0};
    ASSERT_TRUE(group.spawn([&](const StopSignal& stop) {
        while (!stop.stop_requested()) ++steps;
    }));
    ASSERT_TRUE(group.spawn([&](const StopSignal& stop) { woke_by_stop = stop.wait_for(1h); }));
    ASSERT_TRUE(testing::eventually([&] { return steps.load() > 0; }));
    EXPECT_EQ(group.running(), 2u);
    group.stop();  // an hour's wait ends at once: the test would not end otherwise
    EXPECT_TRUE(woke_by_stop);
    EXPECT_EQ(group.running(), 0u);
    // A stopping group starts nothing more.
    bool ran = false;
    auto refused = group.spawn([&](const StopSignal&) { ran = true; });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the test threads are stopping");
    EXPECT_FALSE(ran);
}

TEST(ThreadGroup, AWaitThatRunsOutSaysNoStopCame) {
    ThreadGroup group;
    std::promise<bool> stopped;
    auto answer = stopped.get_future();
    ASSERT_TRUE(group.spawn([&](const StopSignal& stop) { stopped.set_value(stop.wait_for(1ms)); }));
    EXPECT_FALSE(answer.get());
    // An ended thread is joined by the next start, and counts no longer.
    ASSERT_TRUE(testing::eventually([&] { return group.running() == 0; }));
    ASSERT_TRUE(group.spawn([](const StopSignal&) {}));
}

TEST(ThreadGroup, ADelayedJobRunsAtItsTimeOnAStopOrNotAtAllOnceCancelled) {
    struct Case {
        const char* name;
        Clock::duration delay;
        bool cancel, stop;
        bool runs_before_stop, runs;
    } cases[] = {
        {"its time comes", 1ms, false, false, true, true},
        {"a stop comes first", 1h, false, true, false, true},
        {"cancelled, then stopped", 1h, true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> runs{0};
        {
            ThreadGroup group;
            DelayedJob job = group.run_at(Clock::now() + c.delay, [&] { ++runs; });
            if (c.cancel) {
                EXPECT_TRUE(job.cancel());
            }
            if (c.runs_before_stop) {
                ASSERT_TRUE(testing::eventually([&] { return runs.load() == 1; }));
                EXPECT_FALSE(job.cancel());  // too late: it ran
            }
            EXPECT_EQ(runs.load(), c.runs_before_stop ? 1 : 0);
            if (c.stop) group.stop();
            // A cancelled job's thread ends with the cancel, not at its hour.
            if (c.cancel) {
                EXPECT_TRUE(testing::eventually([&] { return group.running() == 0; }));
            }
        }
        EXPECT_EQ(runs.load(), c.runs ? 1 : 0);
    }
}

TEST(ThreadGroup, AJobGivenWhileStoppingRunsBeforeTheCallReturns) {
    ThreadGroup group;
    group.stop();
    int runs = 0;
    DelayedJob job = group.run_at(Clock::now() + 1h, [&] { ++runs; });
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(job.cancel());
}

TEST(ThreadGroup, AGroupLetGoOfByItsOwnThreadEndsWithoutWaitingForIt) {
    // The thread holds the group's last owner: the group goes on that thread, which cannot join itself.
    auto group = std::make_shared<ThreadGroup>();
    std::promise<void> gone;
    auto done = gone.get_future();
    std::promise<void> go;
    auto held = std::make_shared<std::shared_future<void>>(go.get_future().share());
    ASSERT_TRUE(group->spawn([owner = group, held, &gone](const StopSignal&) mutable {
        held->wait();
        owner.reset();
        gone.set_value();
    }));
    group.reset();
    go.set_value();
    EXPECT_EQ(done.wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace tw
