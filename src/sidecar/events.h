#pragma once

// Event forwarding: one long-lived `subscribe` connection to the sidecar, a reader thread that
// parses its lines and sorts them into the two queues, and a pump thread that turns them into
// window events. Control lines overtake high-rate ones; high-rate lines are dropped while
// SuppressHighRate is on (a graph is being stopped). The connection is never reopened.

#include "core/result.h"
#include "sidecar/common.h"
#include "sidecar/event_queues.h"
#include "sidecar/event_routing.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vantrel::sidecar {

// On while `vedaved_stop` runs, so the telemetry of the graph being stopped does not flood the
// windows. Any thread.
class SuppressHighRate
{
public:
    void set(bool on) { m_on.store(on); }
    bool get() const { return m_on.load(); }

private:
    std::atomic<bool> m_on{false};
};

// The window labels of the open panel floats, in creation order, behind their own lock. The
// floats add and remove their labels; `panel-event` reaches every label listed. Any thread.
class PanelFloatLabels
{
public:
    void add(const QString& label);
    void remove(const QString& label); // every occurrence
    void clear();
    bool contains(const QString& label) const;

private:
    mutable std::mutex m_mutex;
    std::vector<QString> m_labels;
};

class EventForwarder
{
public:
    // Delivers one event; a failure (a name the window shell refuses) drops it.
    using EmitSink = std::function<Result<void>(const OutgoingEvent&)>;

    EventForwarder(Endpoint endpoint, std::shared_ptr<const SuppressHighRate> suppress,
                   EmitSink emit, LogSink log);
    ~EventForwarder();
    EventForwarder(const EventForwarder&) = delete;
    EventForwarder& operator=(const EventForwarder&) = delete;

    void start();
    // Closes the connection, joins the reader, then the pump once it has delivered what was
    // queued. Safe to call twice.
    void stop();

private:
    void readLoop();
    void pumpLoop();
    void forward(const Json& line);
    void sortLine(std::string_view text);

    Endpoint m_endpoint;
    std::shared_ptr<const SuppressHighRate> m_suppress;
    EmitSink m_emit;
    LogSink m_log;
    EventQueues m_queues;

    std::mutex m_socketMutex;
    int m_socket = -1; // the reader's connection while it is open
    bool m_stopping = false;

    // Touched by the pump only: when an emit failure was last logged.
    std::chrono::steady_clock::time_point m_lastFailureLog;

    std::thread m_reader;
    std::thread m_pump;
};

} // namespace vantrel::sidecar
