// Small text helpers shared across layers.
#pragma once

#include <string>
#include <string_view>

namespace tw {

// The text in double quotes with quotes, backslashes and control characters escaped: "a\"b\n".
std::string debug_quoted(std::string_view s);

}  // namespace tw
