/*
 * Turns two page commands into relay calls and turns the relay's outcomes back into JSON replies.
 * Both handlers read their arguments first: a wrongly typed one rejects the call, while what goes
 * wrong later resolves it with a `success: false` object. A plain request is answered once, body
 * included; a stream sends its pieces and its end through the sink and resolves the call itself
 * with just the status. Registration is ordered: the cloud configuration comes before the key
 * commands, which look up the secret store it registers, and the relay is started before the
 * commands that hold it.
 */
#include "web/commands.h"

#include "app/host.h"
#include "core/text.h"
#include "web/cloud_config.h"
#include "web/cloud_http.h"
#include "web/cloud_oauth.h"
#include "web/llm_secrets.h"

namespace vantrel::web {
namespace {

// Used with resolve, not reject, so the page reads it as an ordinary reply. `networkError` is set
// on every failure built here, the one for a missing `requestId` included.
Json failure(const std::string& error)
{
    Json reply = Json::object();
    reply["success"] = false;
    reply["error"] = error;
    reply["networkError"] = true;
    return reply;
}

// In the argument reader's own wording, for the parts it has no reader for.
std::string argumentFault(const app::Args& args, std::string_view key, const std::string& inner)
{
    // For key `timeout` and command `cloud_http_request` this gives: invalid args `timeout` for
    // command `cloud_http_request`: followed by the inner text.
    return "invalid args `" + std::string(key) + "` for command `" + args.command() +
           "`: " + inner;
}

// The result has three outcomes: an error, an empty optional for an absent timeout, and a value. 5
// gives 5, -1 is the right type with a wrong value, and 1.5 or "5" is the wrong type; the last two
// differ in the error text.
Result<std::optional<std::uint64_t>> readTimeout(const app::Args& args)
{
    auto value = args.optional<Json>("timeout");
    if (!value)
        return fail(value.error());
    if (!*value)
        return std::optional<std::uint64_t>();
    const Json& v = **value;
    if (v.is_number_integer()) {
        // The unsigned test comes first because a number above the signed 64-bit maximum would
        // turn negative when read as signed and be refused.
        if (v.is_number_unsigned() || v.get<std::int64_t>() >= 0)
            return std::optional<std::uint64_t>(v.get<std::uint64_t>());
        return fail(argumentFault(args, "timeout", jsonValueMismatch(v, "u64")));
    }
    return fail(argumentFault(args, "timeout", jsonTypeMismatch(v, "u64")));
}

// The optional is moved over as a whole, so an absent argument clears `into` and still counts as
// success. On a failure `into` keeps what it had.
template <typename T>
Result<void> readInto(const app::Args& args, std::string_view key, std::optional<T>& into)
{
    auto value = args.optional<T>(key);
    if (!value)
        return fail(value.error());
    into = std::move(*value);
    return {};
}

// The arguments both commands share, in their documented order; wrong JSON types refuse the
// call before anything else happens.
Result<RelayOptions> readOptions(const app::Args& args, bool wholeReply)
{
    RelayOptions options;
    if (auto read = readInto(args, "url", options.url); !read)
        return fail(read.error());
    if (auto read = readInto(args, "method", options.method); !read)
        return fail(read.error());

    auto headers = args.optional<app::JsonObject>("headers");
    if (!headers)
        return fail(headers.error());
    if (*headers) {
        // One value that is not a string refuses the whole call; no header is dropped quietly.
        for (const auto& [name, value] : (*headers)->value.items()) {
            if (!value.is_string())
                return fail(argumentFault(args, "headers", jsonTypeMismatch(value, "a string")));
            options.headers.emplace_back(name, value.get<std::string>());
        }
    }

    if (auto read = readInto(args, "body", options.body); !read)
        return fail(read.error());
    auto timeout = readTimeout(args);
    if (!timeout)
        return fail(timeout.error());
    options.timeoutMs = *timeout;
    if (auto read = readInto(args, "bodyEncoding", options.bodyEncoding); !read)
        return fail(read.error());
    // A stream has no use for a response type: the argument is not read there, so even a wrong
    // type in it goes unreported.
    if (wholeReply) {
        if (auto read = readInto(args, "responseType", options.responseType); !read)
            return fail(read.error());
    }
    return options;
}

app::Handler requestHandler(std::shared_ptr<CloudHttp> service)
{
    return [service](const app::Call& call) {
        const app::Args args(call.args, call.name);
        auto options = readOptions(args, true);
        if (!options) {
            call.reply->reject(options.error());
            return;
        }
        // The callback holds the reply itself, not `call`, which is only a reference for the
        // duration of the handler.
        service->request(*options, [reply = call.reply](Result<HttpReply> outcome) {
            if (!outcome) {
                reply->resolve(failure(outcome.error()));
                return;
            }
            // Success means that a reply came, whatever its status: an outcome with status 404
            // answers `success: true` and `status: 404`.
            Json answer = Json::object();
            answer["success"] = true;
            answer["status"] = outcome->status;
            // The body apart from the answer's JSON: a picture's Base64 runs to megabytes.
            reply->resolveWithText(std::move(answer), "body", std::move(outcome->body));
        });
    };
}

app::Handler streamHandler(std::shared_ptr<CloudHttp> service, StreamEventSink sink)
{
    return [service, sink](const app::Call& call) {
        const app::Args args(call.args, call.name);
        std::optional<std::string> requestId;
        // Read ahead of the shared options, so its type error is reported first. A missing id is
        // judged only after them: without an id and with a number as `url`, the call is rejected
        // for the `url`.
        if (auto read = readInto(args, "requestId", requestId); !read) {
            call.reply->reject(read.error());
            return;
        }
        auto options = readOptions(args, false);
        if (!options) {
            call.reply->reject(options.error());
            return;
        }
        // Without an id no event could be matched to the caller: none is sent.
        if (!requestId || core::trimAscii(*requestId).empty()) {
            call.reply->resolve(failure("requestId is required"));
            return;
        }
        // Label and id are copied into the closure, since events can outlast the `call` they came
        // from.
        auto events = [sink, label = call.label, id = *requestId](StreamEvent event) {
            Json payload = Json::object();
            payload["requestId"] = id;
            if (event.kind == StreamEvent::Kind::Data) {
                payload["kind"] = "data";
                payload["chunk"] = std::move(event.chunk);
            } else {
                // Status and error are independent: a stream that breaks off after its head can
                // carry both, and an absent one leaves its field out.
                payload["kind"] = "end";
                if (event.status)
                    payload["status"] = *event.status;
                if (event.error)
                    payload["error"] = *event.error;
            }
            sink(label, payload);
        };
        // Settles the command's own promise, apart from the events above; the page gets the chunks
        // through the events alone.
        service->stream(*options, std::move(events), [reply = call.reply](Result<long> status) {
            if (!status) {
                reply->resolve(failure(status.error()));
                return;
            }
            Json answer = Json::object();
            answer["success"] = true;
            answer["status"] = *status;
            reply->resolve(answer);
        });
    };
}

} // namespace

Result<void> addCloudHttpCommands(app::CommandRegistry& commands,
                                  std::shared_ptr<CloudHttp> service, StreamEventSink events)
{
    // The entries of a braced list are evaluated left to right, so the first handler has copied
    // `service` before the second one moves it away.
    return commands.addAll("web", {
        {"cloud_http_request", app::Window::Main, app::Thread::Tasks, requestHandler(service)},
        {"cloud_http_stream", app::Window::Main, app::Thread::Tasks,
         streamHandler(std::move(service), std::move(events))},
    });
}

Result<void> registerArea(app::Host& host)
{
    if (auto declared = host.events.declare({kStreamEventName}); !declared)
        return declared;
    if (auto added = registerCloudConfig(host); !added)
        return added;
    if (auto added = registerLlmSecrets(host); !added)
        return added;
    // The spawner keeps a reference to `host`, so the host has to outlive the relay's work.
    auto service = CloudHttp::start(
        [&host](std::function<void()> work) { host.runtime.spawn(std::move(work)); });
    if (!service)
        return fail("cloud_http: " + service.error());
    // Before the runtime stops: nothing may hand it work once it is gone.
    host.onExit([service = *service] { service->stop(); });
    // The exit hook is already in place here, so a failure from this point on still leaves the
    // relay with its stop call.
    if (auto added = cloud_oauth::registerCloudOAuth(host); !added)
        return added;
    return addCloudHttpCommands(
        host.commands, *service, [&host](const QString& label, const Json& payload) {
            host.emitTo(label, QString::fromLatin1(kStreamEventName), toJsonText(payload));
        });
}

} // namespace vantrel::web
