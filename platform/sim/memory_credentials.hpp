// A credential store held in memory, for unit tests of the code above the store. The running program never
// uses it: its secrets live only as long as the object.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/credentials.hpp"

namespace tw::platform::sim {

class MemoryCredentials final : public CredentialStore {
public:
    Result<std::string> get(const std::string& service, const std::string& user) override;
    Result<void> set(const std::string& service, const std::string& user, const std::string& secret) override;
    Result<void> remove(const std::string& service, const std::string& user) override;

private:
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> entries_;
};

}  // namespace tw::platform::sim
