#include "host/loopback.hpp"

namespace tw::host {

std::string csp_with_hashes(std::string_view csp, const std::vector<std::string>& hashes) {
    std::string out;
    size_t start = 0;
    while (start <= csp.size()) {
        size_t end = csp.find("; ", start);
        std::string_view d = csp.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!out.empty()) out += "; ";
        out += d;
        if (d.substr(0, 11) == "script-src " || d == "script-src")
            for (const auto& h : hashes) out += " " + h;
        if (end == std::string_view::npos) break;
        start = end + 2;
    }
    return out;
}

}  // namespace tw::host
