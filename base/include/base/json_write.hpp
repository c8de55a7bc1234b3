// Compact JSON encoding of the system's values: records keep their field order, an absent optional is null,
// a non-finite float is null, floats are written in their shortest exact form for their own width.
#pragma once

#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace tw::json {

using Json = nlohmann::json;

// One field of a record: its JSON name and the member it maps to.
template <class T, class M>
struct Field {
    const char* name;
    M T::*member;
};
template <class T, class M>
constexpr Field<T, M> field(const char* name, M T::*member) {
    return {name, member};
}

// A record declares `static constexpr auto json_fields()` returning a tuple of fields in declaration order.
template <class T>
concept Record = requires { T::json_fields(); };

// The JSON null value for results that carry nothing.
struct Null {};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

void write_string(std::string& out, std::string_view s);

template <class F>
void write_float(std::string& out, F v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

template <class T>
void write(std::string& out, const T& v) {
    if constexpr (std::is_same_v<T, Null> || std::is_same_v<T, std::nullptr_t>) {
        out += "null";
    } else if constexpr (std::is_same_v<T, bool>) {
        out += v ? "true" : "false";
    } else if constexpr (std::is_floating_point_v<T>) {
        write_float(out, v);
    } else if constexpr (std::is_integral_v<T>) {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, v);
        out.append(buf, r.ptr);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        write_string(out, std::string_view(v));
    } else if constexpr (is_optional<T>::value) {
        if (v) {
            write(out, *v);
        } else {
            out += "null";
        }
    } else if constexpr (is_vector<T>::value) {
        out += '[';
        bool first = true;
        for (const auto& e : v) {
            if (!first) out += ',';
            first = false;
            write(out, e);
        }
        out += ']';
    } else if constexpr (std::is_same_v<T, Json>) {
        out += v.dump(-1, ' ', false, Json::error_handler_t::replace);
    } else if constexpr (Record<T>) {
        out += '{';
        bool first = true;
        std::apply(
            [&](const auto&... f) {
                ((out += first ? "" : ",", first = false, write_string(out, f.name), out += ':',
                  write(out, v.*(f.member))),
                 ...);
            },
            T::json_fields());
        out += '}';
    } else {
        static_assert(sizeof(T) == 0, "no JSON encoding for this type");
    }
}

template <class T>
std::string encode(const T& v) {
    std::string out;
    write(out, v);
    return out;
}

}  // namespace tw::json
