// Semantic versions: major.minor.patch with optional pre-release and build metadata.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tw::host {

struct SemVer {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::string pre;    // pre-release identifiers, empty when none
    std::string build;  // build metadata, empty when none

    static Result<SemVer> parse(std::string_view text);
    std::string to_string() const;
};

// Precedence order: build metadata is ignored; a pre-release sorts before its release.
std::strong_ordering compare(const SemVer& a, const SemVer& b);

}  // namespace tw::host
