// The updater's HTTPS client: GET requests with the certificate chain and the host name verified, time limits
// on connecting and reading, and a few redirects to other https addresses.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tw::host::updater {

struct HttpsUrl {
    std::string host;  // a name, an IPv4 address, or an IPv6 address without its brackets
    uint16_t port = 443;
    std::string target;  // path and query; "/" at least
};

// Only https URLs with a host and no user information; the fragment is dropped.
Result<HttpsUrl> parse_https_url(std::string_view text);

struct HttpsSettings {
    // PEM certificates trusted in addition to the system's trust store.
    std::vector<std::string> extra_trust_anchors_pem;
    // Connecting and the TLS handshake together.
    std::chrono::milliseconds connect_timeout{30'000};
    // Sending the request, then each read of the answer.
    std::chrono::milliseconds read_timeout{30'000};
    std::string user_agent = "tallowick-updater";
};

class HttpsClient {
public:
    static Result<std::shared_ptr<HttpsClient>> create(HttpsSettings settings);
    ~HttpsClient();

    // The body of a 200 answer, refused when longer than max_body.
    Result<std::string> get_text(std::string_view url, size_t max_body) const;

    // Streams the body of a 200 answer: started once with the announced length (none when not announced),
    // then chunk for every run of bytes received; a failure of either ends the request with that failure.
    struct Sink {
        std::function<Result<void>(std::optional<uint64_t> content_length)> started;
        std::function<Result<void>(std::span<const uint8_t> chunk)> chunk;
    };
    Result<void> get_stream(std::string_view url, const Sink& sink) const;

    struct Impl;

private:
    explicit HttpsClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tw::host::updater
