/*
 * Passes lines from the reader to the pump under one mutex, waking the pump after each accepted
 * line.
 */
#include "sidecar/event_queues.h"

namespace vantrel::sidecar {

void EventQueues::pushControl(Json line)
{
    {
        std::lock_guard lock(m_mutex);
        m_control.push_back(std::move(line));
    }
    // Notified after the lock is released, so the woken pump need not wait for it.
    m_arrived.notify_one();
}

bool EventQueues::offerHighRate(Json line)
{
    {
        std::lock_guard lock(m_mutex);
        // With 64 lines waiting the 65th is refused; the older ones stay.
        if (m_highRate.size() >= kHighRateCapacity)
            return false;
        m_highRate.push_back(std::move(line));
    }
    m_arrived.notify_one();
    return true;
}

void EventQueues::closeWriter()
{
    {
        std::lock_guard lock(m_mutex);
        m_writerClosed = true;
    }
    m_arrived.notify_all();
}

std::optional<EventQueues::Item> EventQueues::take()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (!m_control.empty()) {
            Item item{std::move(m_control.front()), false};
            m_control.pop_front();
            return item;
        }
        if (!m_highRate.empty()) {
            Item item{std::move(m_highRate.front()), true};
            m_highRate.pop_front();
            return item;
        }
        // Checked only once both queues are empty, so lines queued before closing are still
        // delivered.
        if (m_writerClosed)
            return std::nullopt;
        m_arrived.wait_for(lock, kWaitSlice);
    }
}

} // namespace vantrel::sidecar
