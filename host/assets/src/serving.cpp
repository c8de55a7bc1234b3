#include "assets/serving.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace tw::assets {

std::optional<ResolvedAsset> resolve(const AssetTable& table, std::string_view path) {
    const std::string p(path);
    for (std::string key : {p, p + ".html", p + "/index.html", std::string("/index.html")}) {
        if (std::optional<std::string> bytes = table.get(key))
            return ResolvedAsset{std::move(key), std::move(*bytes)};
    }
    return std::nullopt;
}

std::string_view mime_type(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 19> k_types{{
        {"html", "text/html"},       {"htm", "text/html"},    {"js", "text/javascript"},
        {"mjs", "text/javascript"},  {"css", "text/css"},     {"json", "application/json"},
        {"txt", "text/plain"},       {"woff2", "font/woff2"}, {"woff", "font/woff"},
        {"ttf", "font/ttf"},         {"png", "image/png"},    {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},      {"gif", "image/gif"},    {"webp", "image/webp"},
        {"svg", "image/svg+xml"},    {"ico", "image/x-icon"}, {"wasm", "application/wasm"},
        {"map", "application/json"},
    }};
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    std::string ext(name.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    for (const auto& [e, type] : k_types) {
        if (e == ext) return type;
    }
    return "application/octet-stream";
}

}  // namespace tw::assets
