#pragma once

// The command registry: every operation the UI asks of the host is a named command. Each area
// registers its own commands with how they run (at once on the GUI thread, or spawned as a
// task); the channel hands calls to `dispatch`.

#include "app/command_args.h"
#include "core/result.h"

#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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

    explicit Reply(Sink sink) : m_sink(std::move(sink)) {}
    ~Reply();
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;

    void resolve(const Json& value);
    void reject(std::string message);
    bool answered() const { return m_answered.load(); }

private:
    bool claim();

    Sink m_sink;
    std::atomic<bool> m_answered{false};
};

struct Call
{
    std::string name;
    Json args;            // the argument object
    QString label;        // the calling window, fixed by the channel
    std::shared_ptr<Reply> reply;
};

enum class RunMode { AtOnce, Spawned };

using Handler = std::function<void(const Call&)>;

struct Command
{
    std::string name;
    RunMode mode;
    Handler handler;
};

class CommandRegistry
{
public:
    // A name registered twice is a programming error; start-up stops on it.
    Result<void> add(std::string name, RunMode mode, Handler handler);
    // An area's commands in one call; stops at the first name registered twice.
    Result<void> addAll(std::vector<Command> commands);
    const Command* find(std::string_view name) const;
    std::vector<std::pair<std::string, RunMode>> list() const;

    // Unknown names are rejected with "Command <name> not found". Commands that run at once
    // run in this call; spawned ones run as tasks and answer when they end.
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
