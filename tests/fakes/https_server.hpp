// A local HTTPS server for the clients' tests: routes by request target with a status, a body (whole,
// chunked, cut short, or served by range), a redirect or no answer at all, on 127.0.0.1 with a certificate
// the test gives and the TLS versions it allows. One thread per connection; the destructor ends them all.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fakes/test_pki.hpp"

namespace tw::fakes {

struct Route {
    unsigned status = 200;
    std::string body;
    bool chunked = false;
    std::string location;
    bool hang = false;    // read the request, never answer
    bool ranges = false;  // a "Range: bytes=N-" request gets 206 with the bytes from N on (416 past the end)
    // Announce the whole length but send only this many bytes of the body, then close the connection.
    std::optional<size_t> cut_after;
    // A chunked body that never ends: the body again and again until the client goes or the server stops.
    bool endless = false;
};

Route ok(std::string body, bool chunked = false);
Route failing(unsigned status, std::string body);
Route redirect(unsigned status, std::string location);
Route hang();

struct HttpsServerOptions {
    bool silent = false;  // accept connections and never start TLS
    std::optional<TlsVersion> tls_min;
    std::optional<TlsVersion> tls_max;
};

class HttpsServer {
  public:
    explicit HttpsServer(const PemPair& pem, HttpsServerOptions options = {});
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    uint16_t port() const { return port_; }
    std::string url(std::string_view path, std::string_view host = "127.0.0.1") const;
    void route(const std::string& path, Route r);
    // The targets requested, in order, and the Range header of each ("" when none).
    std::vector<std::string> requests() const;
    std::vector<std::string> ranges() const;
    void clear_requests();
    // The TLS version of each connection that completed its handshake, as OpenSSL names it.
    std::vector<std::string> tls_versions() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
    uint16_t port_ = 0;
};

}  // namespace tw::fakes
