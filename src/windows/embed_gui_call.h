#pragma once

// Work a task hands to the GUI thread and waits for. When the work cannot run (the program is
// shutting down and dropped it), the waiting task gets `fallback` instead of waiting forever.

#include "app/host.h"

#include <functional>
#include <future>
#include <memory>

namespace vantrel::windows {

template <typename T>
T awaitGui(app::Host& host, std::function<T()> work, T fallback)
{
    if (host.shuttingDown())
        return fallback;
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> result = promise->get_future();
    // A dropped call destroys the last owner of the promise, which breaks the future.
    app::postTo(&host, [promise, work = std::move(work)] { promise->set_value(work()); });
    try {
        return result.get();
    } catch (const std::future_error&) {
        return fallback;
    }
}

} // namespace vantrel::windows
