/*
 * Routes a named call to its handler and sees that the call is answered once. CommandRegistry is
 * filled through add and addAll, which refuse incomplete entries; dispatch then looks up the name,
 * checks the calling window and runs the handler on its declared thread. Handlers answer through a
 * shared Reply, whose atomic flag lets the first answer through and drops later ones. When the
 * last share of an unanswered Reply goes, its destructor rejects the call.
 */
#include "app/commands.h"

#include "app/runtime.h"
#include "core/log.h"

#include <array>

namespace vantrel::app {
namespace {

// names() reports only the kinds listed here and in this order, so a new Window value has to be
// added.
constexpr std::array kWindows = {Window::Main, Window::Float, Window::TrayNote,
                                 Window::TrayRecorder, Window::SnipOverlay};

} // namespace

Reply::~Reply()
{
    // Checked before claim(), which would log a second answer for each call that ended normally.
    if (!m_answered.load()) {
        logLine("[commands] a command ended without answering; rejecting it");
        if (claim())
            m_sink(false, "command ended without an answer");
    }
}

bool Reply::claim()
{
    bool expected = false;
    // When two threads answer at once, the exchange succeeds for one of them and the other's
    // answer is dropped.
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

void Reply::resolveWithText(Json value, const std::string& field, std::string text)
{
    if (!m_textSink || !value.is_object()) {
        if (value.is_object())
            value[field] = std::move(text);
        resolve(value);
        return;
    }
    if (claim())
        m_textSink(toJsonText(value), field, std::make_shared<const std::string>(std::move(text)));
}

void Reply::reject(std::string message)
{
    if (claim())
        m_sink(false, std::move(message));
}

std::optional<Window> windowOfLabel(const QString& label)
{
    if (label == QLatin1String("main"))
        return Window::Main;
    // Only the prefix counts, so float-1 and float-2 are the same kind.
    if (label.startsWith(QLatin1String("float-")))
        return Window::Float;
    if (label == QLatin1String("tray-note"))
        return Window::TrayNote;
    if (label == QLatin1String("tray-recorder"))
        return Window::TrayRecorder;
    if (label == QLatin1String("snip-overlay"))
        return Window::SnipOverlay;
    return std::nullopt;
}

const char* windowName(Window window)
{
    switch (window) {
    case Window::Main:
        return "main";
    case Window::Float:
        return "float";
    case Window::TrayNote:
        return "tray-note";
    case Window::TrayRecorder:
        return "tray-recorder";
    case Window::SnipOverlay:
        return "snip-overlay";
    }
    return "?";
}

bool Windows::allows(const QString& label) const
{
    const auto window = windowOfLabel(label);
    return window && contains(*window);
}

std::vector<std::string> Windows::names() const
{
    std::vector<std::string> out;
    for (Window window : kWindows) {
        if (contains(window))
            out.emplace_back(windowName(window));
    }
    return out;
}

const char* threadName(Thread thread)
{
    switch (thread) {
    case Thread::Gui:
        return "gui";
    case Thread::Tasks:
        return "tasks";
    case Thread::Blocking:
        return "blocking";
    }
    return "?";
}

Result<void> CommandRegistry::add(std::string_view owner, Command command)
{
    if (m_commands.count(command.name))
        return fail("command registered twice: " + command.name);
    if (command.windows.empty())
        return fail("command " + command.name + " names no window that may call it");
    if (!command.handler)
        return fail("command " + command.name + " has no handler");
    command.owner = std::string(owner);
    // The key needs its own copy, since the command moves into the map with its name.
    std::string name = command.name;
    m_commands.emplace(std::move(name), std::move(command));
    return {};
}

Result<void> CommandRegistry::addAll(std::string_view owner, std::vector<Command> commands)
{
    for (Command& command : commands) {
        // Stops at the first failure; commands added before it stay registered.
        if (auto added = add(owner, std::move(command)); !added)
            return added;
    }
    return {};
}

const Command* CommandRegistry::find(std::string_view name) const
{
    // The pointer stays valid while more commands are added, because map nodes do not move.
    const auto it = m_commands.find(name);
    return it == m_commands.end() ? nullptr : &it->second;
}

std::vector<CommandDeclaration> CommandRegistry::list() const
{
    std::vector<CommandDeclaration> out;
    for (const auto& [name, command] : m_commands)
        out.push_back({name, command.windows, command.thread, command.owner});
    return out;
}

void CommandRegistry::dispatch(Call call, Runtime& runtime) const
{
    const Command* command = find(call.name);
    if (!command) {
        call.reply->reject("Command " + call.name + " not found");
        return;
    }
    if (!command->windows.allows(call.label)) {
        call.reply->reject("Command " + call.name + " not allowed in window " +
                           call.label.toStdString());
        return;
    }
    switch (command->thread) {
    case Thread::Gui:
        // Runs on the caller's thread before dispatch returns, so dispatch has to be called on the
        // GUI thread.
        command->handler(call);
        return;
    case Thread::Tasks:
        // The task takes its own handler and call, since dispatch may return before it runs. Its
        // share of the Reply keeps the call open until the handler is done.
        runtime.spawn([handler = command->handler, call = std::move(call)] { handler(call); });
        return;
    case Thread::Blocking:
        runtime.spawnBlocking(
            [handler = command->handler, call = std::move(call)] { handler(call); });
        return;
    }
}

} // namespace vantrel::app
