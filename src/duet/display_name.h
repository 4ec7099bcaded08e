#pragma once

// The name an instance shows its peer in its Hello.

#include <string>
#include <string_view>

namespace vantrel::duet {

// What an instance without a name of its own presents.
inline constexpr std::string_view kDefaultDisplayName = "Vantrel";

// The first line only (a carriage return before its line feed dropped), trimmed of white space
// at both ends, without control characters (U+0000-U+001F, U+007F-U+009F), and at most 40
// characters counted after that. May be empty. Malformed UTF-8 is replaced first.
std::string normalizeDisplayName(std::string_view name);

// The name a Hello carries: the stored one, or "Vantrel" when it is empty.
std::string presentedName(const std::string& stored);

} // namespace vantrel::duet
