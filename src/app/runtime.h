#pragma once

// The asynchronous runtime: a task pool for spawned commands and a separate blocking pool for
// their blocking work, so a slow disk or network call never holds a task thread that other
// commands wait for. Results reach the GUI thread through queued calls on a context object.

#include <asio/thread_pool.hpp>

#include <functional>
#include <future>
#include <memory>

class QObject;

namespace vantrel::app {

class Runtime
{
public:
    Runtime(unsigned taskThreads, unsigned blockingThreads);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    void spawn(std::function<void()> task);
    void spawnBlocking(std::function<void()> work);

    // Runs `work` on the blocking pool and waits for its value (call from a task, never from
    // the GUI thread).
    template <typename F>
    auto awaitBlocking(F work) -> decltype(work())
    {
        using R = decltype(work());
        auto job = std::make_shared<std::packaged_task<R()>>(std::move(work));
        std::future<R> result = job->get_future();
        spawnBlocking([job] { (*job)(); });
        return result.get();
    }

    // Stops taking work and waits for what is running: tasks first, then blocking work.
    void shutdown();

private:
    asio::thread_pool m_tasks;
    asio::thread_pool m_blocking;
    bool m_stopped = false;
};

// Runs `fn` on the thread of `context` (the GUI thread for widgets) unless the context is gone.
void postTo(QObject* context, std::function<void()> fn);

} // namespace vantrel::app
