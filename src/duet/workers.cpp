/*
 * Runs each piece of work on its own thread, kept in a list with a flag that is set once the work
 * returns. Threads are taken off the list under the lock but joined outside it, so work that calls
 * start() during a stop gets false instead of a deadlock.
 */
#include "duet/workers.h"

#include <vector>

namespace vantrel::duet {

bool Workers::start(std::function<void()> work)
{
    std::list<Entry> finished;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped)
            return false;
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            // Taken before the splice, which moves the node into `finished`; stepping on from `it`
            // afterwards would walk that list.
            auto next = std::next(it);
            if (it->done->load())
                finished.splice(finished.end(), m_entries, it);
            it = next;
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        m_entries.push_back({std::thread([work = std::move(work), done] {
                                 work();
                                 done->store(true);
                             }),
                             done});
    }
    for (Entry& entry : finished)
        entry.thread.join(); // each has returned from its work already
    return true;
}

void Workers::stopAndJoin()
{
    for (;;) {
        std::list<Entry> running;
        {
            std::lock_guard lock(m_mutex);
            m_stopped = true;
            running.swap(m_entries);
        }
        if (running.empty())
            return;
        for (Entry& entry : running) {
            // The last owner of a state may let go of it on one of its own threads.
            if (entry.thread.get_id() == std::this_thread::get_id())
                entry.thread.detach();
            else
                entry.thread.join();
        }
    }
}

} // namespace vantrel::duet
