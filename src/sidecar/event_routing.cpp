/*
 * Classifies parsed sidecar lines and turns them into window events, without keeping any state.
 * The reader asks isHighRateLine which queue a line belongs in, and the pump later has
 * routeEventLine build the name and payload. Both accept any JSON value, since every member is
 * checked before use.
 */
#include "sidecar/event_routing.h"

#include <string_view>

namespace vantrel::sidecar {

namespace {

// The result points into `object`, so it is valid only while that value lives unchanged.
const Json* member(const Json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A null object, a missing key or a value that is not a string all give false, so callers need not
// check first.
bool stringMemberIs(const Json* object, const char* key, std::initializer_list<const char*> any)
{
    if (!object)
        return false;
    const Json* value = member(*object, key);
    if (!value || !value->is_string())
        return false;
    const auto& text = value->get_ref<const std::string&>();
    for (const char* candidate : any) {
        if (text == candidate)
            return true;
    }
    return false;
}

std::optional<std::string> typeOf(const Json& line)
{
    const Json* type = member(line, "type");
    if (!type || !type->is_string())
        return std::nullopt;
    return type->get<std::string>();
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    // substr stops at the end of the text, so a text shorter than the prefix simply compares
    // unequal.
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

bool isHighRateLine(const Json& line)
{
    const auto type = typeOf(line);
    if (!type)
        return false;
    const Json* event = member(line, "event");
    if (*type == "vedaved-event")
        return stringMemberIs(event, "type", {"data", "value"});
    if (*type == "panel-event")
        return stringMemberIs(event, "kind", {"config", "value"});
    return false;
}

std::optional<OutgoingEvent> routeEventLine(const Json& line)
{
    const auto type = typeOf(line);
    if (!type)
        return std::nullopt;
    if (*type == "board-data") {
        const Json* session = member(line, "sessionId");
        const Json* chunk = member(line, "chunk");
        const Json payload{{"sessionId", session ? *session : Json(nullptr)},
                           {"chunk", chunk ? *chunk : Json(nullptr)}};
        return OutgoingEvent{*type, toJsonText(payload), false};
    }
    if (*type == "panel-event" || *type == "vedaved-event") {
        const Json* event = member(line, "event");
        // Without `event` there is nothing to deliver, and the line is dropped.
        if (!event)
            return std::nullopt;
        return OutgoingEvent{*type, toJsonText(*event), *type == "panel-event"};
    }
    if (startsWith(*type, "python-") || startsWith(*type, "terminal-")) {
        // Works on a copy because the line is const: {"type": "python-exit", "code": 1} becomes
        // event "python-exit" with {"code": 1}.
        Json payload = line;
        payload.erase("type");
        return OutgoingEvent{*type, toJsonText(payload), false};
    }
    if (*type == "media-event")
        return OutgoingEvent{*type, toJsonText(line), false};
    return std::nullopt;
}

} // namespace vantrel::sidecar
