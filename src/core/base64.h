#pragma once

// Standard Base64 (RFC 4648, "+/" alphabet, "=" padding).

#include "core/result.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel::core {

std::string base64Encode(std::string_view bytes);

// The number of characters the encoding of `size` bytes takes.
constexpr std::size_t base64Length(std::size_t size)
{
    return (size + 2) / 3 * 4;
}
// Writes the encoding of `bytes` to `dst`, which has room for base64Length(bytes.size())
// characters: for a caller that places a large encoding inside a text of its own.
void base64EncodeTo(char* dst, std::string_view bytes);

// Strict: canonical padding required, no white space. The error names the first offending
// symbol and its offset.
Result<std::string> base64Decode(std::string_view text);

} // namespace vantrel::core
