#include "sim/memory_credentials.hpp"

namespace tw::platform::sim {

Result<std::string> MemoryCredentials::get(const std::string& service, const std::string& user) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find({service, user});
    if (it == entries_.end()) return err(kCredentialNotFound);
    return it->second;
}

Result<void> MemoryCredentials::set(const std::string& service, const std::string& user,
                                    const std::string& secret) {
    std::lock_guard lock(mutex_);
    entries_[{service, user}] = secret;
    return {};
}

Result<void> MemoryCredentials::remove(const std::string& service, const std::string& user) {
    std::lock_guard lock(mutex_);
    if (entries_.erase({service, user}) == 0) return err(kCredentialNotFound);
    return {};
}

}  // namespace tw::platform::sim
