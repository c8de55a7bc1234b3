#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json_read.hpp"
#include "base/json_write.hpp"
#include "dictate/session.hpp"
#include "recording/types.hpp"

namespace tw {
namespace {

using json::Json;
using dictate::ForegroundSnapshot;
using recording::RegionRect;

struct Nested {
    ForegroundSnapshot snapshot;
    std::vector<float> levels;
    static constexpr auto json_fields() {
        return std::tuple{json::field("snapshot", &Nested::snapshot), json::field("levels", &Nested::levels)};
    }
};

TEST(JsonWrite, RecordsKeepFieldOrderAndWriteAbsentOptionalsAsNull) {
    ForegroundSnapshot s{42, std::nullopt, "Notes \"draft\"", 7, 1700000000000};
    EXPECT_EQ(json::encode(s),
              R"({"pid":42,"bundle_id":null,"title":"Notes \"draft\"","hwnd":7,"captured_at_ms":1700000000000})");
    Nested n{s, {0.15f, std::numeric_limits<float>::infinity(), std::nanf("")}};
    EXPECT_EQ(json::encode(n).substr(json::encode(n).find("\"levels\"")), R"("levels":[0.15,null,null]})");
}

TEST(JsonWrite, ScalarsAreCompactAndShortest) {
    struct Case {
        std::string got, want;
    } cases[] = {
        {json::encode(0.15f), "0.15"},
        {json::encode(0.1), "0.1"},
        {json::encode(1.0f / 3.0f), "0.33333334"},
        {json::encode(-0.0), "-0"},
        {json::encode(std::numeric_limits<double>::quiet_NaN()), "null"},
        {json::encode(-std::numeric_limits<double>::infinity()), "null"},
        {json::encode(uint64_t{18446744073709551615u}), "18446744073709551615"},
        {json::encode(int32_t{-5}), "-5"},
        {json::encode(true), "true"},
        {json::encode(json::Null{}), "null"},
        {json::encode(std::vector<std::string>{"a", "b"}), R"(["a","b"])"},
        {json::encode(std::optional<std::string>{}), "null"},
        {json::encode(std::string("tab\there\nnul\x01")), R"("tab\there\nnul\u0001")"},
        {json::encode(std::string("caf\xc3\xa9")), "\"caf\xc3\xa9\""},
        {json::encode(std::string("bad\xff byte")), "\"bad\xef\xbf\xbd byte\""},
        {json::encode(std::string("cut \xe2\x82")), "\"cut \xef\xbf\xbd\xef\xbf\xbd\""},
    };
    for (auto& c : cases) EXPECT_EQ(c.got, c.want);
}

template <class T>
std::string reason(const std::string& text) {
    try {
        (void)json::decode<T>(Json::parse(text));
    } catch (const json::DecodeError& e) {
        return e.reason;
    }
    return "ok";
}

TEST(JsonRead, DocumentsFromOutsideStopAtTheDepthLimit) {
    auto arrays = [](size_t n) { return std::string(n, '[') + std::string(n, ']'); };
    std::string objects;
    for (int i = 0; i < 64; ++i) objects += "{\"a\":[";
    objects += "1";
    for (int i = 0; i < 64; ++i) objects += "]}";
    std::string unclosed(16 * 1024 * 1024, '[');  // stopped at the limit, not read to the end
    struct Case {
        std::string text;
        const char* error;  // "" when read
        bool too_deep;
    } cases[] = {
        {arrays(128), "", false},
        {objects, "", false},
        {"[" + objects + "]", "JSON nested deeper than 128 levels", true},
        {arrays(129), "JSON nested deeper than 128 levels", true},
        {arrays(100000), "JSON nested deeper than 128 levels", true},
        {unclosed, "JSON nested deeper than 128 levels", true},
        {arrays(100), "", false},
        {"[1,", "not valid JSON", false},
        {"[] []", "not valid JSON", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        auto doc = json::parse_capped(c.text);
        EXPECT_EQ(doc.error, c.error);
        EXPECT_EQ(doc.too_deep, c.too_deep);
        EXPECT_EQ(bool(doc), c.error[0] == 0);
    }
    EXPECT_EQ(json::parse_capped(arrays(5), nullptr, 4).error, "JSON nested deeper than 4 levels");

    // The observer sees the events as nlohmann's parser callback does; what it drops is left out.
    std::vector<std::string> keys;
    auto doc = json::parse_capped(R"({"b":1,"a":{"c":2}})", [&](int depth, Json::parse_event_t event, Json& v) {
        if (event == Json::parse_event_t::key) keys.push_back(std::to_string(depth) + v.get<std::string>());
        return !(event == Json::parse_event_t::key && v == "b");
    });
    ASSERT_TRUE(doc);
    EXPECT_EQ(keys, (std::vector<std::string>{"1b", "1a", "2c"}));
    EXPECT_EQ(doc.value, Json::parse(R"({"a":{"c":2}})"));
}

TEST(JsonRead, ReasonsNameTheValueFoundAndTheKindWanted) {
    struct Case {
        std::string got, want;
    } cases[] = {
        {reason<std::string>("5"), "invalid type: integer `5`, expected a string"},
        {reason<std::string>("null"), "invalid type: null, expected a string"},
        {reason<std::string>("true"), "invalid type: boolean `true`, expected a string"},
        {reason<std::string>("[1]"), "invalid type: sequence, expected a string"},
        {reason<std::string>("{}"), "invalid type: map, expected a string"},
        {reason<uint64_t>("3.5"), "invalid type: floating point `3.5`, expected u64"},
        {reason<uint64_t>("3.0"), "invalid type: floating point `3.0`, expected u64"},
        {reason<uint64_t>("-1"), "invalid value: integer `-1`, expected u64"},
        {reason<uint64_t>("\"3\""), "invalid type: string \"3\", expected u64"},
        {reason<uint64_t>("18446744073709551615"), "ok"},
        {reason<int64_t>("18446744073709551615"), "invalid value: integer `18446744073709551615`, expected i64"},
        {reason<int64_t>("-9223372036854775808"), "ok"},
        {reason<double>("7"), "ok"},
        {reason<double>("\"x\""), "invalid type: string \"x\", expected f64"},
        {reason<bool>("0"), "invalid type: integer `0`, expected a boolean"},
        {reason<std::vector<std::string>>("\"ls\""), "invalid type: string \"ls\", expected a sequence"},
        {reason<std::vector<std::string>>("[\"a\", 2]"), "invalid type: integer `2`, expected a string"},
        {reason<std::optional<std::string>>("null"), "ok"},
        {reason<std::optional<std::string>>("1"), "invalid type: integer `1`, expected a string"},
    };
    for (auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(JsonRead, RecordsAsObjectsOrArrays) {
    EXPECT_EQ(json::decode<RegionRect>(Json::parse(R"({"x":1,"y":2,"width":3,"height":4,"extra":true})")),
              (RegionRect{1, 2, 3, 4}));
    EXPECT_EQ(json::decode<RegionRect>(Json::parse("[1,2,3,4]")), (RegionRect{1, 2, 3, 4}));
    ForegroundSnapshot want{9, std::nullopt, "T", std::nullopt, 5};
    EXPECT_EQ(json::decode<ForegroundSnapshot>(Json::parse(R"({"pid":9,"title":"T","captured_at_ms":5})")), want);
    EXPECT_EQ(json::decode<ForegroundSnapshot>(Json::parse(R"([9,null,"T",null,5])")), want);

    struct Case {
        std::string got, want;
    } cases[] = {
        {reason<RegionRect>(R"({"y":2,"width":3,"height":4})"), "missing field `x`"},
        {reason<RegionRect>(R"({"x":1,"y":2})"), "missing field `width`"},
        {reason<RegionRect>("[1,2,3]"), "invalid length 3, expected struct RegionRect with 4 elements"},
        {reason<RegionRect>("[1,2,3,4,5]"), "invalid length 5, expected fewer elements in array"},
        {reason<RegionRect>("\"r\""), "invalid type: string \"r\", expected struct RegionRect"},
        {reason<RegionRect>("[1,2,3,5000000000]"), "invalid value: integer `5000000000`, expected i32"},
        {reason<RegionRect>(R"({"x":"1","y":"2","width":3,"height":4})"), "invalid type: string \"1\", expected i32"},
        {reason<ForegroundSnapshot>("[1,null,null,null]"),
         "invalid length 4, expected struct ForegroundSnapshot with 5 elements"},
        {reason<ForegroundSnapshot>(R"({"pid":1})"), "missing field `captured_at_ms`"},
    };
    for (auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace tw
