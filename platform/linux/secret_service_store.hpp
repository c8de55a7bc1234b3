// The credential store of a Linux desktop: the Secret Service (the session's keyring daemon) through
// libsecret. An entry is an item with the attributes "service" and "account" (the user), in the default
// collection; a keyring without one (no login keyring, a Secret Service that names no default) gets a
// collection of the program's own, kOwnCollectionLabel, which the keyring asks the user to protect with a
// password when it is made. When neither can be had, the store says so (kCredentialNoAccess, "... cannot be
// kept ..."), so the sign-in is never lost unnoticed. Lookups and removals find an entry in any collection.
// The keyring daemon keeps the items encrypted on disk. Nothing is cached here and no secret is logged.
#pragma once

#include <string>

#include "platform/credentials.hpp"

namespace tw::platform::linux_desktop {

// Name of the item schema, recorded by the Secret Service as the item's "xdg:schema" attribute.
inline constexpr const char* kCredentialSchemaName = "org.tallowick.desktop.Credential";
// The label of the collection made when the keyring has no default one.
inline constexpr const char* kOwnCollectionLabel = "Tallowick AI";

class SecretServiceStore final : public CredentialStore {
public:
    Result<std::string> get(const std::string& service, const std::string& user) override;
    Result<void> set(const std::string& service, const std::string& user, const std::string& secret) override;
    Result<void> remove(const std::string& service, const std::string& user) override;
};

}  // namespace tw::platform::linux_desktop
