#pragma once

// JSON as the program exchanges it: key order kept, integers kept exact.

#include <nlohmann/json.hpp>

#include "core/result.h"

#include <cstddef>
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

// How deep arrays and objects may nest in JSON from outside (files, peers, the sidecar). Deeper
// text is refused before anything is built: the program's own walks over a value recurse.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Empty when no array or object in `text` opens more than `limit` levels deep, else the refusal
// ("nesting deeper than 256 levels"). One pass over the bytes, strings skipped; it says nothing
// about whether the text is JSON.
std::string jsonNestingError(std::string_view text, std::size_t limit = kMaxJsonDepth);

// Every reader below refuses nesting deeper than kMaxJsonDepth and answers every fault the JSON
// library raises (syntax, a number out of range such as 1e999) as an error, never a throw.

// Parses and reports a key given twice in any object as an error ("duplicate field `k`").
struct StrictParse
{
    Json value;
    std::string error; // empty on success
};
StrictParse parseJsonStrict(std::string_view text);

// A plain parse (a key given twice keeps its last value); the error is the library's message.
Result<Json> parseJson(std::string_view text);

} // namespace vantrel
