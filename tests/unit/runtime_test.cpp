#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <future>
#include <stdexcept>

#include "host/event_loop.hpp"
#include "host/runtime.hpp"

namespace tw::host {
namespace {

using namespace std::chrono_literals;

template <class T>
Task await_step(Runtime& rt, StepHandle<T> step, std::promise<Result<T>>& out) {
    out.set_value(co_await step);
    (void)rt;
}

template <class F>
auto run_step(Runtime& rt, F fn) {
    using T = std::invoke_result_t<F>;
    std::promise<Result<T>> out;
    auto f = out.get_future();
    rt.spawn(await_step<T>(rt, rt.spawn_blocking(std::move(fn)), out));
    return f.get();
}

TEST(Runtime, ATaskAwaitsItsBlockingStepsValue) {
    Runtime rt(2);
    auto r = run_step(rt, [] { return 41 + 1; });
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 42);
    auto v = run_step(rt, [] {});
    EXPECT_TRUE(v);
}

TEST(Runtime, AStepThatThrowsReportsItsNumberAndMessage) {
    Runtime rt(2);
    auto step = rt.spawn_blocking([]() -> int { throw std::runtime_error("no \"keyboard\"\n"); });
    auto r = step.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "task " + std::to_string(step.id()) + " panicked with message \"no \\\"keyboard\\\"\\n\"");

    auto bare = rt.spawn_blocking([] { throw 7; });
    auto b = bare.join();
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error(), "task " + std::to_string(bare.id()) + " panicked");

    // The runtime goes on after a failed step.
    EXPECT_EQ(*run_step(rt, [] { return 1; }), 1);
}

TEST(Runtime, StepsStillQueuedAtShutdownAreCancelled) {
    std::optional<StepHandle<int>> queued;
    std::promise<void> release;
    std::thread releaser;
    {
        Runtime rt(1, 1);
        auto gate = release.get_future().share();
        auto busy = rt.spawn_blocking([gate] {
            gate.wait();
            return 0;
        });
        queued.emplace(rt.spawn_blocking([] { return 1; }));
        // The busy step ends only once the shutdown has cancelled the queued one.
        releaser = std::thread([&] {
            while (!queued->await_ready()) std::this_thread::sleep_for(1ms);
            release.set_value();
        });
    }
    releaser.join();
    auto r = queued->join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "task " + std::to_string(queued->id()) + " was cancelled");
}

Task sleeper(Runtime& rt, std::promise<std::chrono::steady_clock::duration>& out) {
    auto t0 = std::chrono::steady_clock::now();
    co_await rt.sleep_for(30ms);
    out.set_value(std::chrono::steady_clock::now() - t0);
}

TEST(Runtime, TimersResumeTasksWithoutHoldingAWorker) {
    Runtime rt(1);
    std::promise<std::chrono::steady_clock::duration> slept;
    auto f = slept.get_future();
    rt.spawn(sleeper(rt, slept));
    // The only worker is free while the sleeper waits.
    EXPECT_EQ(*run_step(rt, [] { return 5; }), 5);
    EXPECT_GE(f.get(), 30ms);
}

TEST(Runtime, TaskNumbersAreDistinct) {
    Runtime rt(1);
    auto a = rt.spawn_blocking([] {});
    auto b = rt.spawn_blocking([] {});
    EXPECT_NE(a.id(), b.id());
    (void)a.join();
    (void)b.join();
}

TEST(EventLoop, RunsPostedWorkInOrderOnItsThreadAndRefusesWorkAfterStop) {
    EventLoop loop;
    std::vector<int> seen;
    std::thread::id loop_thread;
    ASSERT_TRUE(loop.post([&] { seen.push_back(1); }));
    ASSERT_TRUE(loop.post([&] {
        seen.push_back(2);
        loop_thread = std::this_thread::get_id();
        EXPECT_TRUE(loop.is_loop_thread());
        loop.stop(7);
    }));
    ASSERT_TRUE(loop.post([&] { seen.push_back(3); }));
    EXPECT_EQ(loop.run(), 7);
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    EXPECT_EQ(loop_thread, std::this_thread::get_id());
    auto late = loop.post([] {});
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "event loop has ended");
}

// A web view's I/O context adopted by the loop: its handlers and the posted work share the loop thread, in the
// order they became ready, work posted before the adoption is kept, and stop() ends both.
TEST(EventLoop, RunsAnAdoptedIoContextsHandlersOnItsThreadBetweenPostedWork) {
    EventLoop loop;
    std::vector<std::string> seen;
    ASSERT_TRUE(loop.post([&] { seen.push_back("posted before"); }));
    auto io = std::make_shared<boost::asio::io_context>(1);
    loop.adopt(io);
    std::thread::id loop_thread;
    boost::asio::steady_timer timer(*io, std::chrono::milliseconds(20));
    boost::asio::post(*io, [&] {
        seen.push_back("handler");
        loop_thread = std::this_thread::get_id();
        EXPECT_TRUE(loop.is_loop_thread());
        ASSERT_TRUE(loop.post([&] { seen.push_back("posted by the handler"); }));
    });
    timer.async_wait([&](boost::system::error_code) {
        seen.push_back("timer");
        // From another thread, as a task's answer would come.
        std::thread([&] { ASSERT_TRUE(loop.post([&] { loop.stop(3); })); }).join();
    });
    bool late_ran = false;
    EXPECT_EQ(loop.run(), 3);
    EXPECT_EQ(seen, (std::vector<std::string>{"posted before", "handler", "posted by the handler", "timer"}));
    EXPECT_EQ(loop_thread, std::this_thread::get_id());
    boost::asio::post(*io, [&] { late_ran = true; });
    EXPECT_FALSE(loop.post([] {}));
    EXPECT_FALSE(late_ran);
}

}  // namespace
}  // namespace tw::host
