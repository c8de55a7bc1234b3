// The updater plug-in against a local HTTPS server with certificates and minisign keys made by the test.
#include "host/plugins/updater.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sodium.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

#include "fakes/https_server.hpp"
#include "host/headless.hpp"
#include "plugins/updater_minisign.hpp"
#include "sim/sim_installer.hpp"
#include "support/app_thread.hpp"
#include "support/minisign_signer.hpp"

namespace tw::host {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using tw::testing::Answer;

const std::filesystem::path kFixtures = TW_UPDATER_FIXTURE_DIR;

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Bytes bytes_of(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// ---- certificates ----

using Pem = fakes::PemPair;

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* x) const { X509_free(x); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

struct Authority {
    KeyPtr key;
    CertPtr cert;
    std::string pem;
};

void add_ext(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
    ASSERT_NE(ext, nullptr) << value;
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

std::string to_pem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<size_t>(n));
    BIO_free(bio);
    return out;
}

std::string to_pem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<size_t>(n));
    BIO_free(bio);
    return out;
}

// A certificate for the key; self-signed when no issuer is given.
CertPtr make_cert(EVP_PKEY* key, const char* cn, const Authority* issuer, const char* san) {
    static long serial = 1;
    CertPtr x(X509_new());
    X509_set_version(x.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), serial++);
    X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x.get()), 86400);
    X509_set_pubkey(x.get(), key);
    X509_NAME* name = X509_get_subject_name(x.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1,
                               0);
    X509_set_issuer_name(x.get(), issuer ? X509_get_subject_name(issuer->cert.get()) : name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer ? issuer->cert.get() : x.get(), x.get(), nullptr, nullptr, 0);
    bool ca = san == nullptr;
    add_ext(x.get(), &ctx, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    add_ext(x.get(), &ctx, NID_key_usage, ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
    add_ext(x.get(), &ctx, NID_subject_key_identifier, "hash");
    if (!ca) {
        add_ext(x.get(), &ctx, NID_ext_key_usage, "serverAuth");
        add_ext(x.get(), &ctx, NID_subject_alt_name, san);
        add_ext(x.get(), &ctx, NID_authority_key_identifier, "keyid:always");
    }
    X509_sign(x.get(), issuer ? issuer->key.get() : key, EVP_sha256());
    return x;
}

Authority make_authority(const char* cn) {
    Authority a;
    a.key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    a.cert = make_cert(a.key.get(), cn, nullptr, nullptr);
    a.pem = to_pem(a.cert.get());
    return a;
}

Pem make_leaf(const Authority& ca, const char* san) {
    KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    auto cert = make_cert(key.get(), "update server", &ca, san);
    return {to_pem(cert.get()), to_pem(key.get())};
}

struct Pki {
    Authority trusted = make_authority("Test Update CA");
    Authority stranger = make_authority("Unknown CA");
    Pem server = make_leaf(trusted, "IP:127.0.0.1,DNS:localhost");
    Pem foreign = make_leaf(stranger, "IP:127.0.0.1,DNS:localhost");
    Pem ip_only = make_leaf(trusted, "IP:127.0.0.1");
    Pem name_only = make_leaf(trusted, "DNS:localhost");
    Pem elsewhere = make_leaf(trusted, "DNS:updates.tallowick.example");
};

const Pki& pki() {
    static const Pki p;
    return p;
}

// ---- minisign keys and signatures ----

using testing::base64;
using testing::SignOptions;
using testing::SigningKey;

SignOptions pure() {
    SignOptions o;
    o.prehashed = false;
    return o;
}
SignOptions with_key_id(updater::KeyId id) {
    SignOptions o;
    o.key_id = id;
    return o;
}
SignOptions comment_changed(std::string signed_comment, std::string shown) {
    SignOptions o;
    o.comment = std::move(signed_comment);
    o.comment_shown = std::move(shown);
    return o;
}

// ---- the local HTTPS server ----

using fakes::failing;
using fakes::hang;
using fakes::HttpsServer;
using fakes::ok;
using fakes::redirect;

std::string manifest(std::string_view version, const std::string& url, const std::string& signature) {
    Json m = {{"version", version},
              {"notes", "Faster dictation."},
              {"pub_date", "2026-12-01T10:00:00Z"},
              {"platforms",
               {{"linux-x86_64", {{"url", "https://elsewhere.example/a.AppImage"}, {"signature", "x"}}},
                {"windows-x86_64", {{"url", url}, {"signature", signature}}}}}};
    return m.dump();
}

// ---- the application with the updater ----

// A fresh private folder for one test's downloads.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tw-updater-test-XXXXXX").string();
        EXPECT_NE(mkdtemp(pattern.data()), nullptr);
        path = pattern;
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    size_t entries() const {
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(path), {}));
    }
};

Context context_for(const Json& updater_config, std::string_view version = "1.0.6") {
    Context ctx;
    WindowOptions main;
    main.label = "main";
    ctx.config.windows = {main};
    ctx.config.plugins["updater"] = updater_config;
    ctx.package.name = "Tallowick AI";
    ctx.package.package_name = "tallowick-desktop";
    ctx.package.version = *SemVer::parse(version);
    ctx.authority = [](std::string_view, std::string_view, bool) { return true; };
    return ctx;
}

Json config_for(const std::string& endpoint, const SigningKey& key) {
    return {{"endpoints", {endpoint}}, {"pubkey", key.pubkey_base64()}};
}

Result<std::unique_ptr<App>> build_updater_app(Context ctx, UpdaterOptions options,
                                               std::shared_ptr<WebviewBackend> webview) {
    Builder builder;
    builder.plugin(make_updater_plugin(std::move(options)));
    return builder.build(std::move(ctx), platform::Services{}, std::move(webview));
}

class UpdaterApp {
public:
    UpdaterApp(Json config, std::shared_ptr<platform::sim::SimInstaller> installer, const TempDir& downloads,
               std::string_view version = "1.0.6", std::chrono::milliseconds timeout = 10s,
               std::vector<std::string> anchors = {pki().trusted.pem}, uint64_t limit = kUpdateInstallerLimit) {
        auto webview = std::make_shared<HeadlessWebview>(
            HeadlessWebview::EventSink{},
            [this](const std::string&, uint32_t callback, const std::string& payload) {
                std::lock_guard lk(mutex_);
                messages_[callback].push_back(Json::parse(payload));
            });
        UpdaterOptions options;
        options.installer = std::move(installer);
        options.extra_trust_anchors_pem = std::move(anchors);
        options.connect_timeout = timeout;
        options.read_timeout = timeout;
        options.download_dir = downloads.path;
        options.installer_limit = limit;
        auto built = build_updater_app(context_for(config, version), std::move(options), webview);
        if (!built) throw std::runtime_error(built.error());
        running_.emplace(std::move(*built));
    }

    Answer call(const std::string& command, Json args = Json::object()) {
        return running_->invoke("main", "plugin:updater|" + command, std::move(args));
    }

    // Checks and answers the offered update's resource id (0 when none is offered).
    uint32_t check_rid() {
        auto a = call("check");
        EXPECT_TRUE(a.ok) << a;
        if (!a.ok || a.json == "null") return 0;
        return Json::parse(a.json)["rid"].get<uint32_t>();
    }

    std::vector<Json> messages(uint32_t callback) {
        std::lock_guard lk(mutex_);
        return messages_[callback];
    }

private:
    std::mutex mutex_;
    std::map<uint32_t, std::vector<Json>> messages_;
    std::optional<testing::AppThread> running_;
};

Bytes random_bytes(size_t n) {
    Bytes b(n);
    randombytes_buf(b.data(), b.size());
    return b;
}

std::string text_of(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// The channel messages in order: Started with the total, Progress chunks adding up to it, Finished.
void expect_progress(const std::vector<Json>& messages, std::optional<uint64_t> total, uint64_t received) {
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages.front()["event"], "Started");
    if (total)
        EXPECT_EQ(messages.front()["data"]["contentLength"], *total);
    else
        EXPECT_TRUE(messages.front()["data"]["contentLength"].is_null());
    EXPECT_EQ(messages.back(), Json({{"event", "Finished"}}));
    uint64_t sum = 0;
    for (size_t i = 1; i + 1 < messages.size(); ++i) {
        EXPECT_EQ(messages[i]["event"], "Progress");
        auto n = messages[i]["data"]["chunkLength"].get<uint64_t>();
        EXPECT_GT(n, 0u);
        sum += n;
    }
    EXPECT_EQ(sum, received);
}

// ---- pure parts ----

TEST(UpdaterManifest, ReadsTheFieldsAndThePlatformEntry) {
    auto m = updater::parse_manifest(manifest("1.2.0-beta.1", "https://u.example/setup.exe", "c2ln"),
                                     kUpdaterTarget);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->version.to_string(), "1.2.0-beta.1");
    EXPECT_EQ(m->notes, "Faster dictation.");
    EXPECT_EQ(m->pub_date, "2026-12-01T10:00:00Z");
    ASSERT_TRUE(m->platform);
    EXPECT_EQ(m->platform->url, "https://u.example/setup.exe");
    EXPECT_EQ(m->platform->signature, "c2ln");

    auto bare = updater::parse_manifest(R"({"version":"2.0.0","platforms":{}})", kUpdaterTarget);
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_FALSE(bare->notes);
    EXPECT_FALSE(bare->pub_date);
    EXPECT_FALSE(bare->platform);
}

TEST(UpdaterManifest, RefusesMalformedManifests) {
    const std::string deep = R"({"version":"1.0.7","platforms":)" + std::string(100000, '[');
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"{", "not JSON"},
        {deep.c_str(), "JSON nested deeper than 128 levels"},
        {"[1]", "not a JSON object"},
        {R"({"platforms":{}})", "`version` is missing"},
        {R"({"version":107,"platforms":{}})", "`version` is missing or not a text"},
        {R"({"version":"1.0","platforms":{}})", "invalid semantic version: \"1.0\""},
        {R"({"version":"v1.0.7","platforms":{}})", "invalid semantic version"},
        {R"({"version":"1.0.7","notes":5,"platforms":{}})", "`notes` is not a text"},
        {R"({"version":"1.0.7","pub_date":[],"platforms":{}})", "`pub_date` is not a text"},
        {R"({"version":"1.0.7"})", "`platforms` is missing"},
        {R"({"version":"1.0.7","platforms":{"windows-x86_64":"x"}})",
         "`platforms.windows-x86_64` is not an object"},
        {R"({"version":"1.0.7","platforms":{"windows-x86_64":{"signature":"s"}}})", ".url is missing"},
        {R"({"version":"1.0.7","platforms":{"windows-x86_64":{"url":"https://a/b","signature":1}}})",
         ".signature is missing or not a text"},
    };
    for (const auto& c : cases) {
        auto m = updater::parse_manifest(c.text, kUpdaterTarget);
        ASSERT_FALSE(m) << c.text;
        EXPECT_NE(m.error().find(c.error), std::string::npos) << c.text << " -> " << m.error();
        EXPECT_EQ(m.error().rfind("invalid update manifest: ", 0), 0u) << m.error();
    }
}

TEST(UpdaterMinisign, VerifiesFilesMadeByTheMinisignTool) {
    auto key = updater::parse_public_key(base64(read_file(kFixtures / "minisign.pub")));
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(updater::key_id_text(key->key_id), "B1A2D98CC76A0184");
    auto data = bytes_of(read_file(kFixtures / "installer.bin"));
    for (const char* name : {"installer.bin.minisig", "installer.bin.legacy.minisig"}) {
        auto sig = updater::parse_signature(base64(read_file(kFixtures / name)));
        ASSERT_TRUE(sig) << name << ": " << sig.error();
        EXPECT_EQ(sig->mode, std::string_view(name).find("legacy") != std::string_view::npos
                                 ? updater::SignatureMode::Pure
                                 : updater::SignatureMode::Prehashed);
        EXPECT_TRUE(updater::verify(*key, *sig, data)) << name;
        EXPECT_TRUE(updater::verify_file(*key, *sig, kFixtures / "installer.bin")) << name;
        auto changed = data;
        changed.back() ^= 1;
        auto refused = updater::verify(*key, *sig, changed);
        ASSERT_FALSE(refused) << name;
        EXPECT_EQ(refused.error(), "the installer does not match its signature");
        auto shorter = std::span<const uint8_t>(data).first(data.size() - 1);
        EXPECT_FALSE(updater::verify(*key, *sig, shorter)) << name;
    }
}

TEST(UpdaterMinisign, RefusesKeysAndSignaturesOfAnotherShape) {
    auto sig_text = read_file(kFixtures / "installer.bin.minisig");
    auto key_text = read_file(kFixtures / "minisign.pub");
    auto lines = [](const std::string& text) {
        std::vector<std::string> out;
        std::stringstream ss(text);
        for (std::string line; std::getline(ss, line);) out.push_back(line);
        return out;
    };
    auto sig_lines = lines(sig_text);
    auto key_lines = lines(key_text);
    ASSERT_EQ(sig_lines.size(), 4u);
    ASSERT_EQ(key_lines.size(), 2u);
    auto raw_sig = [&](char second) {
        std::string decoded(sig_lines[1].size(), '\0');
        size_t len = 0;
        sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(),
                          sig_lines[1].data(), sig_lines[1].size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL);
        decoded.resize(len);
        decoded[1] = second;
        return base64(decoded);
    };

    struct Case {
        std::string file;
        const char* error;
    } signatures[] = {
        {"not base64!", "not base64"},
        {sig_lines[0] + "\n" + sig_lines[1] + "\n", "expected four lines"},
        {"comment\n" + sig_lines[1] + "\n" + sig_lines[2] + "\n" + sig_lines[3] + "\n",
         "not an untrusted comment"},
        {sig_lines[0] + "\n" + raw_sig('X') + "\n" + sig_lines[2] + "\n" + sig_lines[3] + "\n",
         "unknown signature algorithm"},
        {sig_lines[0] + "\n" + sig_lines[1].substr(4) + "\n" + sig_lines[2] + "\n" + sig_lines[3] + "\n",
         "not a base64 signature of 74 bytes"},
        {sig_lines[0] + "\n" + sig_lines[1] + "\ncomment: x\n" + sig_lines[3] + "\n",
         "not a trusted comment"},
        {sig_lines[0] + "\n" + sig_lines[1] + "\n" + sig_lines[2] + "\nAAAA\n", "global signature is not"},
    };
    for (const auto& c : signatures) {
        auto s = updater::parse_signature(c.file == "not base64!" ? c.file : base64(c.file));
        ASSERT_FALSE(s) << c.file;
        EXPECT_NE(s.error().find(c.error), std::string::npos) << s.error();
    }
    // CR LF line ends read like LF ones.
    std::string crlf;
    for (const auto& l : sig_lines) crlf += l + "\r\n";
    EXPECT_TRUE(updater::parse_signature(base64(crlf)));

    Case keys[] = {
        {key_lines[1] + "\n", "expected a comment line and a key line"},
        {"untrusted: x\n" + key_lines[1] + "\n", "not an untrusted comment"},
        {key_lines[0] + "\n" + key_lines[1].substr(4) + "\n", "not a base64 key of 42 bytes"},
        {key_lines[0] + "\n" + raw_sig('d') + "\n", "not a base64 key of 42 bytes"},
    };
    for (const auto& c : keys) {
        auto k = updater::parse_public_key(base64(c.file));
        ASSERT_FALSE(k) << c.file;
        EXPECT_NE(k.error().find(c.error), std::string::npos) << k.error();
    }
    EXPECT_FALSE(updater::parse_public_key(base64(key_text) + "="));

    // A trusted comment other than the one signed fails the global signature.
    auto key = updater::parse_public_key(base64(key_text));
    auto sig = updater::parse_signature(base64(sig_lines[0] + "\n" + sig_lines[1] +
                                               "\ntrusted comment: file:other.bin\n" + sig_lines[3] + "\n"));
    ASSERT_TRUE(key && sig);
    auto refused = updater::verify(*key, *sig, bytes_of(read_file(kFixtures / "installer.bin")));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the signature's trusted comment is not signed by the update key");
}

// ---- the plug-in ----

class Updater : public ::testing::Test {
protected:
    SigningKey key = SigningKey::make();
    TempDir downloads;
    std::shared_ptr<platform::sim::SimInstaller> installer = std::make_shared<platform::sim::SimInstaller>();
    HttpsServer server{pki().server};
    std::string endpoint = server.url("/downloads/desktop/latest.json");
    Bytes payload = random_bytes(300'000);

    // Serves a manifest of the version whose installer is the payload, signed as the options say.
    void publish(std::string_view version, const SignOptions& o = {},
                 const std::string& path = "/files/setup.exe") {
        server.route(path, ok(text_of(payload)));
        server.route("/downloads/desktop/latest.json",
                     ok(manifest(version, server.url(path), key.sign(payload, o))));
    }
};

TEST_F(Updater, OffersANewerVersionThenDownloadsVerifiesAndInstallsIt) {
    for (bool prehashed : {true, false}) {
        SCOPED_TRACE(prehashed ? "prehashed" : "pure");
        publish("1.0.7", prehashed ? SignOptions{} : pure());
        UpdaterApp app(config_for(endpoint, key), installer, downloads);

        auto check = app.call("check", Json::object());
        ASSERT_TRUE(check.ok) << check;
        Json offered = Json::parse(check.json);
        EXPECT_EQ(check.json,
                  R"({"rid":)" + std::to_string(offered["rid"].get<uint32_t>()) +
                      R"(,"currentVersion":"1.0.6","version":"1.0.7","date":"2026-12-01T10:00:00Z",)"
                      R"("body":"Faster dictation."})");
        uint32_t rid = offered["rid"];

        // A download alone keeps the verified installer; nothing is installed yet.
        auto download = app.call("download", {{"rid", rid}, {"onEvent", 7}});
        ASSERT_TRUE(download.ok) << download;
        EXPECT_EQ(download.json, "null");
        expect_progress(app.messages(7), payload.size(), payload.size());
        EXPECT_GE(app.messages(7).size(), 4u) << "a 300 kB installer arrives in more than one chunk";
        EXPECT_TRUE(installer->handed_over().empty());

        auto install = app.call("install", {{"rid", rid}});
        ASSERT_TRUE(install.ok) << install;
        auto handed = installer->handed_over();
        ASSERT_EQ(handed.size(), 1u);
        EXPECT_EQ(handed[0].bytes, payload);
        EXPECT_EQ(handed[0].file.filename(), "setup.exe");
        EXPECT_EQ(handed[0].file.parent_path().parent_path(), downloads.path);
        EXPECT_EQ(
            std::filesystem::status(handed[0].file.parent_path()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

        // The installer now belongs to the platform: a second install has nothing to hand over.
        auto again = app.call("install", {{"rid", rid}});
        EXPECT_FALSE(again.ok);
        EXPECT_EQ(again.json, "\"the update 1.0.7 has not been downloaded\"");
        EXPECT_EQ(server.requests(),
                  (std::vector<std::string>{"/downloads/desktop/latest.json", "/files/setup.exe"}));
        server.clear_requests();
        std::filesystem::remove_all(handed[0].file.parent_path());
        installer = std::make_shared<platform::sim::SimInstaller>();
    }
}

TEST_F(Updater, DownloadAndInstallReportsAnUnknownLengthAndFollowsARedirect) {
    server.route("/files/moved.exe", redirect(302, server.url("/files/real.exe")));
    server.route("/files/real.exe", ok(text_of(payload), /*chunked=*/true));
    server.route("/downloads/desktop/latest.json",
                 ok(manifest("1.1.0", server.url("/files/moved.exe"), key.sign(payload))));
    UpdaterApp app(config_for(endpoint, key), installer, downloads);
    uint32_t rid = app.check_rid();
    ASSERT_NE(rid, 0u);
    auto a = app.call("download_and_install", {{"rid", rid}, {"onEvent", 3}});
    ASSERT_TRUE(a.ok) << a;
    EXPECT_EQ(a.json, "null");
    expect_progress(app.messages(3), std::nullopt, payload.size());
    auto handed = installer->handed_over();
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].bytes, payload);
    EXPECT_EQ(handed[0].file.filename(), "moved.exe");
}

TEST_F(Updater, OffersNothingUnlessTheManifestIsStrictlyNewer) {
    struct Case {
        const char* package;
        const char* manifest;
        bool offered;
    } cases[] = {
        {"1.0.6", "1.0.6", false},      {"1.0.6", "1.0.5", false},         {"1.0.6", "0.9.9", false},
        {"1.0.6", "1.0.6-rc.1", false}, {"1.0.6", "1.0.6+build.9", false}, {"1.0.6-rc.1", "1.0.6", true},
        {"1.0.6", "1.0.7-beta", true},  {"1.0.6", "1.0.10", true},         {"1.0.6", "2.0.0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.package) + " vs " + c.manifest);
        publish(c.manifest);
        UpdaterApp app(config_for(endpoint, key), installer, downloads, c.package);
        auto a = app.call("check");
        ASSERT_TRUE(a.ok) << a;
        if (c.offered)
            EXPECT_EQ(Json::parse(a.json)["version"], c.manifest);
        else
            EXPECT_EQ(a.json, "null");
    }
    // A manifest that is not newer needs no entry for this platform.
    server.route("/downloads/desktop/latest.json", ok(R"({"version":"1.0.5","platforms":{}})"));
    UpdaterApp app(config_for(endpoint, key), installer, downloads);
    EXPECT_EQ(app.call("check").json, "null");
}

TEST_F(Updater, RefusesInstallersWhoseSignatureDoesNotHold) {
    SigningKey other = SigningKey::make();
    UpdaterApp app(config_for(endpoint, key), installer, downloads);
    struct Case {
        const char* name;
        std::string signature;
        bool tamper;
        const char* error;
        bool fetched;  // whether the installer is downloaded before the refusal
    } cases[] = {
        {"tampered bytes", key.sign(payload), true, "the installer does not match its signature", true},
        {"tampered bytes, pure", key.sign(payload, pure()), true,
         "the installer does not match its signature", true},
        {"signature of other data", key.sign(random_bytes(16)), false,
         "the installer does not match its signature", true},
        {"wrong key id", key.sign(payload, with_key_id(other.id)), false,
         "the update is signed with another key", false},
        {"another key under our key id", other.sign(payload, with_key_id(key.id)), false,
         "the signature's trusted comment is not signed by the update key", false},
        {"altered trusted comment", key.sign(payload, comment_changed("file:setup.exe", "file:other.exe")),
         false, "the signature's trusted comment is not signed by the update key", false},
        {"not a signature", base64("hello"), false, "the update signature is not a minisign signature",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clear_requests();
        Bytes served = payload;
        if (c.tamper) served[served.size() / 2] ^= 0x20;
        server.route("/files/setup.exe", ok(text_of(served)));
        server.route("/downloads/desktop/latest.json",
                     ok(manifest("1.0.7", server.url("/files/setup.exe"), c.signature)));
        uint32_t rid = app.check_rid();
        ASSERT_NE(rid, 0u);
        auto a = app.call("download_and_install", {{"rid", rid}, {"onEvent", rid}});
        ASSERT_FALSE(a.ok);
        EXPECT_NE(a.json.find(c.error), std::string::npos) << a.json;
        for (const auto& m : app.messages(rid)) EXPECT_NE(m["event"], "Finished");
        EXPECT_EQ(server.requests().size(), c.fetched ? 2u : 1u);
        EXPECT_TRUE(installer->handed_over().empty());
        EXPECT_EQ(downloads.entries(), 0u) << "a refused download leaves no file behind";
        // Nothing verified is kept, so install has nothing to hand over.
        EXPECT_EQ(app.call("install", {{"rid", rid}}).json, "\"the update 1.0.7 has not been downloaded\"");
    }
    EXPECT_TRUE(installer->handed_over().empty());
}

TEST_F(Updater, VerifiesTheServersCertificateAndName) {
    HttpsServer foreign(pki().foreign), ip_only(pki().ip_only), name_only(pki().name_only),
        elsewhere(pki().elsewhere);
    struct Case {
        const char* name;
        HttpsServer* server;
        const char* host;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {"a trusted certificate for the address", &server, "127.0.0.1", nullptr},
        {"a trusted certificate for the name", &server, "localhost", nullptr},
        {"an IP-only certificate reached by address", &ip_only, "127.0.0.1", nullptr},
        {"a name-only certificate reached by name", &name_only, "localhost", nullptr},
        {"an unknown authority", &foreign, "127.0.0.1", "unable to get local issuer certificate"},
        {"an IP-only certificate reached by name", &ip_only, "localhost", "hostname mismatch"},
        {"a name-only certificate reached by address", &name_only, "127.0.0.1", "IP address mismatch"},
        {"a certificate for another host", &elsewhere, "127.0.0.1", "IP address mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.server->clear_requests();
        c.server->route("/latest.json",
                        ok(manifest("1.0.7", server.url("/files/setup.exe"), key.sign(payload))));
        UpdaterApp app(config_for(c.server->url("/latest.json", c.host), key), installer, downloads);
        auto a = app.call("check");
        if (!c.error) {
            ASSERT_TRUE(a.ok) << a;
            EXPECT_NE(a.json, "null");
            continue;
        }
        ASSERT_FALSE(a.ok);
        EXPECT_NE(
            a.json.find(std::string("the certificate of ") + c.host + " could not be verified: " + c.error),
            std::string::npos)
            << a.json;
        EXPECT_TRUE(c.server->requests().empty()) << "no request goes to an unverified server";
    }

    // Without the extra anchor the test authority is as unknown as any other.
    publish("1.0.7");
    UpdaterApp plain(config_for(endpoint, key), installer, downloads, "1.0.6", 10s, {});
    auto a = plain.call("check");
    ASSERT_FALSE(a.ok);
    EXPECT_NE(a.json.find("could not be verified"), std::string::npos) << a.json;
}

TEST_F(Updater, ReachesServersOfTls12And13AndRefusesOlderOnes) {
    using fakes::TlsVersion;
    struct Case {
        const char* name;
        std::optional<TlsVersion> min, max;
        const char* negotiated;  // nullptr: refused
    } cases[] = {
        {"1.3 only", TlsVersion::v1_3, TlsVersion::v1_3, "TLSv1.3"},
        {"1.2 only", TlsVersion::v1_2, TlsVersion::v1_2, "TLSv1.2"},
        {"up to 1.1", std::nullopt, TlsVersion::v1_1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpsServer limited(pki().server, {.silent = false, .tls_min = c.min, .tls_max = c.max});
        limited.route("/latest.json",
                      ok(manifest("1.0.7", server.url("/files/setup.exe"), key.sign(payload))));
        UpdaterApp app(config_for(limited.url("/latest.json"), key), installer, downloads);
        auto a = app.call("check");
        if (c.negotiated) {
            ASSERT_TRUE(a.ok) << a;
            EXPECT_EQ(limited.tls_versions(), std::vector<std::string>{c.negotiated});
        } else {
            ASSERT_FALSE(a.ok);
            EXPECT_NE(
                a.json.find("the TLS handshake with 127.0.0.1:" + std::to_string(limited.port()) + " failed"),
                std::string::npos)
                << a.json;
            EXPECT_TRUE(limited.requests().empty());
        }
    }
}

TEST_F(Updater, RefusesAnInstallerFromAnUnverifiedServer) {
    HttpsServer foreign(pki().foreign);
    foreign.route("/files/setup.exe", ok(text_of(payload)));
    server.route("/downloads/desktop/latest.json",
                 ok(manifest("1.0.7", foreign.url("/files/setup.exe"), key.sign(payload))));
    UpdaterApp app(config_for(endpoint, key), installer, downloads);
    uint32_t rid = app.check_rid();
    auto a = app.call("download_and_install", {{"rid", rid}, {"onEvent", 1}});
    ASSERT_FALSE(a.ok);
    EXPECT_NE(a.json.find("could not be verified"), std::string::npos) << a.json;
    EXPECT_TRUE(app.messages(1).empty());
    EXPECT_TRUE(installer->handed_over().empty());
    EXPECT_EQ(downloads.entries(), 0u);
}

TEST_F(Updater, RefusesPlainHttp) {
    // A configured http endpoint stops the plug-in, and with it the application, from starting.
    auto built = build_updater_app(context_for(config_for("http://127.0.0.1:1/latest.json", key)),
                                   UpdaterOptions{}, std::make_shared<HeadlessWebview>());
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(),
              "plugin updater failed to initialize: refusing the update address "
              "\"http://127.0.0.1:1/latest.json\": only https is allowed");

    // So does an installer address or a redirect that leaves https.
    server.route("/files/setup.exe", redirect(301, "http://127.0.0.1:1/setup.exe"));
    struct Case {
        std::string installer_url;
        const char* stage;
    } cases[] = {{"http://127.0.0.1:1/setup.exe", "check"}, {server.url("/files/setup.exe"), "download"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.installer_url);
        server.route("/downloads/desktop/latest.json",
                     ok(manifest("1.0.7", c.installer_url, key.sign(payload))));
        UpdaterApp app(config_for(endpoint, key), installer, downloads);
        auto a = app.call("check");
        if (std::string_view(c.stage) == "download") {
            ASSERT_TRUE(a.ok) << a;
            a = app.call("download_and_install", {{"rid", Json::parse(a.json)["rid"]}, {"onEvent", 1}});
        }
        ASSERT_FALSE(a.ok);
        EXPECT_NE(a.json.find("only https is allowed"), std::string::npos) << a.json;
    }
    EXPECT_TRUE(installer->handed_over().empty());
}

TEST_F(Updater, ReportsFailuresOfTheManifestRequest) {
    HttpsServer silent(pki().server, {.silent = true, .tls_min = std::nullopt, .tls_max = std::nullopt});
    server.route("/missing.json", failing(404, "gone"));
    server.route("/huge.json", ok(std::string(kUpdateManifestLimit + 1, ' ')));
    server.route("/bad.json", ok("<html>"));
    server.route("/slow.json", hang());
    server.route("/loop.json", redirect(302, "/loop.json"));
    // The server that never answers meets a short time limit; the others a long one.
    struct Case {
        std::string endpoint;
        std::string error;
        std::chrono::milliseconds timeout = 10s;
    } cases[] = {
        {server.url("/missing.json"), server.url("/missing.json") + " answered with status 404 Not Found"},
        {server.url("/huge.json"), "is larger than 1048576 bytes"},
        {server.url("/bad.json"), "invalid update manifest: not JSON"},
        {server.url("/slow.json"), "reading the answer of " + server.url("/slow.json") + " timed out", 300ms},
        {silent.url("/latest.json"),
         "timed out in the TLS handshake with 127.0.0.1:" + std::to_string(silent.port()), 300ms},
        {server.url("/loop.json"), "too many redirects"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint);
        Json config = {{"endpoints", {c.endpoint}}, {"pubkey", key.pubkey_base64()}};
        UpdaterApp app(config, installer, downloads, "1.0.6", c.timeout);
        auto a = app.call("check");
        ASSERT_FALSE(a.ok);
        EXPECT_NE(a.json.find(c.error), std::string::npos) << a.json;
    }
}

TEST_F(Updater, TriesTheEndpointsInOrder) {
    publish("1.0.7");
    server.route("/first.json", failing(503, "busy"));
    Json config = {{"endpoints", {server.url("/first.json"), endpoint}}, {"pubkey", key.pubkey_base64()}};
    UpdaterApp app(config, installer, downloads);
    EXPECT_NE(app.check_rid(), 0u);
    EXPECT_EQ(server.requests(), (std::vector<std::string>{"/first.json", "/downloads/desktop/latest.json"}));
}

// A hand-over that fails says why, leaves no download behind, and the same update can be tried again.
TEST_F(Updater, RemovesTheDownloadWhenTheHandOverFailsAndCanTryAgain) {
    publish("1.0.7");
    UpdaterApp app(config_for(endpoint, key), installer, downloads);
    uint32_t rid = app.check_rid();
    installer->set_failure("the installer could not be started");
    auto a = app.call("download_and_install", {{"rid", rid}, {"onEvent", 1}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, "\"the installer could not be started\"");
    EXPECT_EQ(downloads.entries(), 0u);
    auto install = app.call("install", {{"rid", rid}});
    EXPECT_EQ(install.json, "\"the update 1.0.7 has not been downloaded\"");
    installer->set_failure(std::nullopt);
    auto retry = app.call("download_and_install", {{"rid", rid}, {"onEvent", 2}});
    ASSERT_TRUE(retry.ok) << retry;
    // The failed hand-over is not recorded; the second download is what was handed over.
    ASSERT_EQ(installer->handed_over().size(), 1u);
    EXPECT_EQ(installer->handed_over()[0].bytes, payload);
}

// A download longer than the limit is stopped there, whether its length was announced, came chunked, or never
// ends, and its file goes.
TEST_F(Updater, StopsADownloadLargerThanTheLimit) {
    struct Case {
        const char* name;
        fakes::Route route;
    } cases[] = {
        {"announced", ok(text_of(payload))},
        {"chunked", ok(text_of(payload), /*chunked=*/true)},
        {"endless", [] {
             fakes::Route r;
             r.endless = true;
             return r;
         }()},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.route("/files/setup.exe", c.route);
        server.route("/downloads/desktop/latest.json",
                     ok(manifest("1.0.7", server.url("/files/setup.exe"), key.sign(payload))));
        UpdaterApp app(config_for(endpoint, key), installer, downloads, "1.0.6", 10s, {pki().trusted.pem},
                       /*limit=*/100'000);
        uint32_t rid = app.check_rid();
        auto a = app.call("download_and_install", {{"rid", rid}, {"onEvent", 1}});
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.json, "\"the update is larger than 100000 bytes: the download was stopped\"");
        EXPECT_EQ(downloads.entries(), 0u);
        EXPECT_TRUE(installer->handed_over().empty());
    }
}

// An installer of another system takes the manifest's entry it names, and only that one.
TEST_F(Updater, TakesTheManifestEntryTheInstallerNames) {
    struct DebInstaller : platform::sim::SimInstaller {
        std::string update_target() const override { return "linux-x86_64-deb"; }
    };
    auto deb = std::make_shared<DebInstaller>();
    server.route("/files/tallowick_1.0.7_amd64.deb", ok(text_of(payload)));
    Json m = {
        {"version", "1.0.7"},
        {"platforms",
         {{"windows-x86_64", {{"url", server.url("/files/setup.exe")}, {"signature", "x"}}},
          {"linux-x86_64-deb",
           {{"url", server.url("/files/tallowick_1.0.7_amd64.deb")}, {"signature", key.sign(payload)}}}}}};
    server.route("/downloads/desktop/latest.json", ok(m.dump()));
    {
        UpdaterApp app(config_for(endpoint, key), deb, downloads);
        uint32_t rid = app.check_rid();
        ASSERT_NE(rid, 0u);
        auto a = app.call("download_and_install", {{"rid", rid}, {"onEvent", 1}});
        ASSERT_TRUE(a.ok) << a;
        ASSERT_EQ(deb->handed_over().size(), 1u);
        EXPECT_EQ(deb->handed_over()[0].file.filename(), "tallowick_1.0.7_amd64.deb");
        EXPECT_EQ(deb->handed_over()[0].bytes, payload);
    }
    m["platforms"].erase("linux-x86_64-deb");
    server.route("/downloads/desktop/latest.json", ok(m.dump()));
    UpdaterApp app(config_for(endpoint, key), deb, downloads);
    auto a = app.call("check");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, "\"the update manifest has no entry for the platform linux-x86_64-deb\"");
}

TEST_F(Updater, AnswersArgumentErrorsAndUnknownUpdates) {
    publish("1.0.7");
    UpdaterApp app(config_for(endpoint, key), installer, downloads);
    struct Case {
        const char* command;
        Json args;
        const char* answer;
    } cases[] = {
        {"download",
         {{"onEvent", 1}},
         "\"invalid args `rid` for command `download`: command download missing required key rid\""},
        {"download",
         {{"rid", 1}},
         "\"invalid args `onEvent` for command `download`: command download missing required key onEvent\""},
        {"install",
         {{"rid", "one"}},
         "\"invalid args `rid` for command `install`: invalid type: string \\\"one\\\", expected u32\""},
        {"install", {{"rid", 99}}, "\"no update with the resource id 99\""},
        {"download_and_install", {{"rid", 99}, {"onEvent", 1}}, "\"no update with the resource id 99\""},
    };
    for (const auto& c : cases) {
        auto a = app.call(c.command, c.args);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.json, c.answer) << c.command << " " << c.args.dump();
    }
    auto unknown = app.call("uninstall");
    EXPECT_EQ(unknown.json, "\"Command plugin:updater|uninstall not found\"");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Updater, RefusesAConfigurationWithoutAUsableKeyOrEndpoint) {
    struct Case {
        Json config;
        const char* error;
    } cases[] = {
        {Json(nullptr), "the updater configuration is missing"},
        {{{"pubkey", key.pubkey_base64()}}, "the updater configuration has no `endpoints`"},
        {{{"endpoints", Json::array()}, {"pubkey", key.pubkey_base64()}},
         "the updater configuration has no `endpoints`"},
        {{{"endpoints", {1}}, {"pubkey", key.pubkey_base64()}}, "an updater endpoint is not a text"},
        {{{"endpoints", {endpoint}}}, "the updater configuration has no `pubkey`"},
        {{{"endpoints", {endpoint}}, {"pubkey", "c2hvcnQ="}},
         "the update public key is not a minisign public key"},
    };
    for (const auto& c : cases) {
        auto built =
            build_updater_app(context_for(c.config), UpdaterOptions{}, std::make_shared<HeadlessWebview>());
        ASSERT_FALSE(built) << c.config.dump();
        EXPECT_NE(built.error().find(c.error), std::string::npos) << built.error();
    }
}

}  // namespace
}  // namespace tw::host
