// A mutex-guarded value that remembers a holder leaving by an exception. Once poisoned it stays poisoned and
// every lock attempt answers the shared poisoned-lock text.
#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/result.hpp"

namespace tw {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

template <class T>
class Poisonable {
public:
    class Guard {
    public:
        Guard(Guard&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)), exceptions_(o.exceptions_) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (!owner_) return;
            if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
            owner_->mutex_.unlock();
        }
        T& operator*() { return owner_->value_; }
        T* operator->() { return &owner_->value_; }

    private:
        friend class Poisonable;
        explicit Guard(Poisonable* owner) : owner_(owner), exceptions_(std::uncaught_exceptions()) {}
        Poisonable* owner_;
        int exceptions_;
    };

    Poisonable() = default;
    template <class... A>
    explicit Poisonable(std::in_place_t, A&&... args) : value_(std::forward<A>(args)...) {}

    // The lock, or the poisoned-lock error when an earlier holder failed.
    Result<Guard> lock() {
        mutex_.lock();
        if (poisoned_) {
            mutex_.unlock();
            return err(kPoisonedLock);
        }
        return Guard(this);
    }

    // Runs fn on the value under the lock; the poisoned-lock error when poisoned.
    template <class F>
    auto with(F&& fn) -> Result<std::conditional_t<std::is_void_v<std::invoke_result_t<F, T&>>, void,
                                                   std::invoke_result_t<F, T&>>> {
        auto guard = lock();
        if (!guard) return std::move(guard).take_error();
        if constexpr (std::is_void_v<std::invoke_result_t<F, T&>>) {
            fn(**guard);
            return {};
        } else {
            return fn(**guard);
        }
    }

    bool is_poisoned() {
        std::lock_guard lk(mutex_);
        return poisoned_;
    }

private:
    std::mutex mutex_;
    T value_{};
    bool poisoned_ = false;
};

}  // namespace tw
