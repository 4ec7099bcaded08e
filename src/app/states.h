#pragma once

// Shared states, registered at set-up and looked up by type by the commands that need them.
// Each state guards its own mutable parts; the registry itself is filled on the GUI thread
// before any command runs and only read afterwards.

#include "core/result.h"

#include <any>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>

namespace vantrel::app {

class StateRegistry
{
public:
    // Registers a state unless one of its type exists (a second one is dropped at once).
    template <typename T>
    bool manage(std::shared_ptr<T> state)
    {
        std::lock_guard lock(m_mutex);
        return m_states.emplace(std::type_index(typeid(T)), std::move(state)).second;
    }

    template <typename T>
    std::shared_ptr<T> find() const
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_states.find(std::type_index(typeid(T)));
        if (it == m_states.end())
            return nullptr;
        return std::any_cast<std::shared_ptr<T>>(it->second);
    }

    // The state for a command, or the not-managed failure naming the argument and command.
    template <typename T>
    Result<std::shared_ptr<T>> get(std::string_view field, std::string_view command) const
    {
        if (auto state = find<T>())
            return state;
        return fail(notManaged(field, command));
    }

    static std::string notManaged(std::string_view field, std::string_view command)
    {
        return "state not managed for field `" + std::string(field) + "` on command `" +
               std::string(command) + "`. You must call `.manage()` before using this command";
    }

private:
    mutable std::mutex m_mutex;
    std::map<std::type_index, std::any> m_states;
};

} // namespace vantrel::app
