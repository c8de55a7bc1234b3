// Strict readers of a world file's optional members, shared by the parsers of its sections.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tw::platform::sim {

using nlohmann::json;

// Strict reads of optional members for the windows and microphone sections: an integer must be a whole number
// in range, a boolean a boolean. The first problem is remembered as the error.
class Fields {
public:
    Fields(const json& obj, std::string where) : obj_(obj), where_(std::move(where)) {}

    const json* find(const char* key) const {
        auto it = obj_.find(key);
        return it == obj_.end() ? nullptr : &*it;
    }
    bool boolean(const char* key, bool fallback) {
        const json* v = find(key);
        if (!v) return fallback;
        if (!v->is_boolean()) return wrong_type(key), fallback;
        return v->get<bool>();
    }
    std::string string(const char* key, std::string fallback) {
        const json* v = find(key);
        if (!v) return fallback;
        if (!v->is_string()) return wrong_type(key), fallback;
        return v->get<std::string>();
    }
    std::optional<std::string> string_or_null(const char* key) {
        const json* v = find(key);
        if (!v || v->is_null()) return std::nullopt;
        if (!v->is_string()) return wrong_type(key), std::nullopt;
        return v->get<std::string>();
    }
    uint64_t unsigned_int(const char* key, uint64_t fallback, uint64_t min, uint64_t max) {
        const json* v = find(key);
        if (!v) return fallback;
        if (!v->is_number_integer()) return wrong_type(key), fallback;
        if (!v->is_number_unsigned()) return out_of_range(key, min, max), fallback;  // negative
        auto n = v->get<uint64_t>();
        if (n < min || n > max) return out_of_range(key, min, max), fallback;
        return n;
    }
    double number(const char* key, double fallback) {
        const json* v = find(key);
        if (!v) return fallback;
        if (!v->is_number()) return wrong_type(key), fallback;
        return v->get<double>();
    }
    void fail(const std::string& text) {
        if (!error_) error_ = "world file: " + where_ + text;
    }
    const std::optional<std::string>& error() const { return error_; }

private:
    void wrong_type(const char* key) { fail(std::string(".") + key + " has the wrong type"); }
    void out_of_range(const char* key, uint64_t min, uint64_t max) {
        fail(std::string(".") + key + " must be an integer from " + std::to_string(min) + " to " +
             std::to_string(max));
    }

    const json& obj_;
    std::string where_;
    std::optional<std::string> error_;
};

inline bool as_int32(const json& v, int32_t& out) {
    if (!v.is_number_integer()) return false;
    if (v.is_number_unsigned() ? v.get<uint64_t>() > INT32_MAX : v.get<int64_t>() < INT32_MIN) return false;
    out = v.get<int32_t>();
    return true;
}

}  // namespace tw::platform::sim
