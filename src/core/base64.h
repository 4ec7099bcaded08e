#pragma once

// Standard Base64 (RFC 4648, "+/" alphabet, "=" padding).

#include "core/result.h"

#include <string>
#include <string_view>

namespace vantrel::core {

std::string base64Encode(std::string_view bytes);

// Strict: canonical padding required, no white space. The error names the first offending
// symbol and its offset.
Result<std::string> base64Decode(std::string_view text);

} // namespace vantrel::core
