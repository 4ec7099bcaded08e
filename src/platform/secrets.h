#pragma once

// Per-run secrets: random tokens and their constant-time comparison.

#include <string>
#include <string_view>

namespace vantrel::platform {

// `bytes` random bytes as lowercase hexadecimal (2 * bytes characters).
std::string randomHex(std::size_t bytes);

// Compares without leaking where the texts differ; texts of different lengths are unequal.
bool constantTimeEquals(std::string_view a, std::string_view b);

} // namespace vantrel::platform
