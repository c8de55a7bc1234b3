#include "host/plugins/updater.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "base/json_read.hpp"
#include "base/json_write.hpp"
#include "base/log.hpp"
#include "base/test_settings.hpp"
#include "host/args.hpp"
#include "net/https_client.hpp"
#include "updater_minisign.hpp"

namespace tw::host {

namespace updater {

namespace {

Result<std::optional<std::string>> optional_text(const Json& doc, const char* key) {
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return err(std::string("invalid update manifest: `") + key + "` is not a text");
    return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view text, std::string_view target) {
    auto bad = [](const std::string& why) { return err("invalid update manifest: " + why); };
    auto read = json::parse_capped(text);
    if (read.too_deep) return bad(read.error);
    if (!read) return bad("not JSON");
    Json& doc = read.value;
    if (!doc.is_object()) return bad("not a JSON object");
    Manifest m;
    auto version = doc.find("version");
    if (version == doc.end() || !version->is_string()) return bad("`version` is missing or not a text");
    auto parsed = SemVer::parse(version->get<std::string>());
    if (!parsed) return bad(parsed.error());
    m.version = std::move(*parsed);
    auto notes = optional_text(doc, "notes");
    if (!notes) return std::move(notes).take_error();
    m.notes = std::move(*notes);
    auto date = optional_text(doc, "pub_date");
    if (!date) return std::move(date).take_error();
    m.pub_date = std::move(*date);
    auto platforms = doc.find("platforms");
    if (platforms == doc.end() || !platforms->is_object())
        return bad("`platforms` is missing or not an object");
    auto entry = platforms->find(std::string(target));
    if (entry != platforms->end()) {
        std::string where = "`platforms." + std::string(target) + "`";
        if (!entry->is_object()) return bad(where + " is not an object");
        auto url = entry->find("url");
        auto sig = entry->find("signature");
        if (url == entry->end() || !url->is_string()) return bad(where + ".url is missing or not a text");
        if (sig == entry->end() || !sig->is_string())
            return bad(where + ".signature is missing or not a text");
        m.platform = ManifestPlatform{url->get<std::string>(), sig->get<std::string>()};
    }
    return m;
}

}  // namespace updater

namespace {

using net::HttpsClient;
using updater::PublicKey;

// What check answers for an offered update.
struct UpdateMetadata {
    uint32_t rid;
    std::string current_version;
    std::string version;
    std::optional<std::string> date;
    std::optional<std::string> body;
    static constexpr auto json_fields() {
        return std::tuple{json::field("rid", &UpdateMetadata::rid),
                          json::field("currentVersion", &UpdateMetadata::current_version),
                          json::field("version", &UpdateMetadata::version),
                          json::field("date", &UpdateMetadata::date),
                          json::field("body", &UpdateMetadata::body)};
    }
};

// An update offered by a check, and its installer once downloaded and verified.
struct Offer {
    std::string version;
    std::string url;
    std::string signature;
    // The private folder holding the verified installer, and the installer in it.
    std::filesystem::path folder;
    std::filesystem::path installer;
};

void remove_folder(const std::filesystem::path& folder) {
    if (folder.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

// The installer's file name: the last segment of the URL's path when it is a plain name.
std::string installer_name(std::string_view url) {
    std::string_view path = url.substr(0, url.find_first_of("?#"));
    std::string_view name = path.substr(path.rfind('/') + 1);
    bool plain = !name.empty() && name.size() <= 128 && name[0] != '.';
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '_' || c == '-'))
            plain = false;
    return plain ? std::string(name) : "installer";
}

struct UpdaterState {
    UpdaterOptions options;
    // The manifest's platform entry of this program: the installer's, or the Windows one without an
    // installer.
    std::string target;
    std::vector<std::string> endpoints;
    PublicKey key;
    SemVer current;
    std::shared_ptr<HttpsClient> client;

    std::mutex mutex;
    uint32_t next_rid = 1;
    std::map<uint32_t, Offer> offers;

    ~UpdaterState() {
        for (auto& [rid, offer] : offers) remove_folder(offer.folder);
    }

    Result<std::string> check() {
        std::string failure;
        std::optional<updater::Manifest> manifest;
        for (const auto& endpoint : endpoints) {
            auto text = client->get_text(endpoint, kUpdateManifestLimit);
            if (!text) {
                failure = text.error();
                continue;
            }
            auto parsed = updater::parse_manifest(*text, target);
            if (!parsed) {
                failure = parsed.error();
                continue;
            }
            manifest = std::move(*parsed);
            break;
        }
        if (!manifest) return err(failure);
        if (compare(manifest->version, current) != std::strong_ordering::greater) return std::string("null");
        if (!manifest->platform) return err("the update manifest has no entry for the platform " + target);
        if (auto url = net::parse_https_url(manifest->platform->url); !url)
            return std::move(url).take_error();
        UpdateMetadata meta{0, current.to_string(), manifest->version.to_string(), manifest->pub_date,
                            manifest->notes};
        {
            std::lock_guard lk(mutex);
            meta.rid = next_rid++;
            offers[meta.rid] =
                Offer{meta.version, manifest->platform->url, manifest->platform->signature, {}, {}};
        }
        return json::encode(meta);
    }

    Result<Offer> offer(uint32_t rid) {
        std::lock_guard lk(mutex);
        auto it = offers.find(rid);
        if (it == offers.end()) return err("no update with the resource id " + std::to_string(rid));
        return it->second;
    }

    Result<std::filesystem::path> make_private_folder() {
        std::error_code ec;
        std::filesystem::path base = options.download_dir;
        if (base.empty()) base = std::filesystem::temp_directory_path(ec);
        if (ec) return err("no temporary folder for the update: " + ec.message());
        std::string pattern = (base / "tw-update-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            return err("failed to create a folder for the update: " + std::string(std::strerror(errno)));
        return std::filesystem::path(pattern);
    }

    // Downloads the offer's installer into a private folder and verifies it; the offer then holds it.
    Result<void> download(uint32_t rid, std::optional<Window> window, uint32_t channel) {
        auto found = offer(rid);
        if (!found) return std::move(found).take_error();
        auto sig = updater::parse_signature(found->signature);
        if (!sig) return std::move(sig).take_error();
        if (auto r = updater::check_envelope(key, *sig); !r) return r;

        auto folder = make_private_folder();
        if (!folder) return std::move(folder).take_error();
        auto file = *folder / installer_name(found->url);
        auto fail = [&](Error e) -> Result<void> {
            remove_folder(*folder);
            return e;
        };
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return fail(err("failed to create the installer file: " + std::string(std::strerror(errno))));
        auto send = [&](const std::string& message) {
            if (window) (void)window->send_to_callback(channel, message);
        };
        const uint64_t limit = options.installer_limit;
        auto too_large = [&] {
            const std::string size = limit % (1 << 20) == 0 ? std::to_string(limit >> 20) + " MiB"
                                                             : std::to_string(limit) + " bytes";
            return err("the update is larger than " + size + ": the download was stopped");
        };
        uint64_t received = 0;
        HttpsClient::Sink sink;
        sink.started = [&](std::optional<uint64_t> length) -> Result<void> {
            if (length && *length > limit) return too_large();
            send("{\"event\":\"Started\",\"data\":{\"contentLength\":" + json::encode(length) + "}}");
            return {};
        };
        sink.chunk = [&](std::span<const uint8_t> chunk) -> Result<void> {
            received += chunk.size();
            if (received > limit) return too_large();
            size_t done = 0;
            while (done < chunk.size()) {
                ssize_t n = ::write(fd, chunk.data() + done, chunk.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0)
                    return err("failed to write the installer file: " + std::string(std::strerror(errno)));
                done += static_cast<size_t>(n);
            }
            send("{\"event\":\"Progress\",\"data\":{\"chunkLength\":" + std::to_string(chunk.size()) + "}}");
            return {};
        };
        auto got = client->get_stream(found->url, sink);
        bool closed = ::close(fd) == 0;
        if (!got) return fail(std::move(got).take_error());
        if (!closed)
            return fail(err("failed to write the installer file: " + std::string(std::strerror(errno))));
        if (auto v = updater::verify_file(key, *sig, file); !v) return fail(std::move(v).take_error());
        send("{\"event\":\"Finished\"}");

        std::filesystem::path previous;
        {
            std::lock_guard lk(mutex);
            auto it = offers.find(rid);
            if (it == offers.end()) return fail(err("no update with the resource id " + std::to_string(rid)));
            previous = std::exchange(it->second.folder, *folder);
            it->second.installer = file;
        }
        remove_folder(previous);
        return {};
    }

    // Hands the offer's verified installer to the platform; it is the installer's from then on. When that
    // fails the download is removed (the offer stays, to be downloaded again) and the reason logged.
    Result<void> install(uint32_t rid) {
        if (!options.installer) return err("this system has no installer for updates");
        Offer taken;
        {
            std::lock_guard lk(mutex);
            auto it = offers.find(rid);
            if (it == offers.end()) return err("no update with the resource id " + std::to_string(rid));
            if (it->second.installer.empty())
                return err("the update " + it->second.version + " has not been downloaded");
            taken = it->second;
            it->second.folder.clear();
            it->second.installer.clear();
        }
        if (auto r = options.installer->hand_over(taken.installer, {taken.version, taken.signature}); !r) {
            remove_folder(taken.folder);
            log_line("[updater]", "the update " + taken.version + " was not installed: " + r.error());
            return r;
        }
        log_line("[updater]", "handed over the installer of version " + taken.version);
        return {};
    }
};

Result<std::shared_ptr<UpdaterState>> configure(const AppHandle& app, UpdaterOptions options) {
    const auto& plugins = app.context().config.plugins;
    auto it = plugins.find("updater");
    if (it == plugins.end() || !it->second.is_object()) return err("the updater configuration is missing");
    const Json& config = it->second;
    auto state = std::make_shared<UpdaterState>();
    auto endpoints = config.find("endpoints");
    if (endpoints == config.end() || !endpoints->is_array() || endpoints->empty())
        return err("the updater configuration has no `endpoints`");
    for (const auto& e : *endpoints) {
        if (!e.is_string()) return err("an updater endpoint is not a text");
        auto url = net::parse_https_url(e.get<std::string>());
        if (!url) return std::move(url).take_error();
        state->endpoints.push_back(e.get<std::string>());
    }
    auto pubkey = config.find("pubkey");
    if (pubkey == config.end() || !pubkey->is_string())
        return err("the updater configuration has no `pubkey`");
    auto key = updater::parse_public_key(pubkey->get<std::string>());
    if (!key) return std::move(key).take_error();
    state->key = *key;
    state->current = app.context().package.version;
    state->target = options.installer ? options.installer->update_target() : std::string(kUpdaterTarget);
    net::HttpsSettings settings;
    settings.extra_trust_anchors_pem = options.extra_trust_anchors_pem;
    // Only the tests' builds let SSL_CERT_FILE replace the system's trust for updates.
    settings.environment_trust = test_settings_honoured();
    settings.connect_timeout = options.connect_timeout;
    settings.read_timeout = options.read_timeout;
    settings.user_agent =
        app.context().package.package_name.empty() ? "tallowick-updater" : app.context().package.package_name;
    settings.user_agent += "/" + state->current.to_string();
    auto client = HttpsClient::create(std::move(settings));
    if (!client) return std::move(client).take_error();
    state->client = std::move(*client);
    state->options = std::move(options);
    return state;
}

// Awaits a blocking step and gives its outcome to the page.
Task answer_when_done(StepHandle<Result<std::string>> step, Responder responder) {
    auto outcome = co_await step;
    if (!outcome)
        responder.reject_text(outcome.error());
    else if (!*outcome)
        responder.reject_text(outcome->error());
    else
        responder.resolve(std::move(**outcome));
}

class UpdaterPlugin : public Plugin {
public:
    explicit UpdaterPlugin(UpdaterOptions options) : options_(std::move(options)) {}

    std::string name() const override { return "updater"; }

    Result<void> setup(const AppHandle& app) override {
        auto state = configure(app, std::move(options_));
        if (!state) return std::move(state).take_error();
        state_ = std::move(*state);
        return {};
    }

    bool invoke(std::string_view command, Invocation& inv) override {
        try {
            if (command == "check") {
                run(inv, [state = state_]() { return state->check(); });
            } else if (command == "download" || command == "download_and_install") {
                std::string cmd(command);
                auto rid = arg<uint32_t>(inv, cmd, "rid");
                auto channel = arg<uint32_t>(inv, cmd, "onEvent");
                bool then_install = command == "download_and_install";
                run(inv,
                    [state = state_, rid, channel, then_install,
                     window = inv.window]() -> Result<std::string> {
                        if (auto r = state->download(rid, window, channel); !r)
                            return std::move(r).take_error();
                        if (then_install)
                            if (auto r = state->install(rid); !r) return std::move(r).take_error();
                        return std::string("null");
                    });
            } else if (command == "install") {
                auto rid = arg<uint32_t>(inv, "install", "rid");
                run(inv, [state = state_, rid]() -> Result<std::string> {
                    if (auto r = state->install(rid); !r) return std::move(r).take_error();
                    return std::string("null");
                });
            } else {
                return false;
            }
        } catch (const ArgError& e) {
            inv.responder.reject_text(e.text);
        }
        return true;
    }

private:
    template <class F>
    static void run(Invocation& inv, F work) {
        auto& runtime = AppHandle(inv.app).runtime();
        runtime.spawn(answer_when_done(runtime.spawn_blocking(std::move(work)), inv.responder));
    }

    UpdaterOptions options_;
    std::shared_ptr<UpdaterState> state_;
};

}  // namespace

std::unique_ptr<Plugin> make_updater_plugin(UpdaterOptions options) {
    return std::make_unique<UpdaterPlugin>(std::move(options));
}

}  // namespace tw::host
