// The Secret Service store against a real keyring daemon. Run under tests/keyring/with-keyring.sh, which
// gives the process a private session bus and an unlocked default collection.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/credentials.hpp"
#include "linux/secret_service_store.hpp"

namespace tw {
namespace {

using platform::kCredentialNotFound;
using platform::linux_desktop::SecretServiceStore;

std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// The tests write to the default collection and one locks it: they belong in the wrapper's throwaway keyring,
// never in a person's own.
bool in_private_keyring() {
    return std::getenv("TW_KEYRING_PRIVATE") != nullptr;
}
constexpr const char* kRunUnderWrapper = "run under tests/keyring/with-keyring.sh";

const std::string kNoAccess = "Couldn't access platform secure storage: ";

class KeyringTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!in_private_keyring()) GTEST_SKIP() << kRunUnderWrapper;
    }
    void TearDown() override {
        for (const auto& key : used_) (void)store.remove(app::kCredentialService, key);
    }
    // A key of this test, removed again when it ends.
    std::string key(std::string k) {
        used_.push_back(k);
        return k;
    }

    SecretServiceStore store;

private:
    std::vector<std::string> used_;
};

TEST_F(KeyringTest, SecondSetReplacesTheValueExactly) {
    const auto k = key("round-trip");
    const std::vector<std::string> values = {
        "plain ascii",
        "Grüße aus Zürich — ñandú, 東京, Привет",
        "emoji \xF0\x9F\x98\x80 and a clef \xF0\x9D\x84\x9E",
        std::string("with\0nul", 8),
    };
    for (const auto& value : values) {
        ASSERT_TRUE(app::set_credential(store, k, "earlier value").ok());
        auto set = app::set_credential(store, k, value);
        ASSERT_TRUE(set.ok()) << set.error();
        auto got = app::get_credential(store, k);
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(*got, value);
    }
}

TEST_F(KeyringTest, MissingEntryIsNotFoundForGetAndDelete) {
    const auto k = key("never-set");
    EXPECT_EQ(app::get_credential(store, k).error(), "No matching entry found in secure storage");
    EXPECT_EQ(app::delete_credential(store, k).error(), "No matching entry found in secure storage");

    ASSERT_TRUE(app::set_credential(store, k, "v").ok());
    EXPECT_TRUE(app::delete_credential(store, k).ok());
    EXPECT_EQ(app::delete_credential(store, k).error(), kCredentialNotFound);
    EXPECT_EQ(app::get_credential(store, k).error(), kCredentialNotFound);
}

TEST_F(KeyringTest, EntriesAreSeparateByKeyAndService) {
    const auto a = key("key-a");
    const auto b = key("key-b");
    ASSERT_TRUE(store.set(app::kCredentialService, a, "a's secret").ok());
    ASSERT_TRUE(store.set(app::kCredentialService, b, "b's secret").ok());
    EXPECT_EQ(store.get("org.example.other", a).error(), kCredentialNotFound);
    EXPECT_EQ(store.remove("org.example.other", a).error(), kCredentialNotFound);
    ASSERT_TRUE(store.remove(app::kCredentialService, a).ok());
    EXPECT_EQ(store.get(app::kCredentialService, a).error(), kCredentialNotFound);
    EXPECT_EQ(*store.get(app::kCredentialService, b), "b's secret");
}

// The entry is a persistent item of the default collection, described by the service and account attributes.
TEST_F(KeyringTest, EntryIsAnItemOfTheDefaultCollection) {
    const auto k = key("rpuwqqjxo_oqh");
    ASSERT_TRUE(app::set_credential(store, k, "first").ok());
    ASSERT_TRUE(app::set_credential(store, k, "second").ok());

    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    ASSERT_NE(service, nullptr) << error->message;
    SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_NE(collection, nullptr) << (error != nullptr ? error->message : "no default collection");
    const std::string collection_path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection));

    GHashTable* query = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(query, const_cast<char*>("account"), const_cast<char*>(k.c_str()));
    GList* items = secret_service_search_sync(service, nullptr, query, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(query);
    ASSERT_EQ(error, nullptr) << error->message;
    ASSERT_EQ(g_list_length(items), 1u) << "set twice must leave one item";

    auto* item = static_cast<SecretItem*>(items->data);
    const std::string item_path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
    EXPECT_TRUE(item_path.starts_with(collection_path + "/"))
        << item_path << " is not in " << collection_path;
    EXPECT_NE(collection_path, "/org/freedesktop/secrets/collection/session");

    GHashTable* attributes = secret_item_get_attributes(item);
    auto attribute = [&](const char* name) {
        const auto* v = static_cast<const char*>(g_hash_table_lookup(attributes, name));
        return std::string(v != nullptr ? v : "(absent)");
    };
    EXPECT_EQ(attribute("service"), "org.tallowick.desktop");
    EXPECT_EQ(attribute("account"), k);
    EXPECT_EQ(attribute("xdg:schema"), "org.tallowick.desktop.Credential");
    g_hash_table_unref(attributes);

    gchar* label = secret_item_get_label(item);
    EXPECT_STREQ(label, "rpuwqqjxo_oqh.org.tallowick.desktop");
    g_free(label);

    g_list_free_full(items, g_object_unref);
    g_object_unref(collection);
    g_object_unref(service);
}

TEST_F(KeyringTest, SecretLimitKeepsTheOldValue) {
    const auto k = key("limits");
    const std::string emoji = "\xF0\x9F\x98\x80";
    const std::string longest =
        repeat("\xE2\x82\xAC", 1000) + repeat(emoji, 140);  // 1,280 units, 3,560 bytes
    ASSERT_TRUE(app::set_credential(store, k, longest).ok());
    EXPECT_EQ(*app::get_credential(store, k), longest);

    EXPECT_EQ(app::set_credential(store, k, longest + "a").error(),
              "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
    EXPECT_EQ(*app::get_credential(store, k), longest);
}

TEST_F(KeyringTest, UserLimit) {
    const auto longest = key(repeat("k", 513));
    ASSERT_TRUE(app::set_credential(store, longest, "v").ok());
    EXPECT_EQ(*app::get_credential(store, longest), "v");
    EXPECT_TRUE(app::delete_credential(store, longest).ok());

    const std::string too_long = repeat("k", 514);
    const char* text = "Attribute 'user' is longer than platform limit of 513 chars";
    EXPECT_EQ(app::set_credential(store, too_long, "v").error(), text);
    EXPECT_EQ(app::get_credential(store, too_long).error(), text);
    EXPECT_EQ(app::delete_credential(store, too_long).error(), text);
}

TEST_F(KeyringTest, StoredSecretThatIsNoTextIsAFailure) {
    const auto k = key("not-text");
    SecretSchema schema{};
    schema.name = platform::linux_desktop::kCredentialSchemaName;
    schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(app::kCredentialService));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(k.c_str()));
    SecretValue* value = secret_value_new("\xFF\xFEno text", -1, "application/octet-stream");
    GError* error = nullptr;
    secret_service_store_sync(nullptr, &schema, attributes, SECRET_COLLECTION_DEFAULT, "raw", value, nullptr,
                              &error);
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    ASSERT_EQ(error, nullptr) << error->message;

    EXPECT_EQ(app::get_credential(store, k).error(),
              "Platform secure storage failure: the stored secret is not valid UTF-8 text");
    EXPECT_TRUE(app::delete_credential(store, k).ok());
}

// Locks the default collection, which only the user could unlock again: it needs a keyring of its own (a
// ctest entry of its own runs it alone under the wrapper). Without a display the daemon cannot ask for the
// password.
TEST(KeyringLocked, LockedEntryIsAnAccessError) {
    if (!in_private_keyring()) GTEST_SKIP() << kRunUnderWrapper;
    SecretServiceStore store;
    ASSERT_TRUE(app::set_credential(store, "locked", "v").ok());

    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    ASSERT_NE(service, nullptr) << error->message;
    SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_NE(collection, nullptr);
    GList* objects = g_list_append(nullptr, collection);
    const int locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
    g_list_free(objects);
    ASSERT_EQ(locked, 1) << (error != nullptr ? error->message : "");

    auto get = app::get_credential(store, "locked");
    ASSERT_FALSE(get.ok());
    EXPECT_TRUE(get.error().starts_with(kNoAccess)) << get.error();
    auto set = app::set_credential(store, "locked", "w");
    EXPECT_TRUE(set.error().starts_with(kNoAccess)) << set.error();
    auto remove = app::delete_credential(store, "locked");
    EXPECT_TRUE(remove.error().starts_with(kNoAccess)) << remove.error();
    // A key that has no entry at all is still simply missing.
    EXPECT_EQ(app::get_credential(store, "absent").error(), kCredentialNotFound);

    g_object_unref(collection);
    g_object_unref(service);
}

// A keyring without a default collection (TW_KEYRING_NO_DEFAULT: no login keyring, only the daemon's in-memory
// session collection). The program's own collection is made with the keyring's password dialog, which cannot be
// shown here: the store then says that the sign-in cannot be kept, rather than losing it unseen (or keeping it
// only in memory). Once that collection exists (made here as the dialog would, with a password), entries go
// into it and are found there, by a new store too.
class KeyringNoDefault : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!in_private_keyring() || std::getenv("TW_KEYRING_NO_DEFAULT") == nullptr)
            GTEST_SKIP() << "run under tests/keyring/with-keyring.sh with TW_KEYRING_NO_DEFAULT=1";
    }

    // Makes the program's collection as the password dialog would, through gnome-keyring's own interface for
    // that (a plain session, so the password travels as it is); answers its path.
    static std::string make_own_collection() {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        EXPECT_NE(bus, nullptr);
        GVariant* opened = g_dbus_connection_call_sync(
            bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
            "OpenSession", g_variant_new("(sv)", "plain", g_variant_new_string("")), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        EXPECT_NE(opened, nullptr) << (error ? error->message : "");
        const gchar* session = nullptr;
        GVariant* output = nullptr;
        g_variant_get(opened, "(v&o)", &output, &session);
        const std::string password = "the collection's password";
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                              g_variant_new_string(platform::linux_desktop::kOwnCollectionLabel));
        GVariant* secret = g_variant_new(
            "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1), "text/plain");
        GVariant* made = g_dbus_connection_call_sync(
            bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
            "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "CreateWithMasterPassword",
            g_variant_new("(a{sv}@(oayays))", &properties, secret), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr, &error);
        EXPECT_NE(made, nullptr) << (error ? error->message : "");
        std::string path;
        if (made != nullptr) {
            const gchar* p = nullptr;
            g_variant_get(made, "(&o)", &p);
            path = p;
            g_variant_unref(made);
        }
        g_variant_unref(output);
        g_variant_unref(opened);
        g_object_unref(bus);
        return path;
    }

    SecretServiceStore store;
};

TEST_F(KeyringNoDefault, SaysTheSignInCannotBeKeptWithoutAKeyringToKeepItIn) {
    auto set = app::set_credential(store, "rpuwqqjxo_oqh", "token");
    ASSERT_FALSE(set.ok());
    EXPECT_TRUE(set.error().starts_with(kNoAccess)) << set.error();
    EXPECT_NE(set.error().find("the keyring has no default collection"), std::string::npos) << set.error();
    EXPECT_TRUE(set.error().ends_with("the sign-in cannot be kept")) << set.error();
    EXPECT_EQ(app::get_credential(store, "rpuwqqjxo_oqh").error(), kCredentialNotFound);

    const std::string own = make_own_collection();
    ASSERT_FALSE(own.empty());
    auto first = app::set_credential(store, "rpuwqqjxo_oqh", "first");
    ASSERT_TRUE(first.ok()) << first.error();
    auto second = app::set_credential(store, "rpuwqqjxo_oqh", "second");
    ASSERT_TRUE(second.ok()) << second.error();
    SecretServiceStore after_a_restart;
    EXPECT_EQ(*app::get_credential(after_a_restart, "rpuwqqjxo_oqh"), "second");

    // One item, in the program's own collection.
    GError* error = nullptr;
    GHashTable* query = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(query, const_cast<char*>("account"), const_cast<char*>("rpuwqqjxo_oqh"));
    GList* items = secret_service_search_sync(nullptr, nullptr, query, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(query);
    ASSERT_EQ(error, nullptr) << error->message;
    ASSERT_EQ(g_list_length(items), 1u);
    const std::string item = g_dbus_proxy_get_object_path(G_DBUS_PROXY(items->data));
    EXPECT_TRUE(item.starts_with(own + "/")) << item << " is not in " << own;
    g_list_free_full(items, g_object_unref);

    EXPECT_TRUE(app::delete_credential(store, "rpuwqqjxo_oqh").ok());
    EXPECT_EQ(app::get_credential(store, "rpuwqqjxo_oqh").error(), kCredentialNotFound);
}

// Needs DBUS_SESSION_BUS_ADDRESS naming a bus that does not exist and TW_KEYRING_UNREACHABLE set (a ctest
// entry of its own does both), outside the wrapper and alone in its process.
TEST(KeyringUnreachable, EveryCallIsAnAccessError) {
    if (std::getenv("TW_KEYRING_UNREACHABLE") == nullptr)
        GTEST_SKIP() << "needs a session bus that is not there";
    SecretServiceStore store;
    auto get = store.get(app::kCredentialService, "k");
    ASSERT_FALSE(get.ok());
    EXPECT_TRUE(get.error().starts_with(kNoAccess)) << get.error();
    EXPECT_GT(get.error().size(), kNoAccess.size()) << "the system's error follows the prefix";
    auto set = store.set(app::kCredentialService, "k", "v");
    EXPECT_TRUE(set.error().starts_with(kNoAccess)) << set.error();
    auto remove = store.remove(app::kCredentialService, "k");
    EXPECT_TRUE(remove.error().starts_with(kNoAccess)) << remove.error();
}

}  // namespace
}  // namespace tw
