#include "app/commands.h"

#include "app/runtime.h"
#include "core/log.h"

namespace vantrel::app {

Reply::~Reply()
{
    if (!m_answered.load()) {
        logLine("[commands] a command ended without answering; rejecting it");
        if (claim())
            m_sink(false, "command ended without an answer");
    }
}

bool Reply::claim()
{
    bool expected = false;
    if (m_answered.compare_exchange_strong(expected, true))
        return true;
    logLine("[commands] a command answered twice; the second answer is dropped");
    return false;
}

void Reply::resolve(const Json& value)
{
    if (claim())
        m_sink(true, toJsonText(value));
}

void Reply::reject(std::string message)
{
    if (claim())
        m_sink(false, std::move(message));
}

Result<void> CommandRegistry::add(std::string name, RunMode mode, Handler handler)
{
    if (m_commands.count(name))
        return fail("command registered twice: " + name);
    Command command{name, mode, std::move(handler)};
    m_commands.emplace(std::move(name), std::move(command));
    return {};
}

Result<void> CommandRegistry::addAll(std::vector<Command> commands)
{
    for (Command& command : commands) {
        if (auto added = add(std::move(command.name), command.mode, std::move(command.handler));
            !added)
            return added;
    }
    return {};
}

const Command* CommandRegistry::find(std::string_view name) const
{
    const auto it = m_commands.find(name);
    return it == m_commands.end() ? nullptr : &it->second;
}

std::vector<std::pair<std::string, RunMode>> CommandRegistry::list() const
{
    std::vector<std::pair<std::string, RunMode>> out;
    for (const auto& [name, command] : m_commands)
        out.emplace_back(name, command.mode);
    return out;
}

void CommandRegistry::dispatch(Call call, Runtime& runtime) const
{
    const Command* command = find(call.name);
    if (!command) {
        call.reply->reject("Command " + call.name + " not found");
        return;
    }
    if (command->mode == RunMode::AtOnce) {
        command->handler(call);
        return;
    }
    runtime.spawn([handler = command->handler, call = std::move(call)] { handler(call); });
}

} // namespace vantrel::app
