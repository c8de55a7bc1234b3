// Lower-casing of text by the Unicode character data, not only ASCII: what the meeting rules compare titles
// and process names with.
#pragma once

#include <string>
#include <string_view>

namespace tw::meeting {

// The code point at `at` of UTF-8 text, moving `at` past it; a malformed sequence gives U+FFFD and moves one
// byte.
char32_t next_code_point(std::string_view text, size_t& at);
// Appends the code point (a scalar value) as UTF-8.
void append_code_point(std::string& out, char32_t cp);

// Every character replaced by its lower-case mapping (U+0130 becomes "i" and U+0307); characters without one
// stay as they are.
std::string unicode_lowercase(std::string_view utf8);
// UTF-16 units lower-cased into UTF-8; unpaired surrogates become U+FFFD.
std::string unicode_lowercase(std::u16string_view units);

}  // namespace tw::meeting
