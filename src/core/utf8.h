#pragma once

#include <string>
#include <string_view>

namespace vantrel::core {

// True when the text is well-formed UTF-8 (no overlongs, no surrogates, nothing past U+10FFFF).
bool isValidUtf8(std::string_view text);

// The text with every invalid UTF-8 sequence replaced by U+FFFD, one per offending byte.
std::string sanitizeUtf8(std::string_view text);

} // namespace vantrel::core
