#include "app/credentials.hpp"

#include <string>
#include <string_view>
#include <utility>

namespace tw::app {
namespace {

Error too_long(std::string_view attribute, std::size_t limit) {
    return err("Attribute '" + std::string(attribute) + "' is longer than platform limit of " +
               std::to_string(limit) + " chars");
}

// UTF-16 code units of UTF-8 text: one per character, two for those outside the Basic Multilingual Plane
// (written with a four-byte sequence).
std::size_t utf16_units(std::string_view utf8) {
    std::size_t units = 0;
    for (const char ch : utf8) {
        const auto byte = static_cast<unsigned char>(ch);
        if ((byte & 0xC0) != 0x80) ++units;  // a character starts here
        if (byte >= 0xF0) ++units;           // its second unit
    }
    return units;
}

Result<void> check_user(const std::string& key) {
    if (key.size() > kCredentialUserLimit) return too_long("user", kCredentialUserLimit);
    return {};
}

}  // namespace

Result<std::string> get_credential(platform::CredentialStore& store, const std::string& key) {
    if (auto checked = check_user(key); !checked) return std::move(checked).take_error();
    return store.get(kCredentialService, key);
}

Result<void> set_credential(platform::CredentialStore& store, const std::string& key,
                            const std::string& value) {
    if (auto checked = check_user(key); !checked) return checked;
    if (utf16_units(value) * 2 > kCredentialSecretLimit) {
        return too_long("password encoded as UTF-16", kCredentialSecretLimit);
    }
    return store.set(kCredentialService, key, value);
}

Result<void> delete_credential(platform::CredentialStore& store, const std::string& key) {
    if (auto checked = check_user(key); !checked) return checked;
    return store.remove(kCredentialService, key);
}

}  // namespace tw::app
