// The interface's key-value store in the operating system's credential store: one entry per key under the
// application's service, read, written and removed on every call.
#pragma once

#include <cstddef>
#include <string>

#include "base/result.hpp"
#include "config/identity.hpp"
#include "platform/credentials.hpp"

namespace tw::app {

// The service every entry is filed under; it stays equal to the application identifier.
inline constexpr const char* kCredentialService = config::kIdentifier;

// Limits of the strictest platform store, applied everywhere so that a key or value behaves the same on all.
inline constexpr std::size_t kCredentialUserLimit = 513;     // bytes of UTF-8
inline constexpr std::size_t kCredentialSecretLimit = 2560;  // bytes of UTF-16, i.e. 1,280 code units

Result<std::string> get_credential(platform::CredentialStore& store, const std::string& key);
Result<void> set_credential(platform::CredentialStore& store, const std::string& key,
                            const std::string& value);
Result<void> delete_credential(platform::CredentialStore& store, const std::string& key);

}  // namespace tw::app
