#include "net/url.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <charconv>

namespace tw::net {

namespace urls = boost::urls;

namespace {

std::string str(urls::string_view s) {
    return std::string(s.data(), s.size());
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The scheme before the first ':' when it has the scheme's form (a letter, then letters, digits, "+-.").
std::optional<std::string> scheme_of(std::string_view text) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return std::nullopt;
    for (char c : text.substr(0, colon))
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    return lower(text.substr(0, colon));
}

ParsedUrl refused(std::string reason) {
    return ParsedUrl{std::nullopt, false, std::move(reason)};
}

}  // namespace

uint16_t default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    return 0;
}

std::string Endpoint::authority() const {
    std::string out = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (port != default_port(scheme)) out += ":" + std::to_string(port);
    return out;
}

std::string Endpoint::text() const {
    return scheme + "://" + authority() + target;
}

ParsedUrl parse_url(std::string_view text, const UrlRules& rules) {
    auto scheme = scheme_of(text);
    if (!scheme) return refused("not an absolute URL");
    bool admitted = false;
    for (auto s : rules.schemes) admitted = admitted || *scheme == s;
    if (!admitted) return ParsedUrl{std::nullopt, true, "the scheme " + *scheme + " is not admitted"};

    std::string_view head = text;
    std::string_view raw_tail;
    if (rules.raw_target) {
        const auto slashes = text.find("//", scheme->size() + 1);
        const auto end =
            slashes == scheme->size() + 1 ? text.find_first_of("/?#", slashes + 2) : std::string_view::npos;
        if (end != std::string_view::npos) {
            head = text.substr(0, end);
            raw_tail = text.substr(end);
            raw_tail = raw_tail.substr(0, raw_tail.find('#'));
        }
    }
    auto parsed = urls::parse_uri(urls::string_view(head.data(), head.size()));
    if (!parsed) {
        for (char c : text)
            if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return refused("invalid character");
        return refused("malformed URL");
    }
    const urls::url_view& u = *parsed;
    if (!u.has_authority()) return refused("no host");
    // After the authority a path starts with "/" (a port followed by other text is no port).
    if (!u.encoded_path().empty() && u.encoded_path().front() != '/') return refused("malformed URL");
    if (u.has_userinfo() && !rules.user_info) return refused("user information is not allowed");
    Endpoint e;
    e.scheme = *scheme;
    switch (u.host_type()) {
        case urls::host_type::ipv4:
        case urls::host_type::ipv6:
            e.host = str(u.encoded_host_address());
            break;
        case urls::host_type::name:
            e.host = str(u.encoded_host());
            if (e.host.find('%') != std::string::npos) return refused("invalid host");
            break;
        default:
            return refused("invalid host");
    }
    if (e.host.empty()) return refused("no host");
    e.port = default_port(e.scheme);
    if (u.has_port()) {
        auto p = u.port();
        unsigned value = 0;
        auto r = std::from_chars(p.data(), p.data() + p.size(), value);
        if (p.empty() || r.ec != std::errc() || r.ptr != p.data() + p.size() || value == 0 || value > 65535)
            return refused("invalid port");
        e.port = static_cast<uint16_t>(value);
    }
    if (e.port == 0) return refused("no port");
    e.target = rules.raw_target ? std::string(raw_tail) : str(u.encoded_target());
    if (e.target.empty() || e.target[0] != '/') e.target.insert(0, "/");
    return ParsedUrl{std::move(e), false, {}};
}

std::optional<std::string> websocket_origin(std::string_view http_origin) {
    auto parsed = parse_url(http_origin, {{"http", "https"}});
    if (!parsed.endpoint) return std::nullopt;
    Endpoint ws = *parsed.endpoint;
    bool secure = ws.scheme == "https";
    bool default_port_given = ws.port == default_port(ws.scheme);
    ws.scheme = secure ? "wss" : "ws";
    if (default_port_given) ws.port = default_port(ws.scheme);
    return ws.scheme + "://" + ws.authority();
}

std::optional<RequestTarget> parse_request_target(std::string_view target, std::string_view param_name) {
    auto parsed = urls::parse_origin_form(urls::string_view(target.data(), target.size()));
    if (!parsed) return std::nullopt;
    RequestTarget out;
    out.path = parsed->path();
    auto params = parsed->params();
    auto it = params.find(urls::string_view(param_name.data(), param_name.size()));
    if (it != params.end() && (*it).has_value) out.param = (*it).value;
    return out;
}

}  // namespace tw::net
