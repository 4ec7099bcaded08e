#include "sidecar/commands.h"

#include "app/host.h"
#include "app/smoke.h"
#include "sidecar/client.h"
#include "sidecar/events.h"
#include "sidecar/sidecar.h"

#include <cmath>
#include <exception>
#include <functional>

namespace vantrel::sidecar {
using app::Args;
using app::Call;
using app::Handler;
using app::Host;
using app::RunMode;

namespace {

const char* const kNotRunning = "Node sidecar is not running";

Json unavailable()
{
    return Json{{"ok", false}, {"code", "sidecar-unavailable"}, {"message", kNotRunning}};
}

// What a forwarder sends: the payload (or none), or the argument failure that rejects the call.
using PayloadReader = std::function<Result<std::optional<Json>>(const Args&)>;
// The answer when no sidecar runs; nothing means the plain "sidecar-unavailable" object.
using Fallback = std::function<Json()>;

Result<std::optional<Json>> noPayload(const Args&)
{
    return std::optional<Json>();
}

// Reads the arguments at once, then waits for the sidecar on the blocking pool, so a slow
// sidecar never holds the window; the reply goes back unchanged.
Handler forward(Host& host, std::string method, PayloadReader readPayload,
                Fallback fallback = unavailable,
                std::function<void(const Json&)> afterReply = {})
{
    return [&host, method, readPayload, fallback, afterReply](const Call& call) {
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
        host.runtime.spawnBlocking(
            [endpoint, method, payload = *payload, afterReply, reply = call.reply] {
                Json answer = sidecar::call(endpoint, method, payload);
                if (afterReply)
                    afterReply(answer);
                reply->resolve(answer);
            });
    };
}

template <typename T>
Result<T> field(const Args& args, const char* key)
{
    return args.required<T>(key);
}

PayloadReader fields(std::vector<std::pair<const char*, bool /*string*/>> keys)
{
    return [keys](const Args& args) -> Result<std::optional<Json>> {
        Json payload = Json::object();
        for (const auto& [key, isString] : keys) {
            if (isString) {
                auto value = args.required<std::string>(key);
                if (!value)
                    return fail(value.error());
                payload[key] = *value;
            } else {
                auto value = args.required<Json>(key);
                if (!value)
                    return fail(value.error());
                payload[key] = *value;
            }
        }
        return std::optional<Json>(std::move(payload));
    };
}

void setSuppression(Host& host, bool on)
{
    if (auto suppress = host.states.find<SuppressHighRate>())
        suppress->set(on);
}

Json idleStatus(const char* code, const std::optional<std::string>& message)
{
    Json status{{"state", "idle"},     {"startedAt", nullptr}, {"graphId", nullptr},
                {"nodeCount", 0},      {"phoneState", nullptr}, {"code", code}};
    if (message)
        status["message"] = *message;
    return status;
}

} // namespace

Result<void> registerSidecarCommands(Host& host)
{
    return host.commands.addAll({
        {"sidecar_ping", RunMode::AtOnce,
         [&host](const Call& call) {
             const Endpoint endpoint = endpointOf(host);
             if (endpoint.port == 0) {
                 call.reply->resolve(Json(false));
                 return;
             }
             host.runtime.spawnBlocking([endpoint, reply = call.reply] {
                 reply->resolve(Json(ping(endpoint)));
             });
         }},
        {"vedaved_start", RunMode::AtOnce,
         forward(host, "vedaved-start",
                 [](const Args& args) -> Result<std::optional<Json>> {
                     auto spec = args.required<Json>("graphSpec");
                     if (!spec)
                         return fail(spec.error());
                     return std::optional<Json>(*spec);
                 },
                 unavailable,
                 [&host](const Json& reply) {
                     // Only a started run lifts the suppression a stop may have left on.
                     if (reply.is_object() && reply.contains("ok") && reply["ok"].is_boolean() &&
                         reply["ok"].get<bool>())
                         setSuppression(host, false);
                 })},
        {"vedaved_stop", RunMode::Spawned,
         app::answering([&host](const Args&, const Call&) -> Result<Json> {
             setSuppression(host, true);
             Json answer;
             try {
                 const Endpoint endpoint = endpointOf(host);
                 answer = host.runtime.awaitBlocking(
                     [endpoint] { return sidecar::call(endpoint, "vedaved-stop"); });
             } catch (const std::exception& e) {
                 answer = Json{{"ok", false}, {"code", "sidecar-rpc-failed"}, {"message", e.what()}};
             }
             setSuppression(host, false);
             return answer;
         })},
        {"vedaved_status", RunMode::AtOnce,
         [&host](const Call& call) {
             const Endpoint endpoint = endpointOf(host);
             if (endpoint.port == 0) {
                 call.reply->resolve(idleStatus("sidecar-unavailable", std::nullopt));
                 return;
             }
             host.runtime.spawnBlocking([endpoint, reply = call.reply] {
                 auto status = request(endpoint, "vedaved-status");
                 reply->resolve(status ? *status : idleStatus("sidecar-rpc-failed", status.error()));
             });
         }},
        {"vedaved_plugin_list", RunMode::AtOnce,
         forward(host, "vedaved-plugin-list", noPayload,
                 [] {
                     return Json{{"plugins", Json::array()},
                                 {"faults", Json::array({Json{{"source", "sidecar"},
                                                              {"code", "sidecar-unavailable"},
                                                              {"packageDir", ""},
                                                              {"message", kNotRunning}}})},
                                 {"lastUpdatedAt", nullptr}};
                 })},
        {"vedaved_plugin_manifests", RunMode::AtOnce,
         forward(host, "vedaved-plugin-manifests", noPayload,
                 [] {
                     return Json{{"manifests", Json::array()},
                                 {"lastUpdatedAt", nullptr},
                                 {"code", "sidecar-unavailable"}};
                 })},
        {"vedaved_plugin_rescan", RunMode::AtOnce, forward(host, "vedaved-plugin-rescan", noPayload)},
        {"vedaved_tunable_set", RunMode::AtOnce,
         forward(host, "vedaved-tunable-set",
                 fields({{"instanceId", true}, {"fieldName", true}, {"value", false}}))},
        {"panel_catalog", RunMode::AtOnce,
         forward(host, "panel-catalog",
                 [](const Args& args) -> Result<std::optional<Json>> {
                     auto payload = args.optional<Json>("payload");
                     if (!payload)
                         return fail(payload.error());
                     return *payload;
                 })},
        {"panel_subscribe", RunMode::AtOnce,
         forward(host, "panel-subscribe",
                 [](const Args& args) -> Result<std::optional<Json>> {
                     auto channel = args.required<std::string>("channel");
                     if (!channel)
                         return fail(channel.error());
                     auto maxHz = args.required<double>("maxHz");
                     if (!maxHz)
                         return fail(maxHz.error());
                     return std::optional<Json>(
                         Json{{"channel", *channel},
                              {"maxHz", std::isfinite(*maxHz) ? Json(*maxHz) : Json(nullptr)}});
                 })},
        {"panel_unsubscribe", RunMode::AtOnce,
         forward(host, "panel-unsubscribe", fields({{"subId", true}}))},
        {"panel_inject", RunMode::AtOnce,
         forward(host, "panel-inject", fields({{"channel", true}, {"value", false}}))},
        {"vedaved_smoke_finish", RunMode::AtOnce,
         app::answering([](const Args& args, const Call&) -> Result<Json> {
             auto kind = args.required<std::string>("kind");
             if (!kind)
                 return fail(kind.error());
             auto json = args.required<std::string>("json");
             if (!json)
                 return fail(json.error());
             auto ok = args.required<bool>("ok");
             if (!ok)
                 return fail(ok.error());
             if (app::smoke::active()) {
                 app::smoke::writeResult(*kind, *json);
                 app::smoke::finish(*ok ? 0 : 1);
             }
             return Json(nullptr);
         })},
    });
}

} // namespace vantrel::sidecar
