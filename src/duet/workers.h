#pragma once

// The threads a Duet state owns: the accept loop and each session's control loop and blob
// receiver. Transport calls block, so these never run on the runtime's task pool. Finished
// threads are joined as new ones start; stopAndJoin() refuses new ones and joins the rest.

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace vantrel::duet {

class Workers
{
public:
    Workers() = default;
    ~Workers() { stopAndJoin(); }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Runs `work` on a new thread; false (and nothing run) once stopping.
    bool start(std::function<void()> work);
    // From one of these threads, that one thread is left to end on its own.
    void stopAndJoin();

private:
    struct Entry
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    std::mutex m_mutex;
    std::list<Entry> m_entries;
    bool m_stopped = false;
};

} // namespace vantrel::duet
