// Where a recording's writer leaves the text of a write that failed (`write_failure_text`), for the
// recorder's status and its stop to read: set once, from the writer's own thread, and cleared by the next
// start.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace tw::recording {

class WriteFailureCell {
  public:
    // The first failure stays; later ones add nothing.
    void set(std::string text) {
        std::lock_guard lk(mutex_);
        if (!text_) text_ = std::move(text);
    }
    std::optional<std::string> get() const {
        std::lock_guard lk(mutex_);
        return text_;
    }
    void clear() {
        std::lock_guard lk(mutex_);
        text_.reset();
    }

  private:
    mutable std::mutex mutex_;
    std::optional<std::string> text_;
};

}  // namespace tw::recording
