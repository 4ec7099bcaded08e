/*
 * Registers the "sidecar" commands with the host in a single addAll call. Forwarded entries are
 * built by forward(): arguments become a payload, one blocking request goes out, and its reply or
 * a fallback resolves the call. Ping, stop and status talk to the sidecar themselves because each
 * shapes its answer differently, and the smoke entry does not contact it at all. Start and stop
 * also drive the SuppressHighRate flag held in the host's states, so the order of flag changes and
 * requests matters here.
 */
#include "sidecar/commands.h"

#include "app/host.h"
#include "app/smoke.h"
#include "sidecar/client.h"
#include "sidecar/events.h"
#include "sidecar/forward.h"
#include "sidecar/sidecar.h"

#include <cmath>
#include <exception>
#include <functional>

namespace vantrel::sidecar {
using app::Args;
using app::Call;
using app::Handler;
using app::Host;
using app::Thread;
using app::Window;
using app::Windows;

namespace {

const char* const kNotRunning = "Node sidecar is not running";

template <typename T>
Result<T> field(const Args& args, const char* key)
{
    return args.required<T>(key);
}

// Builds a reader that copies the named arguments into one object, checking them in the order
// given; the first that fails ends the reading and its error rejects the call. The flag asks for a
// string, otherwise any JSON value passes. With {{"channel", true}, {"value", false}}, the
// arguments channel "a" and value 3 give {"channel": "a", "value": 3}. The vector is copied into
// the reader but the key texts are not, so they must outlive it, as literals do.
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

// Does nothing when the host holds no SuppressHighRate state, so start and stop still work without
// one.
void setSuppression(Host& host, bool on)
{
    if (auto suppress = host.states.find<SuppressHighRate>())
        suppress->set(on);
}

// Gives both failure paths of vedaved_status the same idle shape, so the caller reads a status and
// not an {ok: false} object. Only `code` and the optional `message` tell them apart.
Json idleStatus(const char* code, const std::optional<std::string>& message)
{
    Json status{{"state", "idle"},     {"startedAt", nullptr}, {"graphId", nullptr},
                {"nodeCount", 0},      {"phoneState", nullptr}, {"code", code}};
    // The member is left out altogether, not set to null, when there is no text.
    if (message)
        status["message"] = *message;
    return status;
}

} // namespace

Result<void> addCommands(Host& host)
{
    // Panel floats show live values too; everything else is the main window's.
    const Windows fromPanels = Window::Main | Window::Float;
    // The handlers keep `host` by reference, so it must outlive the registered commands.
    return host.commands.addAll("sidecar", {
        {"sidecar_ping", Window::Main, Thread::Blocking,
         [&host](const Call& call) {
             // Looked up on every call, not once at registration, so a handler does not hold on to
             // an old port or token.
             const Endpoint endpoint = endpointOf(host);
             // Port 0 settles the answer as false before ping() is reached.
             call.reply->resolve(Json(endpoint.port != 0 && ping(endpoint)));
         }},
        {"vedaved_start", Window::Main, Thread::Blocking,
         forward(host, "vedaved-start",
                 [](const Args& args) -> Result<std::optional<Json>> {
                     // The spec itself becomes the payload; it is not wrapped in an object under
                     // "graphSpec" as fields() would do.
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
        {"vedaved_stop", Window::Main, Thread::Blocking,
         app::answering([&host](const Args&, const Call&) -> Result<Json> {
             // Set before the request goes out, so high-rate lines are already being dropped while
             // the sidecar works on the stop.
             setSuppression(host, true);
             Json answer;
             try {
                 answer = sidecar::call(endpointOf(host), "vedaved-stop");
             } catch (const std::exception& e) {
                 // An exception becomes an ordinary failure answer here, so control still reaches
                 // the line that clears the flag. Letting it escape would leave live values
                 // suppressed after the stop.
                 answer = Json{
                     {"ok", false}, {"code", "sidecar-rpc-failed"}, {"message", e.what()}};
             }
             // Cleared whatever the answer says, unlike vedaved_start, which looks at `ok` first.
             setSuppression(host, false);
             return answer;
         })},
        {"vedaved_status", Window::Main, Thread::Blocking,
         [&host](const Call& call) {
             const Endpoint endpoint = endpointOf(host);
             if (endpoint.port == 0) {
                 call.reply->resolve(idleStatus("sidecar-unavailable", std::nullopt));
                 return;
             }
             // Uses request() and not call(), because a failure must be told from a reply and its
             // text put into the idle status.
             auto status = request(endpoint, "vedaved-status");
             call.reply->resolve(status ? *status
                                        : idleStatus("sidecar-rpc-failed", status.error()));
         }},
        {"vedaved_plugin_list", Window::Main, Thread::Blocking,
         forward(host, "vedaved-plugin-list", noPayload,
                 [] {
                     // Used only when the port is 0. A request that fails after that answers with
                     // call()'s failure object, which has no `plugins` or `faults`.
                     return Json{{"plugins", Json::array()},
                                 {"faults", Json::array({Json{{"source", "sidecar"},
                                                              {"code", "sidecar-unavailable"},
                                                              {"packageDir", ""},
                                                              {"message", kNotRunning}}})},
                                 {"lastUpdatedAt", nullptr}};
                 })},
        {"vedaved_plugin_manifests", Window::Main, Thread::Blocking,
         forward(host, "vedaved-plugin-manifests", noPayload,
                 [] {
                     return Json{{"manifests", Json::array()},
                                 {"lastUpdatedAt", nullptr},
                                 {"code", "sidecar-unavailable"}};
                 })},
        {"vedaved_plugin_rescan", Window::Main, Thread::Blocking,
         forward(host, "vedaved-plugin-rescan", noPayload)},
        {"vedaved_tunable_set", Window::Main, Thread::Blocking,
         forward(host, "vedaved-tunable-set",
                 fields({{"instanceId", true}, {"fieldName", true}, {"value", false}}))},
        {"panel_catalog", fromPanels, Thread::Blocking,
         forward(host, "panel-catalog",
                 [](const Args& args) -> Result<std::optional<Json>> {
                     // Leaving out the argument is no error: the empty optional passes through and
                     // the request is sent without a payload.
                     auto payload = args.optional<Json>("payload");
                     if (!payload)
                         return fail(payload.error());
                     return *payload;
                 })},
        {"panel_subscribe", fromPanels, Thread::Blocking,
         forward(host, "panel-subscribe",
                 [](const Args& args) -> Result<std::optional<Json>> {
                     auto channel = args.required<std::string>("channel");
                     if (!channel)
                         return fail(channel.error());
                     auto maxHz = args.required<double>("maxHz");
                     if (!maxHz)
                         return fail(maxHz.error());
                     // JSON has no NaN or infinity, so a rate that is not finite is sent as null,
                     // while 30 goes through as a number.
                     return std::optional<Json>(
                         Json{{"channel", *channel},
                              {"maxHz", std::isfinite(*maxHz) ? Json(*maxHz) : Json(nullptr)}});
                 })},
        {"panel_unsubscribe", fromPanels, Thread::Blocking,
         forward(host, "panel-unsubscribe", fields({{"subId", true}}))},
        {"panel_inject", fromPanels, Thread::Blocking,
         forward(host, "panel-inject", fields({{"channel", true}, {"value", false}}))},
        {"vedaved_smoke_finish", Window::Main, Thread::Gui,
         app::answering([](const Args& args, const Call&) -> Result<Json> {
             // All three arguments are read before the smoke check, so a bad call fails even when
             // no smoke run is active.
             auto kind = args.required<std::string>("kind");
             if (!kind)
                 return fail(kind.error());
             auto json = args.required<std::string>("json");
             if (!json)
                 return fail(json.error());
             auto ok = args.required<bool>("ok");
             if (!ok)
                 return fail(ok.error());
             // Outside a smoke run a valid call has no effect and still answers null.
             if (app::smoke::active()) {
                 // The result is written before finish() is given the exit code, 0 for `ok` true
                 // and 1 for false.
                 app::smoke::writeResult(*kind, *json);
                 app::smoke::finish(*ok ? 0 : 1);
             }
             return Json(nullptr);
         })},
    });
}

} // namespace vantrel::sidecar
