// The operating system's credential store: one secret per (service, user) entry, read, written and removed in
// place. Every call goes to the store itself; nothing is kept in this process.
#pragma once

#include <string>

#include "base/result.hpp"

namespace tw::platform {

// The store's own error texts. Access and failure texts are followed by the system's error.
inline constexpr const char* kCredentialNotFound = "No matching entry found in secure storage";
inline constexpr const char* kCredentialNoAccess = "Couldn't access platform secure storage: ";
inline constexpr const char* kCredentialFailure = "Platform secure storage failure: ";

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The secret of the entry; kCredentialNotFound when there is none.
    virtual Result<std::string> get(const std::string& service, const std::string& user) = 0;
    // Creates the entry or replaces its secret.
    virtual Result<void> set(const std::string& service, const std::string& user,
                             const std::string& secret) = 0;
    // Removes the entry; kCredentialNotFound when there is none.
    virtual Result<void> remove(const std::string& service, const std::string& user) = 0;
};

}  // namespace tw::platform
