#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "base/poisonable.hpp"

namespace tw {
namespace {

TEST(Poisonable, AHolderLeavingByAnExceptionPoisonsForGood) {
    Poisonable<int> state;
    ASSERT_TRUE(state.with([](int& v) { v = 1; }));
    std::thread failing([&] {
        try {
            auto g = state.lock();
            **g = 2;
            throw std::runtime_error("boom");
        } catch (const std::runtime_error&) {
        }
    });
    failing.join();
    EXPECT_TRUE(state.is_poisoned());
    auto again = state.with([](int& v) { return v; });
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
    EXPECT_FALSE(state.lock());
}

TEST(Poisonable, ExceptionsThatDoNotLeaveTheHolderDoNotPoison) {
    Poisonable<int> state;
    struct LocksWhileUnwinding {
        Poisonable<int>& s;
        ~LocksWhileUnwinding() {
            auto g = s.lock();
            if (g) **g = 3;
        }
    };
    try {
        LocksWhileUnwinding l{state};
        throw std::runtime_error("unwinding past a holder that takes and releases the lock");
    } catch (const std::runtime_error&) {
    }
    {
        auto g = state.lock();
        try {
            throw std::runtime_error("handled inside");
        } catch (const std::runtime_error&) {
        }
    }
    EXPECT_FALSE(state.is_poisoned());
}

}  // namespace
}  // namespace tw
