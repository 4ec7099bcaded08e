#pragma once

// The command registry: every operation the UI asks of the host is a named command. Each area
// registers its own commands, each with the windows that may call it and the thread its body
// runs on; the channel hands calls to `dispatch`, which checks both before the body runs.

#include "app/command_args.h"
#include "core/result.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::app {

class Runtime;

// The answer to one call, given exactly once: a JSON value, or a rejection text. Thread-safe.
class Reply
{
public:
    using Sink = std::function<void(bool ok, std::string text)>;

    // An answer object whose one large string value travels apart from its JSON (the channel
    // stashes it): `value` without that field, the field's name and the string.
    using TextSink = std::function<void(std::string json, std::string field,
                                        std::shared_ptr<const std::string> text)>;

    explicit Reply(Sink sink, TextSink textSink = {})
        : m_sink(std::move(sink)), m_textSink(std::move(textSink))
    {
    }
    ~Reply();
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;

    void resolve(const Json& value);
    // Resolves with `value` (an object) whose `field` is `text`; where the answer cannot go
    // apart, the text is put into the object and resolved as usual, so callers see one shape.
    void resolveWithText(Json value, const std::string& field, std::string text);
    void reject(std::string message);
    bool answered() const { return m_answered.load(); }

private:
    bool claim();

    Sink m_sink;
    TextSink m_textSink;
    std::atomic<bool> m_answered{false};
};

struct Call
{
    std::string name;
    Json args;            // the argument object
    QString label;        // the calling window, fixed by the channel
    std::shared_ptr<Reply> reply;
};

// The kinds of window that call commands, told apart by their labels.
enum class Window : std::uint8_t {
    Main = 1 << 0,         // "main"
    Float = 1 << 1,        // "float-<id>"
    TrayNote = 1 << 2,     // "tray-note"
    TrayRecorder = 1 << 3, // "tray-recorder"
    SnipOverlay = 1 << 4,  // "snip-overlay"
};

// The kind of a window label; nothing for labels no command accepts (embedded views...).
std::optional<Window> windowOfLabel(const QString& label);
// "main", "float", "tray-note", "tray-recorder", "snip-overlay".
const char* windowName(Window window);

// A set of window kinds.
class Windows
{
public:
    constexpr Windows() = default;
    constexpr Windows(Window window) : m_bits(unsigned(window)) {}

    constexpr Windows operator|(Windows other) const { return Windows(m_bits | other.m_bits); }
    constexpr bool contains(Window window) const { return m_bits & unsigned(window); }
    constexpr bool empty() const { return m_bits == 0; }
    constexpr bool operator==(const Windows&) const = default;

    bool allows(const QString& label) const;
    std::vector<std::string> names() const; // in the order of the enumeration

private:
    constexpr explicit Windows(unsigned bits) : m_bits(bits) {}
    unsigned m_bits = 0;
};

constexpr Windows operator|(Window a, Window b)
{
    return Windows(a) | Windows(b);
}

// Where a command's body runs: on the GUI thread in the channel's call (short work that
// touches windows), as a task of the runtime (work that waits on other tasks or the GUI), or on
// the blocking pool (work that blocks on a socket or a disk and never touches windows).
enum class Thread { Gui, Tasks, Blocking };

// "gui", "tasks", "blocking".
const char* threadName(Thread thread);

using Handler = std::function<void(const Call&)>;

struct Command
{
    std::string name;
    Windows windows;
    Thread thread;
    Handler handler;
    std::string owner; // the area that registered it, filled in by the registry
};

// What a command declares, as the manifest test compares it.
struct CommandDeclaration
{
    std::string name;
    Windows windows;
    Thread thread;
    std::string owner;
};

class CommandRegistry
{
public:
    // An area's commands in one call. A name registered twice, or a command that names no
    // window, is a programming error; start-up stops on it.
    Result<void> addAll(std::string_view owner, std::vector<Command> commands);
    Result<void> add(std::string_view owner, Command command);
    const Command* find(std::string_view name) const;
    std::vector<CommandDeclaration> list() const;

    // Unknown names are rejected with "Command <name> not found", a window the command does
    // not declare with "Command <name> not allowed in window <label>". The body then runs on
    // the thread its command declares and answers the reply.
    void dispatch(Call call, Runtime& runtime) const;

private:
    std::map<std::string, Command, std::less<>> m_commands;
};

// Wraps a body that reads its arguments and returns its answer or a rejection text.
template <typename Body>
Handler answering(Body body)
{
    return [body = std::move(body)](const Call& call) {
        const Args args(call.args, call.name);
        Result<Json> result = body(args, call);
        if (result)
            call.reply->resolve(*result);
        else
            call.reply->reject(result.error());
    };
}

using vantrel::toJsonText;

} // namespace vantrel::app
