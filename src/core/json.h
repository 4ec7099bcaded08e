#pragma once

// JSON as the program exchanges it: key order kept, integers kept exact.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace vantrel {

using Json = nlohmann::ordered_json;

// Reader messages: "invalid type: <found>, expected <what>", "invalid value: ...".
std::string jsonTypeMismatch(const Json& value, std::string_view expected);
std::string jsonValueMismatch(const Json& value, std::string_view expected);

// Compact JSON text; invalid UTF-8 in strings is replaced, so serialising never fails. Exactly
// nlohmann's value.dump(-1, ' ', false, error_handler_t::replace), only faster on long strings.
std::string toJsonText(const Json& value);

// Parses and reports a key given twice in any object as an error ("duplicate field `k`").
struct StrictParse
{
    Json value;
    std::string error; // empty on success
};
StrictParse parseJsonStrict(std::string_view text);

} // namespace vantrel
