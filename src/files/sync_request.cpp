#include "files/sync_request.h"

#include <array>
#include <utility>

namespace vantrel::files {

Result<SyncRequest> parseSyncRequest(std::string_view body)
{
    const StrictParse parsed = parseJsonStrict(body);
    if (!parsed.error.empty())
        return fail(parsed.error);
    const Json& object = parsed.value;
    if (!object.is_object())
        return fail(jsonTypeMismatch(object, "struct SyncRequest"));

    SyncRequest request;
    std::optional<std::string> op;
    const std::array<std::pair<const char*, std::optional<std::string>*>, 13> fields{{
        {"op", &op},
        {"path", &request.path},
        {"dir", &request.dir},
        {"data", &request.data},
        {"encoding", &request.encoding},
        {"src", &request.src},
        {"dest", &request.dest},
        {"old", &request.old},
        {"new", &request.newPath},
        {"text", &request.text},
        {"html", &request.html},
        {"png", &request.png},
        {"vantrel", &request.vantrel},
    }};
    for (const auto& [key, target] : fields) {
        const auto it = object.find(key);
        if (it == object.end() || (it->is_null() && std::string_view(key) != "op"))
            continue;
        if (!it->is_string())
            return fail(jsonTypeMismatch(*it, "a string"));
        *target = it->get<std::string>();
    }
    if (!op)
        return fail("missing field `op`");
    request.op = std::move(*op);
    return request;
}

Result<void> SyncOps::add(std::string name, SyncOp op)
{
    if (m_ops.count(name))
        return fail("file-service operation registered twice: " + name);
    m_ops.emplace(std::move(name), std::move(op));
    return {};
}

Json SyncOps::run(const SyncRequest& request) const
{
    const auto it = m_ops.find(request.op);
    if (it == m_ops.end())
        return syncError("unknown op: " + request.op);
    return it->second(request);
}

} // namespace vantrel::files
