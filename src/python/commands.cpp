/*
 * Registers the Python, board and terminal commands as table entries, each pairing a command name
 * with a sidecar method and a reader that builds the payload from the call's arguments. Readers
 * are mostly put together from lists of keys, whose kind decides whether an argument is required
 * and what stands in when it is absent. The helpers differ in how a failure is answered: board
 * commands leave that to the plain forwarder, while the run, kill and detect commands supply their
 * own answers, one for an unavailable sidecar and one for a failed request.
 */
#include "python/commands.h"

#include "app/host.h"
#include "sidecar/forward.h"

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace vantrel::python {
using app::Args;
using app::Command;
using app::Host;
using app::JsonObject;
using app::Thread;
using app::Window;
using sidecar::PayloadReader;

namespace {

// How one payload key is read from the arguments of the same name.
enum class Kind {
    String,         // a required string
    Any,            // any required value
    OptionalObject, // an object; {} when absent
    OptionalString, // a string; null when absent
    OptionalAny,    // any value; {} when absent
    OptionalBool,   // a boolean; false when absent
};

// One payload entry; the same name is used to look up the argument and to write the payload key.
struct Key
{
    // Only the pointer is kept, and handlers read it long after registration, so it must point to
    // text that lives as long as they do, such as a string literal.
    const char* name;
    Kind kind;
};

// An optional argument's value, or `absent` when it is missing or null.
template <typename T> Result<Json> optionalValue(const Args& args, const char* key, Json absent)
{
    // Two levels to tell apart: a failed result means the argument could not be read as T, while a
    // successful but empty one means it was not given. Only the second falls back to `absent`.
    auto read = args.optional<T>(key);
    if (!read)
        return fail(read.error());
    if (!*read)
        return absent;
    // JsonObject is a wrapper whose Json sits in `value`; the other types used here convert to
    // Json directly.
    if constexpr (std::is_same_v<T, JsonObject>)
        return (*read)->value;
    else
        return Json(**read);
}

// Unlike optionalValue there is no fallback: whatever error the argument reader reports is passed
// on.
template <typename T> Result<Json> requiredValue(const Args& args, const char* key)
{
    auto read = args.required<T>(key);
    if (!read)
        return fail(read.error());
    return Json(std::move(*read));
}

// Turns the runtime kind into the matching typed read and holds the defaults for absent arguments.
// A new Kind needs a case here, or its keys fail with the error after the switch.
Result<Json> readKey(const Args& args, const Key& key)
{
    switch (key.kind) {
    case Kind::String:
        return requiredValue<std::string>(args, key.name);
    case Kind::Any:
        return requiredValue<Json>(args, key.name);
    case Kind::OptionalObject:
        return optionalValue<JsonObject>(args, key.name, Json::object());
    case Kind::OptionalString:
        return optionalValue<std::string>(args, key.name, Json(nullptr));
    case Kind::OptionalAny:
        return optionalValue<Json>(args, key.name, Json::object());
    case Kind::OptionalBool:
        return optionalValue<bool>(args, key.name, Json(false));
    }
    return fail("unknown argument kind");
}

// The payload object with `keys` in their order.
PayloadReader payload(std::vector<Key> keys)
{
    // The closure owns the key list, since the handler outlives the registration call that built
    // it. Optional keys are written even when absent: python_run with only runId "r1" and code "x"
    // yields cwd null, inputs {}, backend null and fullDisk false beside those two.
    return [keys = std::move(keys)](const Args& args) -> Result<std::optional<Json>> {
        Json object = Json::object();
        for (const Key& key : keys) {
            auto value = readKey(args, key);
            // The first unreadable argument fails the whole payload, so a partly filled object is
            // never returned.
            if (!value)
                return fail(value.error());
            object[key.name] = std::move(*value);
        }
        return std::optional<Json>(std::move(object));
    };
}

// `python_detect`: {backend} when one is given, else no payload at all.
Result<std::optional<Json>> detectPayload(const Args& args)
{
    auto backend = args.optional<std::string>("backend");
    if (!backend)
        return fail(backend.error());
    // An empty optional inside a successful result means "send no payload", which is different
    // from a failure. python_run, by contrast, sends backend as null when it is absent.
    if (!*backend)
        return std::optional<Json>();
    return std::optional<Json>(Json{{"backend", **backend}});
}

// The answer for a detection that could not be made, with found false and empty details. `error`
// may be null, and then the answer has no "error" key at all; otherwise its text is copied in.
Json detectFailure(const char* code, const std::string* error)
{
    Json answer{{"found", false},
                {"interpreter", nullptr},
                {"args", Json::array()},
                {"version", nullptr},
                {"code", code}};
    if (error)
        answer["error"] = *error;
    return answer;
}

// Serves both failure paths of runLike: called with a fixed text when the sidecar is unavailable,
// and handed over as the callback that receives the error text of a failed request.
Json successFalse(const std::string& error)
{
    return Json{{"success", false}, {"error", error}};
}

// The Python and terminal forwarders that answer {success: false, error} on failure.
app::Handler runLike(Host& host, const char* method, PayloadReader reader)
{
    return sidecar::forwardRequest(
        host, method, std::move(reader), [] { return successFalse("sidecar-unavailable"); },
        successFalse);
}

// The kill forwarders: false whenever nothing could be asked.
app::Handler killLike(Host& host, const char* method, PayloadReader reader)
{
    return sidecar::forwardRequest(
        host, method, std::move(reader), [] { return Json(false); },
        [](const std::string&) { return Json(false); });
}

// Board commands share the window and thread settings and differ only in names and payload. No
// failure answers are given here, unlike in runLike and killLike.
Command board(Host& host, const char* name, const char* method, PayloadReader reader)
{
    return {name, Window::Main, Thread::Blocking, sidecar::forward(host, method, reader)};
}

} // namespace

// Adds the whole table under the "python" area and returns the outcome of addAll, so the caller
// learns of a failed registration. Command names use underscores and the sidecar methods hyphens;
// both are spelled out in each entry, so a rename has to touch both.
Result<void> registerArea(Host& host)
{
    // Keys used by several commands are defined once, so that a shared argument keeps the same
    // name and kind everywhere; keys needed by a single command are written in its entry.
    const Key sessionId{"sessionId", Kind::String};
    const Key mountPath{"mountPath", Kind::String};
    const Key relPath{"relPath", Kind::String};
    const Key code{"code", Kind::String};
    const Key opts{"opts", Kind::OptionalObject};
    // Any kind of value is accepted and passed on unchanged, with no type check on this side.
    // Writing a file addresses the board by sessionId, deploying one by mountPath.
    const Key data{"data", Kind::Any};
    const Key runId{"runId", Kind::String};
    const Key commandId{"commandId", Kind::String};
    const Key cwd{"cwd", Kind::OptionalString};
    return host.commands.addAll(
        "python",
        {
            board(host, "board_list", "board-list", sidecar::noPayload),
            board(host, "board_open", "board-open", payload({{"devicePath", Kind::String}, opts})),
            board(host, "board_close", "board-close", payload({sessionId})),
            board(host, "board_repl_exec", "board-repl-exec", payload({sessionId, code, opts})),
            board(host, "board_repl_exec_stream", "board-repl-exec-stream",
                  payload({sessionId, code, opts})),
            board(host, "board_interrupt", "board-interrupt", payload({sessionId})),
            board(host, "board_soft_reboot", "board-soft-reboot", payload({sessionId})),
            board(host, "board_read_file", "board-read-file", payload({sessionId, relPath})),
            board(host, "board_write_file", "board-write-file",
                  payload({sessionId, relPath, data})),
            board(host, "board_deploy_file", "board-deploy-file",
                  payload({mountPath, relPath, data})),
            board(host, "board_read_mount", "board-read-mount", payload({mountPath, relPath})),
            board(host, "board_list_py", "board-list-py", payload({mountPath})),
            board(host, "board_list_lib", "board-list-lib", payload({sessionId})),
            board(host, "board_copy_to_lib", "board-copy-to-lib",
                  payload({sessionId, {"srcPath", Kind::String}})),
            {"python_detect", Window::Main, Thread::Blocking,
             sidecar::forwardRequest(
                 host, "python-detect", detectPayload,
                 [] { return detectFailure("sidecar-unavailable", nullptr); },
                 [](const std::string& error) {
                     // The pointer is used only during this call, so taking the address of the
                     // parameter is enough.
                     return detectFailure("sidecar-rpc-failed", &error);
                 })},
            {"python_run", Window::Main, Thread::Blocking,
             runLike(host, "python-run",
                     payload({runId,
                              code,
                              cwd,
                              {"inputs", Kind::OptionalAny},
                              {"backend", Kind::OptionalString},
                              {"fullDisk", Kind::OptionalBool}}))},
            {"python_kill", Window::Main, Thread::Blocking,
             killLike(host, "python-kill", payload({runId}))},
            {"python_session_write", Window::Main, Thread::Blocking,
             runLike(host, "python-session-write", payload({runId, {"line", Kind::String}}))},
            {"python_reset", Window::Main, Thread::Blocking,
             runLike(host, "python-reset", sidecar::noPayload)},
            {"terminal_exec", Window::Main, Thread::Blocking,
             runLike(host, "terminal-exec", payload({commandId, {"command", Kind::String}, cwd}))},
            {"terminal_kill", Window::Main, Thread::Blocking,
             killLike(host, "terminal-kill", payload({commandId}))},
        });
}

} // namespace vantrel::python
