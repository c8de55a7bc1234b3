// The application's owner of what runs on (its parts ended once, the last adopted first, by `stop_all` or at
// the latest by its destructor) and the quit signals handed from their handler to a thread through a pipe.
#include "app/owner.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/quit_signals.hpp"
#include "dictate/paste.hpp"
#include "meeting/detector.hpp"
#include "support/eventually.hpp"
#include "support/test_app.hpp"

namespace tw::app {
namespace {

TEST(Owner, EndsItsPartsOnceTheLastAdoptedFirst) {
    std::vector<std::string> ended;
    Owner owner;
    owner.adopt("recordings", [&] { ended.push_back("recordings"); });
    owner.adopt("tray status", [&] { ended.push_back("tray status"); });
    owner.adopt("quit signals", [&] { ended.push_back("quit signals"); });
    EXPECT_EQ(owner.parts(), (std::vector<std::string>{"recordings", "tray status", "quit signals"}));
    owner.stop_all();
    EXPECT_EQ(ended, (std::vector<std::string>{"quit signals", "tray status", "recordings"}));
    EXPECT_TRUE(owner.parts().empty());
    owner.stop_all();
    EXPECT_EQ(ended.size(), 3u);
    // A part adopted once the parts were ended is ended at once.
    owner.adopt("late", [&] { ended.push_back("late"); });
    EXPECT_EQ(ended.back(), "late");
    EXPECT_TRUE(owner.parts().empty());
}

// The application's own parts, in the order they are ended: what could still lean on a recording (the tray
// status, the meeting detector that starts captures) before the recordings, the recordings before the speech
// model; and each part's threads have ended once it is.
TEST(Owner, TheApplicationEndsWhatRunsOnInItsOrder) {
    testing::TestApp app;
    auto& owner = app.handle().state<Owner>();
    EXPECT_EQ(owner.parts(), (std::vector<std::string>{"speech model", "recordings", "clipboard returns",
                                                        "meeting detector", "cloud dictation stream",
                                                        "tray status"}));
    auto& detector = app.handle().state<meeting::MeetingDetector>();
    ASSERT_TRUE(detector.start(app.handle()));
    ASSERT_TRUE(testing::eventually([&] { return detector.pollers() == 1; }));
    std::atomic<bool> given_back{false};
    (void)app.handle().state<dictate::ClipboardReturns>().jobs.run_at(
        std::chrono::steady_clock::now() + std::chrono::hours(1), [&] { given_back = true; });

    owner.stop_all();  // a poller's 3-second sleep and the hour's wait both end at once
    EXPECT_TRUE(given_back);
    EXPECT_EQ(detector.pollers(), 0u);
    EXPECT_FALSE(detector.running());
    EXPECT_EQ(app.call("get_meeting_detection_status"), (testing::Answer{true, "false"}));
    EXPECT_TRUE(owner.parts().empty());
}

TEST(Owner, ItsDestructorEndsWhatNobodyEnded) {
    std::vector<std::string> ended;
    {
        Owner owner;
        owner.adopt("a", [&] { ended.push_back("a"); });
        owner.adopt("b", [&] { ended.push_back("b"); });
    }
    EXPECT_EQ(ended, (std::vector<std::string>{"b", "a"}));
}

TEST(Owner, ASecondStopWaitsForTheFirst) {
    Owner owner;
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, release = false, done = false;
    owner.adopt("slow", [&] {
        std::unique_lock lk(m);
        entered = true;
        cv.notify_all();
        cv.wait(lk, [&] { return release; });
        done = true;
    });
    std::thread first([&] { owner.stop_all(); });
    {
        std::unique_lock lk(m);
        cv.wait(lk, [&] { return entered; });
    }
    bool second_returned = false;
    std::thread second([&] {
        owner.stop_all();
        std::lock_guard lk(m);
        second_returned = true;
        EXPECT_TRUE(done);
    });
    {
        std::lock_guard lk(m);
        release = true;
    }
    cv.notify_all();
    first.join();
    second.join();
    EXPECT_TRUE(second_returned);
}

TEST(Owner, AQuitIsRemembered) {
    Owner owner;
    EXPECT_FALSE(owner.quit_requested());
    owner.request_quit();
    EXPECT_TRUE(owner.quit_requested());
}

// What the watch's thread was handed.
struct Received {
    std::mutex m;
    std::condition_variable cv;
    std::vector<int> signals;
    std::thread::id thread;

    void add(int s) {
        std::lock_guard lk(m);
        signals.push_back(s);
        thread = std::this_thread::get_id();
        cv.notify_all();
    }
    bool wait_for(size_t n) {
        std::unique_lock lk(m);
        return cv.wait_for(lk, std::chrono::seconds(30), [&] { return signals.size() >= n; });
    }
};

TEST(QuitSignals, EachSignalReachesTheWatchsThreadAndTheDefaultsComeBack) {
    Received got;
    {
        auto watch = QuitSignals::install([&](int s) { got.add(s); });
        ASSERT_TRUE(watch) << watch.error();
        // One watch at a time.
        auto second = QuitSignals::install([](int) {});
        EXPECT_FALSE(second);
        ASSERT_EQ(::raise(SIGTERM), 0);
        ASSERT_EQ(::raise(SIGINT), 0);
        ASSERT_EQ(::raise(SIGHUP), 0);
        ASSERT_TRUE(got.wait_for(3));
    }
    std::lock_guard lk(got.m);
    EXPECT_EQ(got.signals, (std::vector<int>{SIGTERM, SIGINT, SIGHUP}));
    EXPECT_NE(got.thread, std::this_thread::get_id());
    struct sigaction now {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
    // A new watch may be installed once the last one has gone.
    auto again = QuitSignals::install([](int) {});
    EXPECT_TRUE(again) << (again ? "" : again.error());
}

TEST(QuitSignals, NamesTheSignals) {
    EXPECT_EQ(signal_name(SIGTERM), "SIGTERM");
    EXPECT_EQ(signal_name(SIGINT), "SIGINT");
    EXPECT_EQ(signal_name(SIGHUP), "SIGHUP");
    EXPECT_EQ(signal_name(SIGUSR1), "signal " + std::to_string(SIGUSR1));
}

}  // namespace
}  // namespace tw::app
