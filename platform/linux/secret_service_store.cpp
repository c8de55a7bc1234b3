#include "linux/secret_service_store.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <string_view>

namespace tw::platform::linux_desktop {
namespace {

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct TableUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
struct ObjectUnref {
    void operator()(gpointer o) const { g_object_unref(o); }
};
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;
using CollectionPtr = std::unique_ptr<SecretCollection, ObjectUnref>;

const SecretSchema* schema() {
    static const SecretSchema s = [] {
        SecretSchema v{};
        v.name = kCredentialSchemaName;
        v.flags = SECRET_SCHEMA_NONE;
        v.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        v.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return v;
    }();
    return &s;
}

// Well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF). D-Bus strings, which carry the
// attributes and the label, also exclude U+0000; a secret may hold it.
bool valid_utf8(std::string_view s, bool allow_nul) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            if (c == 0 && !allow_nul) return false;
            ++p;
            continue;
        }
        int extra = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1, cp = c & 0x1F, min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2, cp = c & 0x0F, min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3, cp = c & 0x07, min = 0x10000;
        } else {
            return false;
        }
        if (end - p <= extra) return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        p += extra + 1;
    }
    return true;
}

// The daemon or the bus could not be reached (no session bus, no Secret Service on it, no answer), or the
// collection is locked for this session: the store is there but not usable.
bool is_access_error(const GError* e) {
    if (e->domain == G_IO_ERROR) return true;
    if (e->domain == SECRET_ERROR) return e->code == SECRET_ERROR_IS_LOCKED;
    if (e->domain != G_DBUS_ERROR) return false;
    switch (e->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_REPLY:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_TIMEOUT:
        case G_DBUS_ERROR_TIMED_OUT:
        case G_DBUS_ERROR_BAD_ADDRESS:
        case G_DBUS_ERROR_NO_NETWORK:
        case G_DBUS_ERROR_ACCESS_DENIED:
        case G_DBUS_ERROR_AUTH_FAILED:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FORK_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
        case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
        case G_DBUS_ERROR_SPAWN_FILE_INVALID:
        case G_DBUS_ERROR_SPAWN_NO_MEMORY:
            return true;
        default:
            return false;
    }
}

Error store_error(ErrorPtr e) {
    // Remote errors carry the D-Bus error name in front of the message; the name says nothing to a reader.
    g_dbus_error_strip_remote_error(e.get());
    return err((is_access_error(e.get()) ? kCredentialNoAccess : kCredentialFailure) +
               std::string(e->message));
}

Error failure(const char* what) {
    return err(std::string(kCredentialFailure) + what);
}

// The lookup attributes of an entry; the table borrows the strings.
Result<TablePtr> attributes(const std::string& service, const std::string& user) {
    if (!valid_utf8(service, false) || !valid_utf8(user, false)) {
        return failure("the service or user name is not valid UTF-8 text");
    }
    TablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(user.c_str()));
    return table;
}

// Whether a miss is an entry that stays locked: the lookup and the removal try to unlock it (the daemon asks
// the user) and, when that is refused or cannot be asked, answer as if there were no entry.
Result<bool> locked_entry(GHashTable* attrs) {
    GError* raw = nullptr;
    GList* items = secret_service_search_sync(nullptr, schema(), attrs, SECRET_SEARCH_ALL, nullptr, &raw);
    if (raw != nullptr) return store_error(ErrorPtr(raw));
    bool locked = false;
    for (GList* i = items; i != nullptr; i = i->next) {
        locked = locked || secret_item_get_locked(static_cast<SecretItem*>(i->data));
    }
    g_list_free_full(items, g_object_unref);
    return locked;
}

// The error of a lookup or removal that found nothing.
Error missing_entry(GHashTable* attrs) {
    auto locked = locked_entry(attrs);
    if (!locked) return std::move(locked).take_error();
    if (*locked) return err(std::string(kCredentialNoAccess) + "the entry is in a locked collection");
    return err(kCredentialNotFound);
}

// Gives the entry that exists (in whichever collection) the new secret; false when there is none to change.
Result<bool> replace_existing(GHashTable* attrs, SecretValue* value) {
    GError* raw = nullptr;
    GList* items = secret_service_search_sync(nullptr, schema(), attrs,
                                              static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK), nullptr, &raw);
    if (raw != nullptr) return store_error(ErrorPtr(raw));
    SecretItem* found = nullptr;
    for (GList* i = items; i != nullptr && found == nullptr; i = i->next)
        if (!secret_item_get_locked(static_cast<SecretItem*>(i->data))) found = static_cast<SecretItem*>(i->data);
    bool replaced = false;
    if (found != nullptr) {
        replaced = secret_item_set_secret_sync(found, value, nullptr, &raw);
    }
    g_list_free_full(items, g_object_unref);
    if (raw != nullptr) return store_error(ErrorPtr(raw));
    return replaced;
}

// Where a new entry goes: the default collection when the keyring has one (SECRET_COLLECTION_DEFAULT), else the
// collection of the program's own, made when missing (the keyring asks the user for its password).
// A property of an object of the keyring, asked for now: the service's proxies keep what they were last told,
// which a thread without a running main loop never hears change.
GVariant* property_now(SecretService* service, const std::string& path, const char* interface, const char* name) {
    GDBusProxy* proxy = G_DBUS_PROXY(service);
    GVariant* answer = g_dbus_connection_call_sync(
        g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), path.c_str(),
        "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (answer == nullptr) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(answer, "(v)", &value);
    g_variant_unref(answer);
    return value;
}

// The path of the keyring's collection with this label; empty when there is none.
std::string collection_labelled(SecretService* service, std::string_view wanted) {
    GVariant* paths = property_now(service, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                                   "Collections");
    if (paths == nullptr) return {};
    std::string found;
    GVariantIter it;
    g_variant_iter_init(&it, paths);
    const gchar* path = nullptr;
    while (found.empty() && g_variant_iter_next(&it, "&o", &path)) {
        GVariant* label = property_now(service, path, "org.freedesktop.Secret.Collection", "Label");
        if (label == nullptr) continue;
        if (g_variant_is_of_type(label, G_VARIANT_TYPE_STRING) && wanted == g_variant_get_string(label, nullptr))
            found = path;
        g_variant_unref(label);
    }
    g_variant_unref(paths);
    return found;
}

Result<std::string> target_collection() {
    GError* raw = nullptr;
    ServicePtr service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw));
    if (raw != nullptr) return store_error(ErrorPtr(raw));
    CollectionPtr by_alias(secret_collection_for_alias_sync(service.get(), "default", SECRET_COLLECTION_NONE,
                                                            nullptr, &raw));
    if (raw != nullptr) return store_error(ErrorPtr(raw));
    if (by_alias) return std::string(SECRET_COLLECTION_DEFAULT);
    std::string own = collection_labelled(service.get(), kOwnCollectionLabel);
    if (!own.empty()) return own;
    CollectionPtr made(secret_collection_create_sync(service.get(), kOwnCollectionLabel, nullptr,
                                                     SECRET_COLLECTION_CREATE_NONE, nullptr, &raw));
    if (raw != nullptr || !made) {
        ErrorPtr e(raw);
        if (e) g_dbus_error_strip_remote_error(e.get());
        // A dismissed or unshowable password dialog ends with no collection and, from some daemons, no error.
        return err(std::string(kCredentialNoAccess) +
                   "the keyring has no default collection, and the collection \"" + kOwnCollectionLabel +
                   "\" could not be made (" + (e ? e->message : "the keyring's password dialog was dismissed") +
                   "): the sign-in cannot be kept");
    }
    return std::string(g_dbus_proxy_get_object_path(G_DBUS_PROXY(made.get())));
}

}  // namespace

Result<std::string> SecretServiceStore::get(const std::string& service, const std::string& user) {
    auto attrs = attributes(service, user);
    if (!attrs) return std::move(attrs).take_error();
    GError* raw = nullptr;
    ValuePtr value(secret_service_lookup_sync(nullptr, schema(), attrs->get(), nullptr, &raw));
    if (raw != nullptr) return store_error(ErrorPtr(raw));
    if (!value) return missing_entry(attrs->get());
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    std::string secret(bytes, length);
    if (!valid_utf8(secret, true)) return failure("the stored secret is not valid UTF-8 text");
    return secret;
}

Result<void> SecretServiceStore::set(const std::string& service, const std::string& user,
                                     const std::string& secret) {
    auto attrs = attributes(service, user);
    if (!attrs) return std::move(attrs).take_error();
    if (!valid_utf8(secret, true)) return failure("the secret is not valid UTF-8 text");
    // The label is what a keyring manager shows; it mirrors how other platforms name the entry.
    const std::string label = user + "." + service;
    ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    // An entry that exists keeps its place (the default collection, or the program's own).
    if (auto replaced = replace_existing(attrs->get(), value.get()); !replaced)
        return std::move(replaced).take_error();
    else if (*replaced)
        return {};
    auto collection = target_collection();
    if (!collection) return std::move(collection).take_error();
    GError* raw = nullptr;
    secret_service_store_sync(nullptr, schema(), attrs->get(), collection->c_str(), label.c_str(), value.get(),
                              nullptr, &raw);
    if (raw != nullptr) return store_error(ErrorPtr(raw));
    return {};
}

Result<void> SecretServiceStore::remove(const std::string& service, const std::string& user) {
    auto attrs = attributes(service, user);
    if (!attrs) return std::move(attrs).take_error();
    GError* raw = nullptr;
    const gboolean removed = secret_service_clear_sync(nullptr, schema(), attrs->get(), nullptr, &raw);
    if (raw != nullptr) return store_error(ErrorPtr(raw));
    if (!removed) return missing_entry(attrs->get());
    return {};
}

}  // namespace tw::platform::linux_desktop
