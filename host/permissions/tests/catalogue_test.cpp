// The catalogue's shape: its manifests, the naming rule, the file-system bundles, scopes and sets, and what
// the default sets expand to.
#include "permissions/catalogue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace tw::permissions {
namespace {

const Manifest* find_manifest(std::string_view name) {
    for (const auto& m : catalogue())
        if (m.name == name) return &m;
    return nullptr;
}

const Permission* find_permission(const Manifest& m, std::string_view id) {
    for (const auto& p : m.permissions)
        if (p.id == id) return &p;
    return nullptr;
}

const PermissionSet* find_set(const Manifest& m, std::string_view id) {
    if (id == "default") return &m.default_set;
    for (const auto& s : m.sets)
        if (s.id == id) return &s;
    return nullptr;
}

std::vector<std::string> texts(std::span<const std::string_view> items) {
    return {items.begin(), items.end()};
}

// The commands a permission, set or default set allows, following members into other manifests.
void expand(const Manifest& m, std::string_view id, std::set<std::string>& out) {
    if (const auto* p = find_permission(m, id)) {
        for (auto c : p->allow) out.insert(std::string(c));
        return;
    }
    const auto* s = find_set(m, id);
    ASSERT_NE(s, nullptr) << m.name << ":" << id;
    for (auto member : s->members) {
        auto colon = member.rfind(':');
        if (colon == std::string_view::npos) {
            expand(m, member, out);
        } else {
            const auto* other = find_manifest(member.substr(0, colon));
            ASSERT_NE(other, nullptr) << member;
            expand(*other, member.substr(colon + 1), out);
        }
    }
}

std::set<std::string> expand(std::string_view manifest, std::string_view id) {
    std::set<std::string> out;
    const auto* m = find_manifest(manifest);
    EXPECT_NE(m, nullptr) << manifest;
    if (m) expand(*m, id, out);
    return out;
}

TEST(Catalogue, ManifestsAndCounts) {
    const std::vector<std::string> names = {"autostart",
                                            "clipboard-manager",
                                            "core",
                                            "core:app",
                                            "core:event",
                                            "core:image",
                                            "core:menu",
                                            "core:path",
                                            "core:resources",
                                            "core:tray",
                                            "core:webview",
                                            "core:window",
                                            "deep-link",
                                            "fs",
                                            "global-shortcut",
                                            "notification",
                                            "positioner",
                                            "process",
                                            "shell",
                                            "updater"};
    std::vector<std::string> got;
    std::size_t permissions = 0, sets = 0, default_sets = 0;
    for (const auto& m : catalogue()) {
        got.emplace_back(m.name);
        permissions += m.permissions.size();
        sets += m.sets.size();
        default_sets += m.default_set.id == "default" ? 1 : 0;
        EXPECT_TRUE(std::is_sorted(m.permissions.begin(), m.permissions.end(),
                                   [](const Permission& a, const Permission& b) { return a.id < b.id; }))
            << m.name;
        if (m.name != "fs") {
            EXPECT_TRUE(m.sets.empty()) << m.name;
        }
    }
    EXPECT_EQ(got, names);
    EXPECT_EQ(permissions, 550u);
    EXPECT_EQ(sets, 151u);
    EXPECT_EQ(default_sets, 20u);
    EXPECT_EQ(find_manifest("fs")->permissions.size(), 136u);
}

// "allow-x" allows the command x (with "-" for "_") alone and "deny-x" denies it alone; the exceptions are
// two wider file-system allows, the file-system bundles and scopes, and the two webview-data denies.
TEST(Catalogue, NamingRule) {
    const std::set<std::string> wider = {"allow-read-text-file-lines", "allow-write-file"};
    const std::set<std::string> empty_denies = {"deny-webview-data-linux", "deny-webview-data-windows"};
    for (const auto& m : catalogue()) {
        for (const auto& p : m.permissions) {
            std::string id(p.id);
            auto dashed = [](std::string_view c) {
                std::string s(c);
                std::replace(s.begin(), s.end(), '_', '-');
                return s;
            };
            EXPECT_TRUE(p.scope_deny.empty()) << id;
            if (id.starts_with("allow-") && !wider.count(id)) {
                ASSERT_EQ(p.allow.size(), 1u) << m.name << ":" << id;
                EXPECT_EQ("allow-" + dashed(p.allow[0]), id);
                EXPECT_TRUE(p.deny.empty()) << id;
                EXPECT_TRUE(p.scope_allow.empty()) << id;
            } else if (id.starts_with("deny-") && !empty_denies.count(id)) {
                ASSERT_EQ(p.deny.size(), 1u) << m.name << ":" << id;
                EXPECT_EQ("deny-" + dashed(p.deny[0]), id);
                EXPECT_TRUE(p.allow.empty()) << id;
            } else {
                EXPECT_EQ(m.name, "fs") << id;
                EXPECT_TRUE(p.deny.empty()) << id;
            }
        }
    }
}

TEST(Catalogue, FileSystemPermissionsAndSets) {
    const Manifest& fs = *find_manifest("fs");
    struct PermissionCase {
        const char* id;
        std::vector<std::string> allow;
        std::vector<std::string> scope;
    };
    const PermissionCase permissions[] = {
        {"allow-read-text-file-lines", {"read_text_file_lines", "read_text_file_lines_next"}, {}},
        {"allow-write-file", {"write_file", "open", "write"}, {}},
        {"read-meta", {"read_dir", "stat", "lstat", "fstat", "exists", "size"}, {}},
        {"create-app-specific-dirs", {"mkdir", "scope-app-index"}, {}},
        {"read-app-specific-dirs-recursive",
         {"read_dir", "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next",
          "exists", "scope-app-recursive"},
         {}},
        {"deny-webview-data-linux", {}, {}},
        {"scope", {}, {}},
        {"scope-appdata", {}, {"$APPDATA", "$APPDATA/*"}},
        {"scope-appdata-index", {}, {"$APPDATA"}},
        {"scope-temp-recursive", {}, {"$TEMP", "$TEMP/**"}},
        {"scope-app-index", {}, {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}},
        {"scope-app-recursive",
         {},
         {"$APPCONFIG", "$APPCONFIG/**", "$APPDATA", "$APPDATA/**", "$APPLOCALDATA", "$APPLOCALDATA/**",
          "$APPCACHE", "$APPCACHE/**", "$APPLOG", "$APPLOG/**"}},
    };
    for (const auto& c : permissions) {
        const auto* p = find_permission(fs, c.id);
        ASSERT_NE(p, nullptr) << c.id;
        EXPECT_EQ(texts(p->allow), c.allow) << c.id;
        EXPECT_EQ(texts(p->scope_allow), c.scope) << c.id;
    }

    struct SetCase {
        const char* id;
        std::vector<std::string> members;
    };
    const SetCase sets[] = {
        {"allow-appdata-read-recursive", {"read-all", "scope-appdata-recursive"}},
        {"allow-app-meta", {"read-meta", "scope-app-index"}},
        {"allow-video-write", {"write-all", "scope-video"}},
        {"allow-home-meta-recursive", {"read-meta", "scope-home-recursive"}},
        {"deny-default", {"deny-webview-data-linux", "deny-webview-data-windows"}},
    };
    for (const auto& c : sets) {
        const auto* s = find_set(fs, c.id);
        ASSERT_NE(s, nullptr) << c.id;
        EXPECT_EQ(texts(s->members), c.members) << c.id;
    }
}

// Every member of every set names something that exists.
TEST(Catalogue, SetMembersResolve) {
    for (const auto& m : catalogue()) {
        std::vector<const PermissionSet*> all = {&m.default_set};
        for (const auto& s : m.sets) all.push_back(&s);
        for (const auto* s : all) {
            for (auto member : s->members) {
                auto colon = member.rfind(':');
                const Manifest* owner =
                    colon == std::string_view::npos ? &m : find_manifest(member.substr(0, colon));
                auto id = colon == std::string_view::npos ? member : member.substr(colon + 1);
                ASSERT_NE(owner, nullptr) << member;
                EXPECT_TRUE(find_permission(*owner, id) || find_set(*owner, id))
                    << m.name << ":" << s->id << " -> " << member;
            }
        }
    }
}

TEST(Catalogue, DefaultSetExpansion) {
    EXPECT_EQ(expand("fs", "default"),
              (std::set<std::string>{"mkdir", "read_dir", "read_file", "read_text_file",
                                     "read_text_file_lines", "read_text_file_lines_next", "exists",
                                     "scope-app-index", "scope-app-recursive"}));
    EXPECT_TRUE(expand("clipboard-manager", "default").empty());
    EXPECT_TRUE(expand("global-shortcut", "default").empty());
    EXPECT_EQ(expand("shell", "default"), std::set<std::string>{"open"});
    EXPECT_EQ(expand("process", "default"), (std::set<std::string>{"exit", "restart"}));
    EXPECT_EQ(expand("core:window", "default").size(), 26u);
    EXPECT_EQ(expand("core:menu", "default").size(), 22u);
}

}  // namespace
}  // namespace tw::permissions
