#include <gtest/gtest.h>

#include <set>

#include "embed_core.hpp"
#include "fmt/format.h"

namespace tw::embed_assets {
namespace {

TEST(InlineScripts, FindsTheTextOfScriptsWithoutSource) {
    struct Case {
        const char* html;
        std::vector<std::string> scripts;
    };
    const Case cases[] = {
        {"<html><head></head><body></body></html>", {}},
        {"<script src=\"/a.js\"></script>", {}},
        {"<script type=module src=/a.js></script><script>a()</script>", {"a()"}},
        {"<script SRC='/a.js'></script>", {}},
        {"<script src></script>", {}},  // an empty src is still a source
        {"<script data-src=\"x\">b()</script>", {"b()"}},
        {"<script></script>", {""}},
        {"<script title='x > y' defer>c()</script>", {"c()"}},
        {"<ScRiPt>d()</sCrIpT >", {"d()"}},
        {"<script>if (a</b) e()</script>", {"if (a</b) e()"}},
        {"<script>f('</scripts>')</script>", {"f('</scripts>')"}},
        {"<!-- <script>g()</script> --><script>h()</script>", {"h()"}},
        {"<scripts>i()</scripts><noscript>j()</noscript>", {}},
        {"<script>\r\nk()\r\n\rl()\n</script>", {"\nk()\n\nl()\n"}},
        {"<script>one()</script>text<script>two()</script>", {"one()", "two()"}},
        {"<script>never closed", {"never closed"}},
    };
    for (const Case& c : cases) EXPECT_EQ(inline_scripts(c.html), c.scripts) << c.html;
}

TEST(PerfectHashBuilder, PutsEveryKeyInItsOwnSlot) {
    for (const std::size_t n : {1u, 2u, 5u, 16u, 300u}) {
        std::vector<std::string> keys;
        for (std::size_t i = 0; i < n; ++i) keys.push_back(fmt::format("/assets/file-{}.js", i));
        const PerfectHashLayout layout = build_perfect_hash(keys);
        ASSERT_EQ(layout.displacements.size(), (n + 4) / 5);
        ASSERT_EQ(layout.slots.size(), n);
        std::set<std::size_t> placed;
        for (std::size_t s = 0; s < n; ++s) {
            const std::string& key = keys[layout.slots[s]];
            placed.insert(layout.slots[s]);
            EXPECT_EQ(assets::slot_of(assets::hash_key_bytes(key, layout.hash_key), layout.displacements, n),
                      s);
        }
        EXPECT_EQ(placed.size(), n);
        // The same keys always give the same table.
        const PerfectHashLayout again = build_perfect_hash(keys);
        EXPECT_EQ(again.hash_key, layout.hash_key);
        EXPECT_EQ(again.slots, layout.slots);
    }
}

TEST(PerfectHashBuilder, EmptyKeySetHasNoDisplacements) {
    const PerfectHashLayout layout = build_perfect_hash({});
    EXPECT_TRUE(layout.displacements.empty());
    EXPECT_TRUE(layout.slots.empty());
}

}  // namespace
}  // namespace tw::embed_assets
