// The HTTPS client of the updater and the speech model's download: GET requests on the shared TLS client
// set-up (net/tls.hpp), time limits on connecting and reading, and a few redirects to other https addresses.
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
#include "net/url.hpp"

namespace tw::net {

// Only https URLs with a host and no user information; the fragment is dropped. `what` names the address in
// the error texts: "invalid update address \"...\": ..." and "refusing the update address \"...\": only
// https is allowed".
Result<Endpoint> parse_https_url(std::string_view text, std::string_view what = "update address");

struct HttpsSettings {
    // PEM certificates trusted in addition to the system's trust store.
    std::vector<std::string> extra_trust_anchors_pem;
    // Whether SSL_CERT_FILE and SSL_CERT_DIR may replace the system's trust store (net/tls.hpp).
    bool environment_trust = true;
    // Connecting and the TLS handshake together.
    std::chrono::milliseconds connect_timeout{30'000};
    // Sending the request, then each read of the answer.
    std::chrono::milliseconds read_timeout{30'000};
    std::string user_agent = "tallowick-updater";
    // How the addresses are named in the error texts (parse_https_url).
    std::string address_name = "update address";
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
        // Told before started (when set): whether the answer holds the bytes from the asked offset on (a 206
        // whose range starts there; false for a request from 0 and for a whole body), and whether the server
        // takes range requests for this file (a 206, or "Accept-Ranges: bytes").
        std::function<void(bool resumed, bool ranges)> answered;
    };
    // from > 0 asks for the bytes from that offset on (a Range request).
    Result<void> get_stream(std::string_view url, const Sink& sink, uint64_t from = 0) const;

    struct Impl;

  private:
    explicit HttpsClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tw::net
