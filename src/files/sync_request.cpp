#include "files/sync_request.h"

#include "core/utf8.h"

#include <array>
#include <utility>

namespace vantrel::files {
namespace {

// Every field of a request, in the order the reader takes them, with where each goes.
std::array<std::pair<std::string_view, std::optional<std::string>*>, 13>
requestFields(SyncRequest& request, std::optional<std::string>& op)
{
    return {{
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
}

// The field a key names, or none for keys the service ignores.
std::optional<std::string>* fieldFor(SyncRequest& request, std::string_view key,
                                     std::optional<std::string>& op)
{
    for (const auto& [name, target] : requestFields(request, op)) {
        if (name == key)
            return target;
    }
    return nullptr;
}

// The usual request, one flat object of plain strings (and nulls), read without building a
// JSON document. Anything else (escapes, other values, duplicate keys, a missing or null `op`,
// any error) answers false, and the full reader decides and words its message.
bool parsePlainRequest(std::string_view body, SyncRequest& request)
{
    std::size_t i = 0;
    auto skipSpace = [&] {
        while (i < body.size() &&
               (body[i] == ' ' || body[i] == '\t' || body[i] == '\n' || body[i] == '\r'))
            ++i;
    };
    // A string of valid UTF-8 without escapes or control characters, `i` on its opening quote.
    auto plainString = [&](std::string_view& out) {
        const std::size_t start = ++i;
        bool ascii = true;
        while (i < body.size() && body[i] != '"') {
            const auto c = static_cast<unsigned char>(body[i]);
            if (c < 0x20 || c == '\\')
                return false;
            ascii = ascii && c < 0x80;
            ++i;
        }
        if (i == body.size())
            return false;
        out = body.substr(start, i - start);
        ++i;
        return ascii || core::isValidUtf8(out);
    };

    std::optional<std::string> op;
    std::string_view keys[16];
    std::size_t keyCount = 0;
    skipSpace();
    if (i == body.size() || body[i] != '{')
        return false;
    ++i;
    for (;;) {
        skipSpace();
        std::string_view key;
        if (i == body.size() || body[i] != '"' || !plainString(key))
            return false;
        for (std::size_t k = 0; k < keyCount; ++k) {
            if (keys[k] == key)
                return false;
        }
        if (keyCount == std::size(keys))
            return false;
        keys[keyCount++] = key;
        skipSpace();
        if (i == body.size() || body[i] != ':')
            return false;
        ++i;
        skipSpace();
        std::optional<std::string>* target = fieldFor(request, key, op);
        if (i < body.size() && body[i] == '"') {
            std::string_view value;
            if (!plainString(value))
                return false;
            if (target)
                *target = std::string(value);
        } else if (body.substr(i, 4) == "null" && target != &op) {
            i += 4;
        } else {
            return false;
        }
        skipSpace();
        if (i == body.size())
            return false;
        if (body[i] == '}')
            break;
        if (body[i] != ',')
            return false;
        ++i;
    }
    ++i;
    skipSpace();
    if (i != body.size() || !op)
        return false;
    request.op = std::move(*op);
    return true;
}

} // namespace

Result<SyncRequest> parseSyncRequest(std::string_view body)
{
    if (SyncRequest plain; parsePlainRequest(body, plain))
        return plain;
    return parseSyncRequestDocument(body);
}

Result<SyncRequest> parseSyncRequestDocument(std::string_view body)
{
    const StrictParse parsed = parseJsonStrict(body);
    if (!parsed.error.empty())
        return fail(parsed.error);
    const Json& object = parsed.value;
    if (!object.is_object())
        return fail(jsonTypeMismatch(object, "struct SyncRequest"));

    SyncRequest request;
    std::optional<std::string> op;
    for (const auto& [key, target] : requestFields(request, op)) {
        const auto it = object.find(key);
        if (it == object.end() || (it->is_null() && key != "op"))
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
