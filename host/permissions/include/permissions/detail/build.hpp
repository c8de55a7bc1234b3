// Compile-time construction of the catalogue and resolution of the grant. Included by tables.cpp alone: every
// function here runs during constant evaluation, and a defect of the data (an unknown permission, a window
// pattern with wildcards, a scope the run-time check cannot serve) is a build error.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "permissions/catalogue.hpp"
#include "permissions/detail/capability.hpp"
#include "permissions/detail/catalogue_source.hpp"
#include "permissions/grant.hpp"

namespace tw::permissions::detail {

// ---- Stage 1: the full catalogue with owned strings (transient, constant evaluation only) ----

struct TPermission {
    std::string id;
    std::vector<std::string> allow, deny, scope_allow, scope_deny;
};
struct TSet {
    std::string id;
    std::vector<std::string> members;
};
struct TManifest {
    std::string name;
    std::vector<std::string> default_set;
    std::vector<TPermission> permissions;
    std::vector<TSet> sets;
};

constexpr std::vector<std::string> strings(std::span<const std::string_view> items) {
    std::vector<std::string> out;
    for (auto s : items) out.emplace_back(s);
    return out;
}

constexpr std::string dashed(std::string_view command) {
    std::string s(command);
    for (auto& c : s)
        if (c == '_') c = '-';
    return s;
}

constexpr std::string lower_variable(std::string_view variable) {  // "$APPDATA" -> "appdata"
    std::string s(variable.substr(1));
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

constexpr void add_fs_scopes(TManifest& m, const std::string& base,
                             std::span<const std::string_view> folders) {
    TPermission plain{"scope-" + base, {}, {}, {}, {}};
    TPermission index{"scope-" + base + "-index", {}, {}, {}, {}};
    TPermission recursive{"scope-" + base + "-recursive", {}, {}, {}, {}};
    for (auto folder : folders) {
        std::string f(folder);
        plain.scope_allow.push_back(f);
        plain.scope_allow.push_back(f + "/*");
        index.scope_allow.push_back(f);
        recursive.scope_allow.push_back(f);
        recursive.scope_allow.push_back(f + "/**");
    }
    m.permissions.push_back(std::move(plain));
    m.permissions.push_back(std::move(index));
    m.permissions.push_back(std::move(recursive));
    for (const auto& s : kFsBaseSets) {
        m.sets.push_back({"allow-" + base + std::string(s.suffix),
                          {std::string(s.bundle), "scope-" + base + std::string(s.scope_suffix)}});
    }
}

constexpr void add_fs_extras(TManifest& m) {
    for (const auto& wider : kFsWiderAllows) {
        auto it = std::find_if(m.permissions.begin(), m.permissions.end(),
                               [&](const TPermission& p) { return p.id == wider.id; });
        if (it == m.permissions.end()) throw "wider allow permission names no command";
        it->allow = strings(wider.allow);
    }
    for (const auto& b : kFsBundles)
        m.permissions.push_back({std::string(b.id), strings(b.allow), {}, {}, {}});
    for (auto id : kFsEmptyPermissions) m.permissions.push_back({std::string(id), {}, {}, {}, {}});
    add_fs_scopes(m, std::string(kFsAppBase), kFsAppFolders);
    for (auto variable : kFsPathVariables) {
        std::string_view one[] = {variable};
        add_fs_scopes(m, lower_variable(variable), one);
    }
    m.sets.push_back({"deny-default", strings(kFsDenyDefaultMembers)});
}

// Sorts through an index vector: GCC 12 cannot move short strings around inside std::sort during constant
// evaluation.
template <class T>
constexpr std::vector<T> sorted_by_id(const std::vector<T>& items) {
    std::vector<std::size_t> order(items.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return items[a].id < items[b].id; });
    std::vector<T> out;
    out.reserve(items.size());
    for (auto i : order) out.push_back(items[i]);
    return out;
}

constexpr std::vector<TManifest> build_catalogue() {
    std::vector<TManifest> out;
    for (const auto& src : kManifests) {
        TManifest m{std::string(src.name), strings(src.default_set), {}, {}};
        for (auto c : src.commands) {
            m.permissions.push_back({"allow-" + dashed(c), {std::string(c)}, {}, {}, {}});
            m.permissions.push_back({"deny-" + dashed(c), {}, {std::string(c)}, {}, {}});
        }
        if (src.name == kFsManifest) add_fs_extras(m);
        m.permissions = sorted_by_id(m.permissions);
        m.sets = sorted_by_id(m.sets);
        for (std::size_t i = 1; i < m.permissions.size(); ++i)
            if (m.permissions[i - 1].id == m.permissions[i].id) throw "duplicate permission identifier";
        for (std::size_t i = 1; i < m.sets.size(); ++i)
            if (m.sets[i - 1].id == m.sets[i].id) throw "duplicate set identifier";
        out.push_back(std::move(m));
    }
    return out;
}

// ---- Stage 2: frozen into fixed-size arrays (one text pool, records by index) ----

struct Range {
    std::uint32_t begin = 0;
    std::uint32_t count = 0;
};
struct FrozenPermission {
    std::uint32_t id = 0;
    Range allow, deny, scope_allow, scope_deny;
};
struct FrozenSet {
    std::uint32_t id = 0;
    Range members;
};
struct FrozenManifest {
    std::uint32_t name = 0;
    Range default_set, permissions, sets;
};

struct Sizes {
    std::size_t chars = 0, texts = 0, permissions = 0, sets = 0, manifests = 0;
};

constexpr Sizes measure(const std::vector<TManifest>& cat) {
    Sizes s;
    auto text = [&](const std::string& t) {
        s.chars += t.size();
        ++s.texts;
    };
    auto texts = [&](const std::vector<std::string>& v) {
        for (const auto& t : v) text(t);
    };
    for (const auto& m : cat) {
        ++s.manifests;
        text(m.name);
        texts(m.default_set);
        for (const auto& p : m.permissions) {
            ++s.permissions;
            text(p.id);
            texts(p.allow);
            texts(p.deny);
            texts(p.scope_allow);
            texts(p.scope_deny);
        }
        for (const auto& set : m.sets) {
            ++s.sets;
            text(set.id);
            texts(set.members);
        }
    }
    return s;
}

template <Sizes S>
struct Frozen {
    std::array<char, S.chars> pool{};
    std::array<Range, S.texts> texts{};  // offset and length in pool
    std::array<FrozenPermission, S.permissions> permissions{};
    std::array<FrozenSet, S.sets> sets{};
    std::array<FrozenManifest, S.manifests> manifests{};
};

template <Sizes S>
constexpr Frozen<S> freeze(const std::vector<TManifest>& cat) {
    Frozen<S> f;
    std::uint32_t chars = 0, texts = 0, perms = 0, sets = 0, manifests = 0;
    auto text = [&](const std::string& t) {
        for (std::size_t i = 0; i < t.size(); ++i) f.pool[chars + i] = t[i];
        f.texts[texts] = Range{chars, static_cast<std::uint32_t>(t.size())};
        chars += static_cast<std::uint32_t>(t.size());
        return texts++;
    };
    auto list = [&](const std::vector<std::string>& v) {
        Range r{texts, static_cast<std::uint32_t>(v.size())};
        for (const auto& t : v) text(t);
        return r;
    };
    for (const auto& m : cat) {
        FrozenManifest& fm = f.manifests[manifests++];
        fm.name = text(m.name);
        fm.default_set = list(m.default_set);
        fm.permissions = Range{perms, static_cast<std::uint32_t>(m.permissions.size())};
        for (const auto& p : m.permissions) {
            FrozenPermission& fp = f.permissions[perms++];
            fp.id = text(p.id);
            fp.allow = list(p.allow);
            fp.deny = list(p.deny);
            fp.scope_allow = list(p.scope_allow);
            fp.scope_deny = list(p.scope_deny);
        }
        fm.sets = Range{sets, static_cast<std::uint32_t>(m.sets.size())};
        for (const auto& s : m.sets) {
            FrozenSet& fs = f.sets[sets++];
            fs.id = text(s.id);
            fs.members = list(s.members);
        }
    }
    return f;
}

// ---- Stage 3: the public views; each stage points into the static arrays of the one before ----

template <Sizes S>
constexpr std::array<std::string_view, S.texts> make_texts(const Frozen<S>& f) {
    std::array<std::string_view, S.texts> out{};
    for (std::size_t i = 0; i < S.texts; ++i)
        out[i] = std::string_view(f.pool.data() + f.texts[i].begin, f.texts[i].count);
    return out;
}

template <std::size_t N>
constexpr std::span<const std::string_view> view(const std::array<std::string_view, N>& texts, Range r) {
    return std::span<const std::string_view>(texts.data() + r.begin, r.count);
}

template <Sizes S>
constexpr std::array<Permission, S.permissions> make_permissions(
    const Frozen<S>& f, const std::array<std::string_view, S.texts>& t) {
    std::array<Permission, S.permissions> out{};
    for (std::size_t i = 0; i < S.permissions; ++i) {
        const auto& p = f.permissions[i];
        out[i] = Permission{t[p.id], view(t, p.allow), view(t, p.deny), view(t, p.scope_allow),
                            view(t, p.scope_deny)};
    }
    return out;
}

template <Sizes S>
constexpr std::array<PermissionSet, S.sets> make_sets(const Frozen<S>& f,
                                                      const std::array<std::string_view, S.texts>& t) {
    std::array<PermissionSet, S.sets> out{};
    for (std::size_t i = 0; i < S.sets; ++i)
        out[i] = PermissionSet{t[f.sets[i].id], view(t, f.sets[i].members)};
    return out;
}

template <Sizes S>
constexpr std::array<Manifest, S.manifests> make_manifests(const Frozen<S>& f,
                                                           const std::array<std::string_view, S.texts>& t,
                                                           const std::array<Permission, S.permissions>& perms,
                                                           const std::array<PermissionSet, S.sets>& sets) {
    std::array<Manifest, S.manifests> out{};
    for (std::size_t i = 0; i < S.manifests; ++i) {
        const auto& m = f.manifests[i];
        out[i] =
            Manifest{t[m.name], PermissionSet{"default", view(t, m.default_set)},
                     std::span<const Permission>(perms.data() + m.permissions.begin, m.permissions.count),
                     std::span<const PermissionSet>(sets.data() + m.sets.begin, m.sets.count)};
    }
    return out;
}

// ---- Stage 4: resolution of the capabilities into the grant ----

struct Resolved {
    std::vector<std::string_view> windows;
    std::vector<GrantedCommand> commands;
    std::vector<ScopePattern> fs_allow, fs_deny;
};

constexpr ScopePattern parse_fs_pattern(std::string_view text) {
    auto slash = text.find('/');
    std::string_view variable = text.substr(0, slash);
    std::string_view rest = slash == std::string_view::npos ? std::string_view{} : text.substr(slash);
    ScopePattern p{};
    if (variable == "$APPDATA")
        p.base = ScopeBase::app_data;
    else if (variable == "$TEMP")
        p.base = ScopeBase::temp;
    else
        throw "file-system scope names a folder the scope check does not know";
    if (rest.empty())
        p.reach = ScopeReach::itself;
    else if (rest == "/*")
        p.reach = ScopeReach::children;
    else if (rest == "/**")
        p.reach = ScopeReach::descendants;
    else
        throw "file-system scope pattern is not \"$X\", \"$X/*\" or \"$X/**\"";
    return p;
}

class Resolver {
  public:
    constexpr explicit Resolver(std::span<const Manifest> catalogue) : catalogue_(catalogue) {}

    constexpr Resolved run(std::span<const Capability> capabilities) {
        for (const auto& cap : capabilities) {
            std::uint8_t mask = 0;
            for (auto label : cap.windows) mask |= window_bit(label);
            for (const auto& ref : cap.permissions) {
                auto colon = ref.id.rfind(':');
                if (colon == std::string_view::npos) throw "permission reference without manifest";
                expand(ref.id.substr(0, colon), ref.id.substr(colon + 1), mask, ref, 0);
            }
        }
        std::sort(out_.commands.begin(), out_.commands.end(),
                  [](const GrantedCommand& a, const GrantedCommand& b) {
                      return a.group != b.group ? a.group < b.group : a.command < b.command;
                  });
        return std::move(out_);
    }

  private:
    constexpr std::uint8_t window_bit(std::string_view label) {
        if (label.empty() || label.find_first_of("*?[]{}\\") != std::string_view::npos)
            throw "window patterns must be exact labels";
        for (std::size_t i = 0; i < out_.windows.size(); ++i)
            if (out_.windows[i] == label) return static_cast<std::uint8_t>(1u << i);
        if (out_.windows.size() == 8) throw "more window labels than mask bits";
        out_.windows.push_back(label);
        return static_cast<std::uint8_t>(1u << (out_.windows.size() - 1));
    }

    constexpr const Manifest& manifest(std::string_view name) const {
        for (const auto& m : catalogue_)
            if (m.name == name) return m;
        throw "unknown manifest";
    }

    constexpr void expand_members(std::string_view manifest_name, std::span<const std::string_view> members,
                                  std::uint8_t mask, const PermissionRef& ref, int depth) {
        for (auto member : members) {
            auto colon = member.rfind(':');
            if (colon == std::string_view::npos)
                expand(manifest_name, member, mask, ref, depth + 1);
            else
                expand(member.substr(0, colon), member.substr(colon + 1), mask, ref, depth + 1);
        }
    }

    constexpr void expand(std::string_view manifest_name, std::string_view id, std::uint8_t mask,
                          const PermissionRef& ref, int depth) {
        if (depth > 8) throw "permission sets nest too deep";
        const Manifest& m = manifest(manifest_name);
        if (id == m.default_set.id) return expand_members(m.name, m.default_set.members, mask, ref, depth);
        for (const auto& set : m.sets)
            if (set.id == id) return expand_members(m.name, set.members, mask, ref, depth);
        for (const auto& p : m.permissions)
            if (p.id == id) return apply(m.name, p, mask, ref);
        throw "unknown permission";
    }

    constexpr void apply(std::string_view manifest_name, const Permission& p, std::uint8_t mask,
                         const PermissionRef& ref) {
        if (manifest_name == "core") throw "permission of the core manifest itself";
        std::string_view group = manifest_name.starts_with("core:") ? manifest_name.substr(5) : manifest_name;
        for (auto c : p.allow) row(group, c).allowed_windows |= mask;
        for (auto c : p.deny) row(group, c).denied_windows |= mask;
        bool has_scope = !p.scope_allow.empty() || !p.scope_deny.empty() || !ref.scope_allow.empty() ||
                         !ref.scope_deny.empty();
        if (!has_scope) return;
        // A scope on a permission without commands is its group's global scope. Command scopes and global
        // scopes of other groups have no reader in this system.
        if (!p.allow.empty() || !p.deny.empty()) throw "command scopes are not supported";
        if (group != "fs") throw "only the file-system plug-in reads a global scope";
        for (auto s : p.scope_allow) out_.fs_allow.push_back(parse_fs_pattern(s));
        for (auto s : ref.scope_allow) out_.fs_allow.push_back(parse_fs_pattern(s));
        for (auto s : p.scope_deny) out_.fs_deny.push_back(parse_fs_pattern(s));
        for (auto s : ref.scope_deny) out_.fs_deny.push_back(parse_fs_pattern(s));
    }

    constexpr GrantedCommand& row(std::string_view group, std::string_view command) {
        for (auto& r : out_.commands)
            if (r.group == group && r.command == command) return r;
        out_.commands.push_back(GrantedCommand{group, command, 0, 0});
        return out_.commands.back();
    }

    std::span<const Manifest> catalogue_;
    Resolved out_;
};

struct GrantSizes {
    std::size_t windows = 0, commands = 0, fs_allow = 0, fs_deny = 0;
};

template <GrantSizes S>
struct GrantTables {
    std::array<std::string_view, S.windows> windows{};
    std::array<GrantedCommand, S.commands> commands{};
    std::array<ScopePattern, S.fs_allow> fs_allow{};
    std::array<ScopePattern, S.fs_deny> fs_deny{};
};

template <GrantSizes S>
constexpr GrantTables<S> freeze_grant(const Resolved& r) {
    GrantTables<S> g;
    std::copy(r.windows.begin(), r.windows.end(), g.windows.begin());
    std::copy(r.commands.begin(), r.commands.end(), g.commands.begin());
    std::copy(r.fs_allow.begin(), r.fs_allow.end(), g.fs_allow.begin());
    std::copy(r.fs_deny.begin(), r.fs_deny.end(), g.fs_deny.begin());
    return g;
}

}  // namespace tw::permissions::detail
