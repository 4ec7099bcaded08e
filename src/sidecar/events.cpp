/*
 * Holds one subscribe connection and carries its lines to the emit sink over two threads. The
 * reader parses each line and sorts it into the queues; the pump takes lines out, routes them and
 * emits them. However the reader ends, it closes the queues, which lets the pump drain them and
 * finish. The socket mutex guards the descriptor and the stop flag together, so that stop() can
 * interrupt the reader.
 */
#include "sidecar/events.h"

#include "platform/socket.h"
#include "sidecar/client.h"
#include "sidecar/line_splitter.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>

namespace vantrel::sidecar {

namespace {
constexpr std::chrono::milliseconds kSubscribeWriteTimeout{5000};
constexpr std::chrono::milliseconds kConnectTimeout{30000};
// Must stay below the 3 seconds by which the constructor dates m_lastFailureLog back, or an early
// first failure could go unlogged.
constexpr std::chrono::seconds kFailureLogInterval{2};
} // namespace

void PanelFloatLabels::add(const QString& label)
{
    std::lock_guard lock(m_mutex);
    // Duplicates are not checked: a label added twice is listed twice until remove() drops both.
    m_labels.push_back(label);
}

void PanelFloatLabels::remove(const QString& label)
{
    std::lock_guard lock(m_mutex);
    m_labels.erase(std::remove(m_labels.begin(), m_labels.end(), label), m_labels.end());
}

void PanelFloatLabels::clear()
{
    std::lock_guard lock(m_mutex);
    m_labels.clear();
}

bool PanelFloatLabels::contains(const QString& label) const
{
    std::lock_guard lock(m_mutex);
    return std::find(m_labels.begin(), m_labels.end(), label) != m_labels.end();
}

EventForwarder::EventForwarder(Endpoint endpoint, std::shared_ptr<const SuppressHighRate> suppress,
                               EmitSink emit, LogSink log)
    : m_endpoint(std::move(endpoint)), m_suppress(std::move(suppress)), m_emit(std::move(emit)),
      m_log(std::move(log)),
      // So that the first failure is always logged.
      m_lastFailureLog(std::chrono::steady_clock::now() - std::chrono::seconds(3))
{
}

EventForwarder::~EventForwarder()
{
    // Destroying a std::thread that is still joinable ends the program, so both are joined first.
    stop();
}

void EventForwarder::start()
{
    if (m_reader.joinable() || m_pump.joinable())
        return;
    m_pump = std::thread([this] { pumpLoop(); });
    m_reader = std::thread([this] { readLoop(); });
}

void EventForwarder::stop()
{
    {
        // Flag and descriptor change under one lock: either the reader has published its socket
        // and it is shut down here, or the reader sees the flag before publishing.
        std::lock_guard lock(m_socketMutex);
        m_stopping = true;
        // Wakes the reader out of its blocking read.
        if (m_socket >= 0)
            ::shutdown(m_socket, SHUT_RDWR);
    }
    // The reader's exit closes the queues, and without that the pump's take() would not come to an
    // end.
    if (m_reader.joinable())
        m_reader.join();
    if (m_pump.joinable())
        m_pump.join();
}

void EventForwarder::readLoop()
{
    // Declared first so that it runs last, on every return, a failed connect included. Without it
    // the pump would wait for ever and stop() would hang in its join.
    struct CloseQueues
    {
        EventQueues& queues;
        ~CloseQueues() { queues.closeWriter(); }
    } closeQueues{m_queues};

    auto socket = platform::connectLoopback(m_endpoint.port, kConnectTimeout);
    if (!socket) {
        m_log("sidecar: subscribe connect failed: " + socket.error());
        return;
    }
    {
        std::lock_guard lock(m_socketMutex);
        // Catches a stop() that came during the connect, when there was no descriptor to shut
        // down.
        if (m_stopping)
            return;
        m_socket = socket->get();
    }
    // Declared after `socket`, so it is destroyed before it: m_socket is back at -1 before the
    // descriptor is closed, and stop() cannot shut down a number the system has since reused.
    struct Unpublish
    {
        EventForwarder& self;
        ~Unpublish()
        {
            std::lock_guard lock(self.m_socketMutex);
            self.m_socket = -1;
        }
    } unpublish{*this};
    // Tells a requested shutdown from a lost connection, so that stopping logs no read error or
    // closed socket.
    auto stopping = [this] {
        std::lock_guard lock(m_socketMutex);
        return m_stopping;
    };

    const int fd = socket->get();
    if (!platform::setWriteTimeout(fd, kSubscribeWriteTimeout)) {
        m_log("sidecar: subscribe write timeout set failed: " + platform::errnoText(errno));
        return;
    }
    if (!platform::writeAll(fd, requestLine("subscribe", m_endpoint.token, std::nullopt))) {
        m_log("sidecar: subscribe write failed: " + platform::errnoText(errno));
        return;
    }
    LineSplitter splitter;
    std::string line;
    for (;;) {
        int err = 0;
        const ReadStatus status = readLine(fd, splitter, line, err);
        if (status == ReadStatus::Error) {
            if (!stopping())
                m_log("sidecar: subscribe read error: " + platform::errnoText(err));
            return;
        }
        if (status == ReadStatus::End) {
            if (!stopping())
                m_log("sidecar: subscribe socket closed");
            return;
        }
        sortLine(line);
    }
}

void EventForwarder::sortLine(std::string_view text)
{
    text = trimmed(text);
    if (text.empty())
        return;
    auto parsed = parseJson(text);
    if (!parsed) {
        // One bad line is logged and skipped; the connection carries on.
        m_log("sidecar: bad subscribe line: " + parsed.error());
        return;
    }
    Json line = std::move(*parsed);
    if (!isHighRateLine(line)) {
        m_queues.pushControl(std::move(line));
        return;
    }
    // The result is ignored because dropping a line is the intended outcome when the queue is
    // full.
    if (!m_suppress->get())
        (void)m_queues.offerHighRate(std::move(line));
}

void EventForwarder::pumpLoop()
{
    while (auto item = m_queues.take()) {
        // The flag may have been set while the line waited.
        if (item->highRate && m_suppress->get())
            continue;
        forward(item->line);
    }
}

void EventForwarder::forward(const Json& line)
{
    const auto event = routeEventLine(line);
    if (!event)
        return;
    const Result<void> sent = m_emit(*event);
    if (sent)
        return;
    const auto now = std::chrono::steady_clock::now();
    // Failures at 0 s, 1 s and 2.5 s log the first and third; the skipped one does not move the
    // time.
    if (now - m_lastFailureLog < kFailureLogInterval)
        return;
    m_lastFailureLog = now;
    m_log("sidecar: emit " + event->name + " failed: " + sent.error());
}

} // namespace vantrel::sidecar
