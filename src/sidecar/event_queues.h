#pragma once

// The two queues between the event reader and the pump. Control lines (exits, errors, status)
// queue without bound and are always taken first; high-rate lines queue up to 64 and a new one
// that finds the queue full is dropped, so telemetry never piles up behind a slow window.

#include "core/json.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace vantrel::sidecar {

class EventQueues
{
public:
    static constexpr std::size_t kHighRateCapacity = 64;
    // The pump looks at the control queue at least this often while it waits.
    static constexpr std::chrono::milliseconds kWaitSlice{10};

    struct Item
    {
        Json line;
        bool highRate = false;
    };

    // Reader side; never blocks.
    void pushControl(Json line);
    bool offerHighRate(Json line); // false: the queue was full and the line is dropped
    void closeWriter();            // the reader has ended

    // Pump side: the next line, control lines first. Nothing once the reader has ended and
    // both queues are empty.
    std::optional<Item> take();

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<Json> m_control;
    std::deque<Json> m_highRate;
    bool m_writerClosed = false;
};

} // namespace vantrel::sidecar
