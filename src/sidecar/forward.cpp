/*
 * Builds handlers that each carry one command call to the sidecar and back. Both kinds read the
 * payload, look up the endpoint, then send; they differ in whether a failed request yields
 * call()'s failure object or the caller's own. A handler keeps `host` by reference, so the host
 * must outlive it.
 */
#include "sidecar/forward.h"

#include "app/host.h"
#include "sidecar/client.h"
#include "sidecar/sidecar.h"

namespace vantrel::sidecar {
using app::Args;
using app::Call;
using app::Handler;
using app::Host;

Json unavailable()
{
    return Json{{"ok", false},
                {"code", "sidecar-unavailable"},
                {"message", "Node sidecar is not running"}};
}

Result<std::optional<Json>> noPayload(const Args&)
{
    return std::optional<Json>();
}

Handler forward(Host& host, std::string method, PayloadReader readPayload, Fallback fallback,
                std::function<void(const Json&)> afterReply)
{
    return [&host, method, readPayload, fallback, afterReply](const Call& call) {
        const Args args(call.args, call.name);
        auto payload = readPayload(args);
        // Arguments are checked before the endpoint, so bad ones reject the call even when no
        // sidecar runs.
        if (!payload) {
            call.reply->reject(payload.error());
            return;
        }
        const Endpoint endpoint = endpointOf(host);
        if (endpoint.port == 0) {
            call.reply->resolve(fallback());
            return;
        }
        Json answer = sidecar::call(endpoint, method, *payload);
        // Runs before the answer is resolved, so its effects are in place when the caller hears
        // back. A rejected call or a fallback skips it.
        if (afterReply)
            afterReply(answer);
        call.reply->resolve(answer);
    };
}

Handler forwardRequest(Host& host, std::string method, PayloadReader readPayload,
                       Fallback fallback, FailureMap failed)
{
    return [&host, method, readPayload, fallback, failed](const Call& call) {
        const Args args(call.args, call.name);
        auto payload = readPayload(args);
        if (!payload) {
            call.reply->reject(payload.error());
            return;
        }
        const Endpoint endpoint = endpointOf(host);
        if (endpoint.port == 0) {
            call.reply->resolve(fallback());
            return;
        }
        // Passes the endpoint's own timeout in place of the default.
        auto reply = request(endpoint, method, *payload, endpoint.timeout);
        call.reply->resolve(reply ? *reply : failed(reply.error()));
    };
}

} // namespace vantrel::sidecar
