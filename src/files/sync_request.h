#pragma once

// The file service's request record and operation table.

#include "core/json.h"
#include "core/result.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::files {

// One JSON object of optional strings; only `op` is required. Unknown keys are ignored, a key
// given twice or a field that is neither a string nor null is refused.
struct SyncRequest
{
    std::string op;
    std::optional<std::string> path, dir, data, encoding, src, dest, old, newPath, text, html, png,
        vantrel;
};

// The request, or the reader's message (the service answers "invalid json: <message>").
Result<SyncRequest> parseSyncRequest(std::string_view body);
// The same through a whole JSON document: what parseSyncRequest answers when the body is not
// the usual flat object of plain strings.
Result<SyncRequest> parseSyncRequestDocument(std::string_view body);

// Every operation answers one JSON object: its result, or {"error": message}.
using SyncOp = std::function<Json(const SyncRequest&)>;

class SyncOps
{
public:
    // A name registered twice is a programming error; start-up stops on it.
    Result<void> add(std::string name, SyncOp op);
    // The operation's answer; an unknown name answers {"error":"unknown op: <name>"}.
    Json run(const SyncRequest& request) const;

private:
    std::map<std::string, SyncOp, std::less<>> m_ops;
};

inline Json syncError(std::string message)
{
    return Json{{"error", std::move(message)}};
}

} // namespace vantrel::files
