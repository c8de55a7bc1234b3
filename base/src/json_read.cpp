#include "base/json_read.hpp"

#include <charconv>

#include "base/text.hpp"

namespace tw::json {

namespace {

// A float as a plain decimal, always with a decimal point: 3.5 -> "3.5", 3 -> "3.0", 1e20 -> "100000000000000000000.0".
std::string float_text(double d) {
    if (!std::isfinite(d)) return std::isnan(d) ? "NaN" : (d > 0 ? "inf" : "-inf");
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    std::string s(buf, r.ptr);
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

}  // namespace

Parsed parse_capped(std::string_view text, const ParseObserver& observe, int max_depth) {
    struct TooDeep {};
    auto cap = [&](int depth, Json::parse_event_t event, Json& parsed) {
        // `depth` counts the containers around the one that opens.
        if ((event == Json::parse_event_t::array_start || event == Json::parse_event_t::object_start) &&
            depth >= max_depth)
            throw TooDeep{};
        return observe ? observe(depth, event, parsed) : true;
    };
    Parsed out;
    try {
        out.value = Json::parse(text.begin(), text.end(), cap, /*allow_exceptions=*/false);
    } catch (const TooDeep&) {
        out.value = Json(Json::value_t::discarded);
        out.too_deep = true;
        out.error = "JSON nested deeper than " + std::to_string(max_depth) + " levels";
        return out;
    }
    if (out.value.is_discarded()) out.error = "not valid JSON";
    return out;
}

std::string describe(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
        case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
        case Json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
        case Json::value_t::string: return "string " + debug_quoted(v.get_ref<const std::string&>());
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "byte array";
    }
}

void invalid_type(const Json& v, std::string_view expected) {
    throw DecodeError{"invalid type: " + describe(v) + ", expected " + std::string(expected)};
}

void invalid_value(const Json& v, std::string_view expected) {
    throw DecodeError{"invalid value: " + describe(v) + ", expected " + std::string(expected)};
}

}  // namespace tw::json
