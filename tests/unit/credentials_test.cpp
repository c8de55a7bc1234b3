#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/credentials.hpp"
#include "sim/memory_credentials.hpp"

namespace tw::app {
namespace {

constexpr const char* kUserTooLong = "Attribute 'user' is longer than platform limit of 513 chars";
constexpr const char* kSecretTooLong =
    "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";

std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

class CredentialsTest : public ::testing::Test {
protected:
    platform::sim::MemoryCredentials store;
};

TEST_F(CredentialsTest, EntriesAreFiledUnderTheApplicationIdentifier) {
    EXPECT_STREQ(kCredentialService, "org.tallowick.desktop");
    ASSERT_TRUE(set_credential(store, "rpuwqqjxo_oqh", "token").ok());
    auto direct = store.get("org.tallowick.desktop", "rpuwqqjxo_oqh");
    ASSERT_TRUE(direct.ok()) << direct.error();
    EXPECT_EQ(*direct, "token");
}

TEST_F(CredentialsTest, SecondSetReplacesTheValueExactly) {
    const std::vector<std::string> values = {
        "plain ascii",
        "Grüße aus Zürich — ñandú, 東京, Привет",
        "emoji \xF0\x9F\x98\x80 and a clef \xF0\x9D\x84\x9E",
        std::string("with\0nul", 8),
    };
    for (const auto& value : values) {
        ASSERT_TRUE(set_credential(store, "k", "earlier value").ok());
        ASSERT_TRUE(set_credential(store, "k", value).ok());
        auto got = get_credential(store, "k");
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(*got, value);
    }
}

TEST_F(CredentialsTest, KeysAreSeparateEntries) {
    ASSERT_TRUE(set_credential(store, "a", "1").ok());
    ASSERT_TRUE(set_credential(store, "b", "2").ok());
    ASSERT_TRUE(delete_credential(store, "a").ok());
    EXPECT_EQ(get_credential(store, "a").error(), platform::kCredentialNotFound);
    EXPECT_EQ(*get_credential(store, "b"), "2");
}

TEST_F(CredentialsTest, MissingEntryIsNotFoundForGetAndDelete) {
    EXPECT_EQ(get_credential(store, "never-set").error(), "No matching entry found in secure storage");
    EXPECT_EQ(delete_credential(store, "never-set").error(), "No matching entry found in secure storage");

    ASSERT_TRUE(set_credential(store, "k", "v").ok());
    EXPECT_TRUE(delete_credential(store, "k").ok());
    EXPECT_EQ(delete_credential(store, "k").error(), platform::kCredentialNotFound);
    EXPECT_EQ(get_credential(store, "k").error(), platform::kCredentialNotFound);
}

struct SecretCase {
    const char* name;
    std::string value;
    bool accepted;
};

TEST_F(CredentialsTest, SecretLimitCountsUtf16CodeUnits) {
    const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600: four bytes of UTF-8, two UTF-16 units
    const std::vector<SecretCase> cases = {
        {"1280 ASCII", repeat("a", 1280), true},
        {"1281 ASCII", repeat("a", 1281), false},
        {"1280 two-byte characters (2560 UTF-8 bytes)", repeat("\xC3\xA9", 1280), true},
        {"1280 three-byte characters (3840 UTF-8 bytes)", repeat("\xE2\x82\xAC", 1280), true},
        {"1281 three-byte characters", repeat("\xE2\x82\xAC", 1281), false},
        {"640 supplementary characters", repeat(emoji, 640), true},
        {"640 supplementary characters and one more unit", repeat(emoji, 640) + "a", false},
        {"1279 units and a supplementary character", repeat("a", 1279) + emoji, false},
        {"1278 units and a supplementary character", repeat("a", 1278) + emoji, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(set_credential(store, "token", "old value").ok());
        auto set = set_credential(store, "token", c.value);
        if (c.accepted) {
            ASSERT_TRUE(set.ok()) << set.error();
            EXPECT_EQ(*get_credential(store, "token"), c.value);
        } else {
            EXPECT_EQ(set.error(), kSecretTooLong);
            EXPECT_EQ(*get_credential(store, "token"), "old value");
        }
    }
}

TEST_F(CredentialsTest, RefusedFirstWriteCreatesNoEntry) {
    EXPECT_EQ(set_credential(store, "fresh", repeat("a", 1281)).error(), kSecretTooLong);
    EXPECT_EQ(store.get(kCredentialService, "fresh").error(), platform::kCredentialNotFound);
}

TEST_F(CredentialsTest, UserLimitCountsUtf8Bytes) {
    struct KeyCase {
        const char* name;
        std::string key;
        bool accepted;
    };
    const std::vector<KeyCase> cases = {
        {"513 ASCII bytes", repeat("k", 513), true},
        {"514 ASCII bytes", repeat("k", 514), false},
        {"171 three-byte characters (513 bytes)", repeat("\xE2\x82\xAC", 171), true},
        {"171 three-byte characters and one byte", repeat("\xE2\x82\xAC", 171) + "k", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.accepted) {
            ASSERT_TRUE(set_credential(store, c.key, "v").ok());
            EXPECT_EQ(*get_credential(store, c.key), "v");
            EXPECT_TRUE(delete_credential(store, c.key).ok());
        } else {
            // Refused before the store is asked: the limit's text rather than the store's, and nothing
            // written.
            EXPECT_EQ(get_credential(store, c.key).error(), kUserTooLong);
            EXPECT_EQ(set_credential(store, c.key, "v").error(), kUserTooLong);
            EXPECT_EQ(delete_credential(store, c.key).error(), kUserTooLong);
            EXPECT_EQ(store.get(kCredentialService, c.key).error(), platform::kCredentialNotFound);
        }
    }
}

TEST_F(CredentialsTest, KeyLimitIsCheckedBeforeTheSecretLimit) {
    EXPECT_EQ(set_credential(store, repeat("k", 514), repeat("a", 1281)).error(), kUserTooLong);
}

// A store whose every call fails with a fixed text.
class FailingStore final : public platform::CredentialStore {
public:
    explicit FailingStore(std::string text) : text_(std::move(text)) {}
    Result<std::string> get(const std::string&, const std::string&) override { return err(text_); }
    Result<void> set(const std::string&, const std::string&, const std::string&) override {
        return err(text_);
    }
    Result<void> remove(const std::string&, const std::string&) override { return err(text_); }

private:
    std::string text_;
};

TEST(CredentialsErrors, StoreErrorsComeBackUnchanged) {
    const std::string text =
        "Couldn't access platform secure storage: Could not connect: No such file or directory";
    FailingStore store(text);
    EXPECT_EQ(get_credential(store, "k").error(), text);
    EXPECT_EQ(set_credential(store, "k", "v").error(), text);
    EXPECT_EQ(delete_credential(store, "k").error(), text);
}

}  // namespace
}  // namespace tw::app
