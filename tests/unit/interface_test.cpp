#include <gtest/gtest.h>

#include <regex>

#include "assets/interface_table.hpp"
#include "assets/serving.hpp"
#include "host/loopback.hpp"

namespace tw {
namespace {

TEST(Interface, TheEmbeddedBuildHasThePageItsScriptsStylesFontsAndLogo) {
    const auto& table = assets::interface_table();
    auto page = table.get("/index.html");
    ASSERT_TRUE(page) << "the interface was not built into dist/ before the native build";
    EXPECT_NE(page->find("<title>Tallowick AI</title>"), std::string::npos);
    EXPECT_NE(page->find("<div id=\"root\"></div>"), std::string::npos);
    std::smatch m;
    std::regex module(R"(<script type="module" crossorigin src="(/assets/[^"]+\.js)\"></script>)");
    ASSERT_TRUE(std::regex_search(*page, m, module));
    EXPECT_TRUE(table.get(m[1].str()));
    size_t scripts = 0, fonts = 0, styles = 0;
    for (const auto& f : table.iterate()) {
        std::string_view k = f.key;
        scripts += k.ends_with(".js");
        fonts += k.ends_with(".woff2");
        if (k.ends_with(".css")) {
            ++styles;
            auto css = table.get(k);
            ASSERT_TRUE(css);
            for (const char* face : {"Inter", "Manrope", "Material Symbols Outlined"})
                EXPECT_NE(css->find(face), std::string::npos) << face;
        }
    }
    // The main script and the parts loaded when they are first needed (pages, the small windows' views, the
    // bindings), each of those it names there.
    EXPECT_GT(scripts, 10u);
    auto main_script = table.get(m[1].str());
    // As an import beside it ("./X.js") or as a part to preload with one ("assets/X.js").
    std::regex chunk(R"re("(?:\./|assets/)([A-Za-z0-9_-]+\.js)")re");
    size_t named = 0;
    for (auto it = std::sregex_iterator(main_script->begin(), main_script->end(), chunk); it != std::sregex_iterator();
         ++it, ++named)
        EXPECT_TRUE(table.get("/assets/" + (*it)[1].str())) << it->str();
    EXPECT_GT(named, 10u);
    EXPECT_EQ(styles, 1u);
    EXPECT_EQ(fonts, 10u);
    EXPECT_TRUE(table.get("/tallowick-logo.png"));
    // The page has no inline script: its policy hashes are exactly the script files'.
    EXPECT_EQ(table.csp_hashes("/index.html").size(), scripts);
    EXPECT_EQ(assets::resolve(table, "/settings/anything")->key, "/index.html");
}

TEST(Interface, ScriptHashesJoinTheScriptSourceDirectiveOnly) {
    EXPECT_EQ(host::csp_with_hashes("default-src 'self'; script-src 'self' 'unsafe-inline'; font-src 'self'",
                                    {"'sha256-a'", "'sha256-b'"}),
              "default-src 'self'; script-src 'self' 'unsafe-inline' 'sha256-a' 'sha256-b'; font-src 'self'");
    EXPECT_EQ(host::csp_with_hashes("default-src 'self'", {"'sha256-a'"}), "default-src 'self'");
}

}  // namespace
}  // namespace tw
