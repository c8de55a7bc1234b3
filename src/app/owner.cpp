#include "app/owner.hpp"

#include <utility>

namespace tw::app {

Owner::~Owner() {
    stop_all();
}

void Owner::adopt(std::string name, std::function<void()> stop) {
    {
        std::lock_guard lk(mutex_);
        if (!stopping_) {
            parts_.push_back({std::move(name), std::move(stop)});
            return;
        }
    }
    if (stop) stop();
}

void Owner::stop_all() {
    std::lock_guard once(stop_mutex_);
    for (;;) {
        Part part;
        {
            std::lock_guard lk(mutex_);
            stopping_ = true;
            if (parts_.empty()) return;
            part = std::move(parts_.back());
            parts_.pop_back();
        }
        if (part.stop) part.stop();
    }
}

void Owner::request_quit() {
    std::lock_guard lk(mutex_);
    quit_ = true;
}

bool Owner::quit_requested() const {
    std::lock_guard lk(mutex_);
    return quit_;
}

std::vector<std::string> Owner::parts() const {
    std::lock_guard lk(mutex_);
    std::vector<std::string> names;
    for (const Part& p : parts_) names.push_back(p.name);
    return names;
}

}  // namespace tw::app
