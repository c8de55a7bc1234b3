#include "assets/serving.hpp"

#include <gtest/gtest.h>

#include "assets/fixture_table.hpp"
#include "test_support.hpp"

namespace tw::assets {
namespace {

using testing::brotli;
using testing::HandMadeTable;

TEST(Resolve, FallsBackToSuffixesThenToThePage) {
    const struct {
        const char* path;
        const char* key;
    } cases[] = {
        {"/index.html", "/index.html"},
        {"/assets/app.js", "/assets/app.js"},
        {"/foo", "/foo.html"},
        {"/dir", "/dir/index.html"},
        {"/dir/index", "/dir/index.html"},
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/nowhere", "/index.html"},
        {"/nowhere.html", "/index.html"},
        {"/dir/", "/index.html"},
        {"/assets/APP.JS", "/index.html"},
    };
    const AssetTable& table = fixture_table();
    for (const auto& c : cases) {
        const auto r = resolve(table, c.path);
        ASSERT_TRUE(r) << c.path;
        EXPECT_EQ(r->key, c.key) << c.path;
        EXPECT_EQ(r->bytes, table.get(c.key)) << c.path;
    }
}

TEST(Resolve, UnreadableStreamFallsThroughAndNoPageMeansNothing) {
    const HandMadeTable with_page({{"/index.html", brotli("<p>page</p>")}, {"/broken.js", "\x01\x02\x03"}});
    const auto r = resolve(with_page.table(), "/broken.js");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->key, "/index.html");
    EXPECT_EQ(r->bytes, "<p>page</p>");

    const HandMadeTable without_page({{"/a.js", brotli("a()")}, {"/index.html", "corrupt"}});
    EXPECT_TRUE(resolve(without_page.table(), "/a.js"));
    EXPECT_FALSE(resolve(without_page.table(), "/b.js"));
}

TEST(MimeType, ByExtension) {
    const struct {
        const char* path;
        const char* type;
    } cases[] = {
        {"/index.html", "text/html"},
        {"/assets/index-whobDcOX.js", "text/javascript"},
        {"/assets/index-kJ97JE19.css", "text/css"},
        {"/assets/font.woff2", "font/woff2"},
        {"/logo.png", "image/png"},
        {"/data.json", "application/json"},
        {"/icon.svg", "image/svg+xml"},
        {"/favicon.ico", "image/x-icon"},
        {"/notes.txt", "text/plain"},
        {"/LOGO.PNG", "image/png"},
        {"/archive.tar.gz", "application/octet-stream"},
        {"/no-extension", "application/octet-stream"},
        {"/dir.js/file", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(mime_type(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace tw::assets
