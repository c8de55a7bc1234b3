// The credential store of a Linux desktop: the Secret Service (the session's keyring daemon) through
// libsecret. An entry is an item of the default collection with the attributes "service" and "account" (the
// user); the keyring daemon keeps it encrypted on disk. Each call is one request to the daemon; nothing is
// cached here and no secret is logged.
#pragma once

#include <string>

#include "platform/credentials.hpp"

namespace tw::platform::linux_desktop {

// Name of the item schema, recorded by the Secret Service as the item's "xdg:schema" attribute.
inline constexpr const char* kCredentialSchemaName = "org.tallowick.desktop.Credential";

class SecretServiceStore final : public CredentialStore {
public:
    Result<std::string> get(const std::string& service, const std::string& user) override;
    Result<void> set(const std::string& service, const std::string& user, const std::string& secret) override;
    Result<void> remove(const std::string& service, const std::string& user) override;
};

}  // namespace tw::platform::linux_desktop
