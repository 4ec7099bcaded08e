/*
 * Finds an argument by key, giving null when the arguments are no object, and builds the error
 * text naming key and command.
 */
#include "app/command_args.h"

namespace vantrel::app {
const Json* Args::find(std::string_view key) const
{
    if (!m_object.is_object())
        return nullptr;
    const auto it = m_object.find(key);
    return it == m_object.end() ? nullptr : &*it;
}

std::string Args::wrap(std::string_view key, const std::string& inner) const
{
    return "invalid args `" + std::string(key) + "` for command `" + m_command + "`: " + inner;
}

} // namespace vantrel::app
