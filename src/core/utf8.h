#pragma once

#include <string>
#include <string_view>

namespace vantrel::core {

// End of the run of ASCII bytes in `text` starting at `from` (the first byte at or above 0x80,
// or the end), read in blocks: most text the program handles is ASCII.
std::size_t asciiRunEnd(std::string_view text, std::size_t from = 0);

// True when the text is well-formed UTF-8 (no overlongs, no surrogates, nothing past U+10FFFF).
bool isValidUtf8(std::string_view text);

// The text with every invalid UTF-8 sequence replaced by U+FFFD, one per offending byte.
std::string sanitizeUtf8(std::string_view text);

} // namespace vantrel::core
