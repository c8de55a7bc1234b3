// Decoding of JSON values into the system's types, with the reasons the interface receives when a value has the
// wrong shape ("invalid type: integer `5`, expected a string", "missing field `x`", ...).
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/json_write.hpp"

namespace tw::json {

// The deepest nesting of arrays and objects in a document read from outside the program: far above any message
// the program exchanges, low enough that every recursive walk of a document (copy, comparison, serialisation,
// decoding) stays shallow.
inline constexpr int kMaxDepth = 128;

// Sees every parse event, as nlohmann's parser callback does (depth, event, value); true keeps the value.
using ParseObserver = std::function<bool(int depth, Json::parse_event_t event, Json& parsed)>;

// One document parsed from outside text; `error` is empty when it was read.
struct Parsed {
    Json value;
    std::string error;
    bool too_deep = false;
    explicit operator bool() const { return error.empty(); }
};

// Parses one JSON document read from outside the program (a page, a service, a file, another process). Text
// that is not one JSON value is refused with "not valid JSON"; a document that opens more than `max_depth`
// nested arrays or objects is refused with "JSON nested deeper than {max_depth} levels" (too_deep) as soon as
// the parser reaches that level, before it builds or reads anything more. Every JSON text from outside is read
// through here.
Parsed parse_capped(std::string_view text, const ParseObserver& observe = nullptr, int max_depth = kMaxDepth);

// Raised inside decoding only; callers turn it into their own error value.
struct DecodeError {
    std::string reason;
};

// How a value is described in a reason: "integer `5`", "string \"a\"", "null", "sequence", "map".
std::string describe(const Json& v);
[[noreturn]] void invalid_type(const Json& v, std::string_view expected);
[[noreturn]] void invalid_value(const Json& v, std::string_view expected);

// The name a record gives itself in reasons ("struct RegionRect"); declared as `static constexpr const char*
// json_name`.
template <class T>
concept NamedRecord = Record<T> && requires { T::json_name; };

template <class T>
T decode(const Json& v);

namespace detail {

template <class I>
I decode_integer(const Json& v, std::string_view expected) {
    if (v.is_number_unsigned()) {
        auto u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<I>::max())) invalid_value(v, expected);
        return static_cast<I>(u);
    }
    if (v.is_number_integer()) {
        auto s = v.get<int64_t>();
        if constexpr (std::is_unsigned_v<I>) {
            if (s < 0) invalid_value(v, expected);
            if (static_cast<uint64_t>(s) > std::numeric_limits<I>::max()) invalid_value(v, expected);
        } else {
            if (s < std::numeric_limits<I>::min() || s > std::numeric_limits<I>::max()) invalid_value(v, expected);
        }
        return static_cast<I>(s);
    }
    invalid_type(v, expected);
}

template <class I>
constexpr const char* integer_name() {
    if constexpr (std::is_same_v<I, uint64_t>) return "u64";
    if constexpr (std::is_same_v<I, int64_t>) return "i64";
    if constexpr (std::is_same_v<I, uint32_t>) return "u32";
    if constexpr (std::is_same_v<I, int32_t>) return "i32";
    if constexpr (std::is_same_v<I, uint16_t>) return "u16";
    if constexpr (std::is_same_v<I, int16_t>) return "i16";
    if constexpr (std::is_same_v<I, uint8_t>) return "u8";
    if constexpr (std::is_same_v<I, int8_t>) return "i8";
}

template <class T>
std::string record_name() {
    if constexpr (NamedRecord<T>) {
        return std::string("struct ") + T::json_name;
    } else {
        return "a record";
    }
}

template <class T>
T decode_record(const Json& v) {
    constexpr auto fields = T::json_fields();
    constexpr size_t n = std::tuple_size_v<decltype(fields)>;
    T out{};
    if (v.is_array()) {
        size_t i = 0;
        std::apply(
            [&](const auto&... f) {
                ((i < v.size() ? void(out.*(f.member) = decode<std::remove_cvref_t<decltype(out.*(f.member))>>(v[i]))
                               : throw DecodeError{"invalid length " + std::to_string(i) + ", expected " +
                                                   record_name<T>() + " with " + std::to_string(n) + " elements"},
                  ++i),
                 ...);
            },
            fields);
        if (v.size() > n) throw DecodeError{"invalid length " + std::to_string(v.size()) + ", expected fewer elements in array"};
        return out;
    }
    if (!v.is_object()) invalid_type(v, record_name<T>());
    // Members in the object's (sorted) order, as they are met; then the missing ones in field order.
    bool seen[n] = {};
    for (auto it = v.begin(); it != v.end(); ++it) {
        size_t k = 0;
        std::apply(
            [&](const auto&... f) {
                ((it.key() == f.name
                      ? void((out.*(f.member) = decode<std::remove_cvref_t<decltype(out.*(f.member))>>(*it),
                              seen[k] = true))
                      : void(),
                  ++k),
                 ...);
            },
            fields);
    }
    size_t k = 0;
    std::apply(
        [&](const auto&... f) {
            ((!seen[k] && !is_optional<std::remove_cvref_t<decltype(out.*(f.member))>>::value
                  ? throw DecodeError{std::string("missing field `") + f.name + "`"}
                  : void(),
              ++k),
             ...);
        },
        fields);
    return out;
}

}  // namespace detail

template <class T>
T decode(const Json& v) {
    if constexpr (is_optional<T>::value) {
        if (v.is_null()) return std::nullopt;
        return decode<typename T::value_type>(v);
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!v.is_string()) invalid_type(v, "a string");
        return v.get<std::string>();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!v.is_boolean()) invalid_type(v, "a boolean");
        return v.get<bool>();
    } else if constexpr (std::is_same_v<T, double>) {
        if (!v.is_number()) invalid_type(v, "f64");
        return v.get<double>();
    } else if constexpr (std::is_integral_v<T>) {
        return detail::decode_integer<T>(v, detail::integer_name<T>());
    } else if constexpr (is_vector<T>::value) {
        if (!v.is_array()) invalid_type(v, "a sequence");
        T out;
        out.reserve(v.size());
        for (const auto& e : v) out.push_back(decode<typename T::value_type>(e));
        return out;
    } else if constexpr (std::is_same_v<T, Json>) {
        return v;
    } else if constexpr (Record<T>) {
        return detail::decode_record<T>(v);
    } else {
        static_assert(sizeof(T) == 0, "no JSON decoding for this type");
    }
}

}  // namespace tw::json
