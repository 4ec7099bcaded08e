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
    // "refuse": the operation refuses a path that is, or passes through, a symbolic link below
    // its root ("link refused: <path>").
    std::optional<std::string> links;
    // Several paths, each ended by a NUL (no path holds one): read_files_base64.
    std::optional<std::string> paths;
};

// The request, or the reader's message (the service answers "invalid json: <message>").
Result<SyncRequest> parseSyncRequest(std::string_view body);
// The body as it came off the socket: invalid UTF-8 replaced (copied only when there is some),
// then read. Taking the body lets its memory go before the operation runs, so a request of N
// bytes holds at most the body and its fields (about 2N) while it is read, and N after.
Result<SyncRequest> readSyncRequestBody(std::string body);

// The two readers parseSyncRequest is made of; they must agree on every body.
// The usual request, one flat object of strings (escapes decoded) and nulls with keys free of
// escapes, read in one pass that keeps nothing but the fields: true with `request` filled, or
// false for anything else (other values, duplicate keys, a missing or null `op`, any fault),
// which the full reader then decides and words.
bool parseFlatSyncRequest(std::string_view body, SyncRequest& request);
// Any JSON text, read as events without building a document: nesting deeper than
// kMaxJsonDepth is refused unread, and only the request's own fields are kept.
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
