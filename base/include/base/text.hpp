// Small text helpers shared across layers.
#pragma once

#include <string>
#include <string_view>

namespace tw {

// The text in double quotes with quotes, backslashes and control characters (C0, DEL and C1) escaped:
// "a\"b\n\u{85}".
std::string debug_quoted(std::string_view s);

// Bytes read as UTF-8, each maximal invalid sequence replaced by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Bytes read as UTF-8 (as `utf8_lossy` reads them), as code points and as UTF-16 units.
std::u32string utf8_to_utf32(std::string_view bytes);
std::u16string utf8_to_utf16(std::string_view bytes);

// UTF-16 units as UTF-8, each unpaired surrogate replaced by U+FFFD.
std::string utf16_to_utf8(std::u16string_view units);

// Whether the units are well-formed UTF-16: every surrogate paired.
bool valid_utf16(std::u16string_view units);

// The text without leading and trailing Unicode white space (tab, LF, VT, FF, CR, space, U+0085, U+00A0,
// U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string_view trim_unicode(std::string_view s);

}  // namespace tw
