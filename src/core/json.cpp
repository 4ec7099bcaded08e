#include "core/json.h"

#include <set>
#include <vector>

namespace vantrel {
namespace {

std::string describe(const Json& v)
{
    switch (v.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return "integer `" + v.dump() + "`";
    case Json::value_t::number_float:
        return "floating point `" + v.dump() + "`";
    case Json::value_t::string:
        return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    default:
        return "value";
    }
}

} // namespace

std::string jsonTypeMismatch(const Json& value, std::string_view expected)
{
    return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

std::string jsonValueMismatch(const Json& value, std::string_view expected)
{
    return "invalid value: " + describe(value) + ", expected " + std::string(expected);
}

std::string toJsonText(const Json& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

StrictParse parseJsonStrict(std::string_view text)
{
    std::vector<std::set<std::string>> keysPerObject;
    std::string duplicate;
    auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start:
            keysPerObject.emplace_back();
            break;
        case Json::parse_event_t::object_end:
            keysPerObject.pop_back();
            break;
        case Json::parse_event_t::key:
            if (!keysPerObject.back().insert(parsed.get<std::string>()).second && duplicate.empty())
                duplicate = parsed.get<std::string>();
            break;
        default:
            break;
        }
        return true;
    };
    StrictParse result;
    try {
        result.value = Json::parse(text.begin(), text.end(), callback);
    } catch (const Json::parse_error& e) {
        result.error = e.what();
        return result;
    }
    if (!duplicate.empty())
        result.error = "duplicate field `" + duplicate + "`";
    return result;
}

} // namespace vantrel
