#pragma once

// The few Unicode rules Duet's texts need: reading UTF-8 one code point at a time, writing one
// back, and the White_Space property.

#include <optional>
#include <string>
#include <string_view>

namespace vantrel::duet {

// The code point of the well-formed UTF-8 sequence at `i`, advancing `i` past it; nothing
// (and `i` unchanged) for a malformed sequence.
std::optional<char32_t> nextCodePoint(std::string_view text, std::size_t& i);

void appendUtf8(std::string& out, char32_t c);

// Unicode White_Space: tab to carriage return, space, next line, no-break space and the other
// Unicode spaces and separators.
bool isUnicodeWhiteSpace(char32_t c);

} // namespace vantrel::duet
