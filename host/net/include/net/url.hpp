// URLs read from settings, manifests, redirects and requests, parsed by Boost.URL with each caller's rules:
// the schemes it admits (compared without regard to case), a host always, user information only where it is
// admitted, a port of 1 to 65535 whenever a colon announces one, and a host name taken as written (no percent
// escapes in it).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace tw::net {

// An absolute URL reduced to what a client needs to reach it.
struct Endpoint {
    std::string scheme;  // lower case
    std::string host;    // a name as written, an IPv4 address, or an IPv6 address without its brackets
    uint16_t port = 0;   // the one written, else the scheme's default
    std::string target;  // path and query as written, "/" at least; the fragment is dropped

    // The host (an IPv6 address in brackets), then ":" and the port unless it is the scheme's default.
    std::string authority() const;
    // scheme "://" authority target.
    std::string text() const;
};

struct UrlRules {
    std::initializer_list<std::string_view> schemes;
    bool user_info = false;  // "user:password@" admitted (and left out of the endpoint)
    // The path and query taken as written, unchecked (the upload hands a presigned URL to curl as it is,
    // brackets and braces included); only the scheme and the authority are parsed.
    bool raw_target = false;
};

struct ParsedUrl {
    std::optional<Endpoint> endpoint;  // set when the URL was admitted
    bool other_scheme = false;         // refused only for its scheme
    std::string reason;                // why it was refused, e.g. "invalid port"
};

ParsedUrl parse_url(std::string_view text, const UrlRules& rules);

// The default port of http, https, ws and wss; 0 for another scheme.
uint16_t default_port(std::string_view scheme);

// The WebSocket origin beside an http(s) origin ("https://a.example" -> "wss://a.example"); nullopt when the
// origin is not an http(s) URL.
std::optional<std::string> websocket_origin(std::string_view http_origin);

// A request target in origin form ("/path?query") as a server receives it: the path percent-decoded and the
// value of one query parameter (empty when absent); nullopt when the target is not in that form.
struct RequestTarget {
    std::string path;
    std::string param;
};
std::optional<RequestTarget> parse_request_target(std::string_view target, std::string_view param_name);

}  // namespace tw::net
