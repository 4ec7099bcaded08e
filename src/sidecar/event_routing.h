#pragma once

// Which window event a sidecar event line becomes:
//   board-data                  -> board-data   {sessionId, chunk}, each null when absent
//   panel-event                 -> panel-event  its `event` (main and the panel floats)
//   vedaved-event               -> vedaved-event its `event`
//   python-* / terminal-*       -> the type     the line without `type`
//   media-event                 -> media-event  the whole line
// Anything else (or a line without a string `type`) is dropped. Payloads keep key order and
// number types, byte for byte as the sidecar sent them.

#include "core/json.h"

#include <optional>
#include <string>

namespace vantrel::sidecar {

struct OutgoingEvent
{
    std::string name;
    std::string payloadJson;
    bool toPanelFloats = false; // besides `main`
};

// Scope frames, live values and configuration echoes: vedaved-event of type "data" or "value",
// panel-event of kind "config" or "value". These may be dropped; nothing else is.
bool isHighRateLine(const Json& line);

std::optional<OutgoingEvent> routeEventLine(const Json& line);

} // namespace vantrel::sidecar
