// A list of weak references that the simulation keeps of the streams it handed out.
#pragma once

#include <memory>
#include <vector>

namespace tw::platform::sim {

// The entries still alive, in order; the expired ones are dropped from the list.
template <class T>
std::vector<std::shared_ptr<T>> lock_live(std::vector<std::weak_ptr<T>>& list) {
    std::vector<std::shared_ptr<T>> out;
    std::erase_if(list, [&](const std::weak_ptr<T>& w) {
        auto s = w.lock();
        if (!s) return true;
        out.push_back(std::move(s));
        return false;
    });
    return out;
}

}  // namespace tw::platform::sim
