/*
 * Sends one request to the sidecar over a fresh loopback connection and reads one line of JSON
 * back. The basic request reports failures as errors; on top of it, one wrapper turns them into a
 * JSON answer with a code, and the ping reduces everything to yes or no.
 */
#include "sidecar/client.h"

#include "platform/socket.h"
#include "sidecar/line_splitter.h"

#include <cerrno>

namespace vantrel::sidecar {

// Without a payload the key is left out rather than sent as null. The newline ends the request.
std::string requestLine(std::string_view method, std::string_view token,
                        const std::optional<Json>& payload)
{
    // The token goes first: the sidecar lifts its limits for strangers once it has seen it.
    Json line = Json::object();
    line["token"] = std::string(token);
    line["op"] = std::string(method);
    if (payload)
        line["payload"] = *payload;
    return toJsonText(line) + "\n";
}

Result<Json> request(const Endpoint& endpoint, std::string_view method,
                     const std::optional<Json>& payload, std::chrono::milliseconds timeout)
{
    if (endpoint.port == 0)
        return fail("no sidecar port");
    auto socket = platform::connectLoopback(endpoint.port, timeout);
    if (!socket)
        return fail(socket.error());
    const int fd = socket->get();
    // The same limit applies separately to connecting and to each blocking read and write, so a
    // whole request may take longer than `timeout`.
    if (!platform::setReadTimeout(fd, timeout) || !platform::setWriteTimeout(fd, timeout))
        return fail("set time-out: " + platform::errnoText(errno));
    if (!platform::writeAll(fd, requestLine(method, endpoint.token, payload)))
        return fail("write: " + platform::errnoText(errno));

    LineSplitter splitter;
    std::string line;
    int err = 0;
    const ReadStatus status = readLine(fd, splitter, line, err);
    if (status == ReadStatus::Error)
        return fail("read: " + platform::errnoText(err));
    const std::string_view text = trimmed(line);
    // A connection closed without an answer and a blank line are treated alike.
    if (status == ReadStatus::End || text.empty())
        return fail("empty sidecar response");
    return parseJson(text);
}

Json call(const Endpoint& endpoint, std::string_view method, const std::optional<Json>& payload)
{
    // Checked ahead of request, which would also fail on port 0, so that a sidecar that is not
    // running gets its own code instead of "sidecar-rpc-failed".
    if (endpoint.port == 0) {
        return Json{{"ok", false},
                    {"code", "sidecar-unavailable"},
                    {"message", "Node sidecar is not running"}};
    }
    auto reply = request(endpoint, method, payload, endpoint.timeout);
    if (!reply)
        return Json{{"ok", false}, {"code", "sidecar-rpc-failed"}, {"message", reply.error()}};
    return std::move(*reply);
}

bool ping(const Endpoint& endpoint)
{
    auto reply = request(endpoint, "ping");
    if (!reply || !reply->is_object())
        return false;
    const auto ok = reply->find("ok");
    // Only a boolean true counts: a reply with ok set to 1 or "true" is a failed ping.
    return ok != reply->end() && ok->is_boolean() && ok->get<bool>();
}

} // namespace vantrel::sidecar
