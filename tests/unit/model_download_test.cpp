// The speech model's download against a local HTTPS stand-in serving a small file: resumption after a cut,
// the checksum, statuses, redirects, the size limit and the disk; then the command with its progress channel,
// its one-at-a-time rule and the lookup of the downloaded model.
#include "dictate/model_download.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <random>

#include "dictate/model.hpp"
#include "fakes/https_server.hpp"
#include "support/eventually.hpp"
#include "support/scoped_env.hpp"
#include "support/test_app.hpp"

namespace tw::dictate {
namespace {

namespace fs = std::filesystem;
using fakes::HttpsServer;
using fakes::Route;

struct Pki {
    fakes::TestAuthority ca = std::move(fakes::TestAuthority::create("Test Model CA").value());
    fakes::PemPair server = ca.issue_server("127.0.0.1", "IP:127.0.0.1,DNS:localhost").value();
};
const Pki& pki() {
    static const Pki p;
    return p;
}

std::string sha256_hex(std::string_view data) {
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
    std::string out;
    for (unsigned char b : md) out += "0123456789abcdef"[b >> 4], out += "0123456789abcdef"[b & 15];
    return out;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Route file_route(std::string body) {
    Route r = fakes::ok(std::move(body));
    r.ranges = true;
    return r;
}

class ModelDownloadTest : public ::testing::Test {
  protected:
    fs::path dir = fs::path(::testing::TempDir()) / ("tw-model-" + std::to_string(::getpid()));
    HttpsServer server{pki().server};
    std::string model = [] {
        std::mt19937 random(11);
        std::string s(700'000, '\0');
        for (auto& c : s) c = static_cast<char>(random());
        return s;
    }();
    std::vector<DownloadProgress> progress;

    void SetUp() override { fs::remove_all(dir); }
    void TearDown() override { fs::remove_all(dir); }

    ModelDownload download(const std::string& path, std::string sha = {}) {
        ModelDownload d;
        d.folder = dir / "models";
        d.source = {server.url(path), sha.empty() ? sha256_hex(model) : sha};
        d.extra_trust_anchors_pem = {pki().ca.cert_pem()};
        d.timeout = std::chrono::seconds(20);
        return d;
    }
    Result<fs::path> run(const ModelDownload& d) {
        progress.clear();
        return download_model(d, [&](const DownloadProgress& p) { progress.push_back(p); });
    }
    fs::path final_path() const { return dir / "models" / kModelFileName; }
    fs::path part_path() const { return dir / "models" / (std::string(kModelFileName) + ".part"); }
};

TEST_F(ModelDownloadTest, DownloadsVerifiesAndMovesTheModelIntoPlaceWithItsProgress) {
    server.route("/model.bin", file_route(model));
    auto got = run(download("/model.bin"));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, final_path());
    EXPECT_EQ(read_file(final_path()), model);
    EXPECT_FALSE(fs::exists(part_path()));
    EXPECT_EQ(fs::status(final_path()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress.front().received, 0u);
    for (size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i].received, progress[i - 1].received);
    for (const auto& p : progress) EXPECT_EQ(p.total, model.size());
    EXPECT_EQ(progress.back().received, model.size());
    EXPECT_EQ(json::encode(progress.back()), R"({"received":700000,"total":700000})");
}

TEST_F(ModelDownloadTest, ACutTransferIsResumedWithARangeAndAWholeAnswerStartsOver) {
    for (bool server_resumes : {true, false}) {
        SCOPED_TRACE(server_resumes ? "the server serves the range"
                                    : "the server sends the whole file again");
        fs::remove_all(dir);
        server.clear_requests();
        Route cut = file_route(model);
        cut.cut_after = 300'000;
        server.route("/model.bin", cut);
        auto first = run(download("/model.bin"));
        ASSERT_FALSE(first);
        EXPECT_EQ(
            first.error().rfind(
                "Speech model download failed: downloading " + server.url("/model.bin") + " failed: ", 0),
            0u)
            << first.error();
        EXPECT_EQ(fs::file_size(part_path()), 300'000u) << "kept for the next start";
        EXPECT_FALSE(fs::exists(final_path()));

        Route whole = server_resumes ? file_route(model) : fakes::ok(model);
        server.route("/model.bin", whole);
        auto second = run(download("/model.bin"));
        ASSERT_TRUE(second) << second.error();
        EXPECT_EQ(read_file(final_path()), model);
        EXPECT_EQ(server.ranges(), (std::vector<std::string>{"", "bytes=300000-"}));
        EXPECT_EQ(progress.front().received, server_resumes ? 300'000u : 0u);
        EXPECT_EQ(progress.back().received, model.size());
    }
}

TEST_F(ModelDownloadTest, FailuresSayWhyAndLeaveNothingThatTheNextStartWouldTrust) {
    server.route("/model.bin", file_route(model));
    server.route("/missing.bin", fakes::failing(404, "gone"));
    server.route("/moved.bin", fakes::redirect(302, "/model.bin"));
    server.route("/plain.bin", fakes::redirect(302, "http://127.0.0.1:1/model.bin"));
    Route no_ranges_cut = fakes::ok(model);
    no_ranges_cut.cut_after = 1000;
    server.route("/cut.bin", no_ranges_cut);
    const std::string wrong = std::string(64, 'a');
    struct Case {
        const char* path;
        std::string sha;
        uint64_t limit;
        std::string error;  // empty: downloaded
    } cases[] = {
        {"/moved.bin", "", kModelSizeLimit, ""},
        {"/model.bin", wrong, kModelSizeLimit,
         "the file's SHA-256 is " + sha256_hex(model) + ", not the pinned " + wrong},
        {"/missing.bin", "", kModelSizeLimit,
         server.url("/missing.bin") + " answered with status 404 Not Found"},
        {"/plain.bin", "", kModelSizeLimit,
         "refusing the speech model address \"http://127.0.0.1:1/model.bin\": only https is allowed"},
        {"/model.bin", "", 500'000, "the file is larger than 500000 bytes"},
        {"/cut.bin", "", kModelSizeLimit, "downloading " + server.url("/cut.bin") + " failed: "},
        {"/model.bin", "not-a-digest", kModelSizeLimit,
         "the pinned SHA-256 \"not-a-digest\" is not 64 hexadecimal digits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + std::string(" ") + c.error);
        fs::remove_all(dir);
        auto d = download(c.path, c.sha);
        d.size_limit = c.limit;
        auto got = run(d);
        if (c.error.empty()) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(read_file(final_path()), model);
            continue;
        }
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().rfind("Speech model download failed: " + c.error, 0), 0u) << got.error();
        EXPECT_FALSE(fs::exists(final_path()));
        EXPECT_FALSE(fs::exists(part_path())) << "nothing to resume";
    }
}

TEST_F(ModelDownloadTest, DiskFailuresAreNamedAndAPartialFileIsOnlyEverARegularFile) {
    server.route("/model.bin", file_route(model));
    // The models folder cannot be made: a file is in its way.
    fs::create_directories(dir);
    std::ofstream(dir / "models") << "x";
    auto blocked = run(download("/model.bin"));
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().rfind(
                  "Speech model download failed: failed to create " + (dir / "models").string(), 0),
              0u)
        << blocked.error();

    // A partial file that is a link (to a device that never ends, say) is not followed.
    fs::remove(dir / "models");
    fs::create_directories(dir / "models");
    fs::create_symlink("/dev/zero", part_path());
    auto linked = run(download("/model.bin"));
    ASSERT_FALSE(linked);
    EXPECT_EQ(
        linked.error().rfind("Speech model download failed: failed to write " + part_path().string(), 0), 0u)
        << linked.error();
    EXPECT_FALSE(fs::exists(final_path()));
}

TEST_F(ModelDownloadTest, TheCommandReportsProgressRefusesASecondDownloadAndTheModelIsFoundAfterwards) {
    server.route("/model.bin", file_route(model));
    auto hanging = std::make_unique<HttpsServer>(pki().server);
    hanging->route("/model.bin", fakes::hang());
    auto ca_file = dir / "ca.pem";
    fs::create_directories(dir);
    ASSERT_TRUE(fakes::write_text_file(ca_file, pki().ca.cert_pem()));
    test::ScopedEnv resources("TALLOWICK_RESOURCE_DIR", (dir / "shipped").string());
    test::ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    test::ScopedEnv trust("SSL_CERT_FILE", ca_file.string());
    test::ScopedEnv sha("TALLOWICK_SPEECH_MODEL_SHA256", sha256_hex(model));
    const auto downloaded = dir / "data" / "org.tallowick.desktop" / "models" / kModelFileName;
    tw::testing::TestApp app;
    const std::string missing = app.call("dictate_model_status").json;
    EXPECT_NE(missing.find(R"("available":false)"), std::string::npos) << missing;

    // A second call while one runs is refused; the first fails once its connection ends.
    {
        test::ScopedEnv url("TALLOWICK_SPEECH_MODEL_URL", hanging->url("/model.bin"));
        auto first = std::async(std::launch::async, [&] { return app.call("dictate_model_download"); });
        ASSERT_TRUE(tw::testing::eventually([&] { return hanging->requests().size() == 1; }));
        EXPECT_EQ(app.call("dictate_model_download"),
                  (tw::testing::Answer{false, R"("Speech model download already in progress")"}));
        hanging.reset();
        auto refused = first.get();
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.json.rfind(R"("Speech model download failed: )", 0), 0u) << refused.json;
    }

    test::ScopedEnv url("TALLOWICK_SPEECH_MODEL_URL", server.url("/model.bin"));
    const std::string status = R"({"available":true,"loaded":)" +
                               std::string(model_loaded() ? "true" : "false") + R"(,"path":")" +
                               downloaded.string() + R"(","size_bytes":700000})";
    EXPECT_EQ(app.call("dictate_model_download", R"({"onProgress":9})"), (tw::testing::Answer{true, status}));
    EXPECT_EQ(app.call("dictate_model_status"), (tw::testing::Answer{true, status}));
    EXPECT_EQ(read_file(downloaded), model);
    auto messages = app.callbacks();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages.front(),
              (tw::testing::DeliveredCallback{"main", 9, R"({"received":0,"total":700000})"}));
    EXPECT_EQ(messages.back(),
              (tw::testing::DeliveredCallback{"main", 9, R"({"received":700000,"total":700000})"}));
    // Nothing more to fetch: a call answers the status at once.
    server.clear_requests();
    EXPECT_EQ(app.call("dictate_model_download"), (tw::testing::Answer{true, status}));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(app.call("dictate_model_download", R"({"onProgress":"x"})").ok, false);
}

}  // namespace
}  // namespace tw::dictate
