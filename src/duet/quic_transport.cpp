/*
 * Adapts QUIC connections and numbered streams to the transport interfaces that callers use.
 * Binding opens the core and wraps it in an endpoint; dialling and accepting produce connections
 * whose handshake has completed, and these hand out stream objects that forward calls by stream id
 * to the shared QuicConn. Ownership decides when things close: streams hold their connection,
 * which closes with code 0 once its last holder is gone. Dialling several addresses is a staggered
 * race with waiter threads, which are joined before the result is returned.
 */
#include "duet/quic_transport.h"

#include "duet/quic/connection.h"
#include "duet/quic/endpoint_core.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vantrel::duet {
namespace {

using quic::EndpointCore;
using quic::QuicConn;

class QuicConnection;

// The sending half of a stream. Dropping it without a successful finish() or a reset() resets the
// stream with code 0, so the peer does not mistake cut-off data for a complete stream.
class QuicSendStream final : public SendStream
{
public:
    QuicSendStream(std::shared_ptr<QuicConnection> owner, std::shared_ptr<QuicConn> conn,
                   std::int64_t id)
        : m_owner(std::move(owner)), m_conn(std::move(conn)), m_id(id)
    {
    }
    ~QuicSendStream() override
    {
        if (!m_done)
            m_conn->resetStream(m_id, 0);
        // Comes after the reset, which still needs the id. The halves of a bidirectional stream
        // share one id, and each releases it.
        m_conn->release(m_id);
    }

    Result<std::size_t> write(std::span<const std::uint8_t> bytes) override
    {
        return m_conn->write(m_id, bytes);
    }
    Result<void> finish() override
    {
        // A failed finish leaves m_done false, so the destructor still resets the stream.
        auto finished = m_conn->finish(m_id);
        if (finished)
            m_done = true;
        return finished;
    }
    void reset(std::uint64_t code) override
    {
        // Keeps the destructor from resetting again with code 0 after the caller's own code.
        m_done = true;
        m_conn->resetStream(m_id, code);
    }

private:
    std::shared_ptr<QuicConnection> m_owner; // keeps the connection open while in use
    std::shared_ptr<QuicConn> m_conn;
    std::int64_t m_id;
    bool m_done = false;
};

// The receiving half of a stream. Dropping it before the end was read, or before stop(), asks the
// peer to stop sending, with code 0.
class QuicRecvStream final : public RecvStream
{
public:
    QuicRecvStream(std::shared_ptr<QuicConnection> owner, std::shared_ptr<QuicConn> conn,
                   std::int64_t id)
        : m_owner(std::move(owner)), m_conn(std::move(conn)), m_id(id)
    {
    }
    ~QuicRecvStream() override
    {
        if (!m_ended)
            m_conn->stopStream(m_id, 0);
        m_conn->release(m_id);
    }

    Result<std::size_t> read(std::span<std::uint8_t> buffer) override
    {
        auto got = m_conn->read(m_id, buffer);
        // Zero bytes mean the end of the stream only if there was room for data: 0 into a
        // 1024-byte buffer ends it, 0 into an empty buffer says nothing. A failed read leaves
        // m_ended false.
        if (got && *got == 0 && !buffer.empty())
            m_ended = true;
        return got;
    }
    void stop(std::uint64_t code) override
    {
        m_ended = true;
        m_conn->stopStream(m_id, code);
    }

private:
    std::shared_ptr<QuicConnection> m_owner;
    std::shared_ptr<QuicConn> m_conn;
    std::int64_t m_id;
    bool m_ended = false;
};

// Streams take shared ownership through shared_from_this(), so an instance must be owned by a
// shared_ptr, as connect() and accept() arrange.
class QuicConnection final : public Connection, public std::enable_shared_from_this<QuicConnection>
{
public:
    explicit QuicConnection(std::shared_ptr<QuicConn> conn) : m_conn(std::move(conn)) {}
    ~QuicConnection() override { m_conn->close(0, ""); }

    const EndpointId& remoteId() const override { return m_conn->remoteId(); }

    Result<BiStream> openBi() override { return bi(m_conn->openStream(true)); }
    Result<BiStream> acceptBi() override { return bi(m_conn->acceptStream(true)); }
    Result<std::unique_ptr<SendStream>> openUni() override
    {
        auto id = m_conn->openStream(false);
        if (!id)
            return fail(id.error());
        return std::unique_ptr<SendStream>(
            std::make_unique<QuicSendStream>(shared_from_this(), m_conn, *id));
    }
    Result<std::unique_ptr<RecvStream>> acceptUni() override
    {
        auto id = m_conn->acceptStream(false);
        if (!id)
            return fail(id.error());
        return std::unique_ptr<RecvStream>(
            std::make_unique<QuicRecvStream>(shared_from_this(), m_conn, *id));
    }

    void close(std::uint64_t code, std::string_view reason) override
    {
        m_conn->close(code, reason);
    }
    std::optional<ConnectionEnd> end() const override { return m_conn->end(); }
    ConnectionEnd waitEnd() override { return m_conn->waitEnd(); }

private:
    // Takes the Result unopened so that opening and accepting share one failure path. Both halves
    // hold the connection, which stays open until both are dropped.
    Result<BiStream> bi(Result<std::int64_t> id)
    {
        if (!id)
            return fail(id.error());
        return BiStream{std::make_unique<QuicSendStream>(shared_from_this(), m_conn, *id),
                        std::make_unique<QuicRecvStream>(shared_from_this(), m_conn, *id)};
    }

    std::shared_ptr<QuicConn> m_conn;
};

class QuicIncoming final : public Incoming
{
public:
    explicit QuicIncoming(std::shared_ptr<QuicConn> conn) : m_conn(std::move(conn)) {}
    // After accept() the pointer is null, so this closes only a connection that was never
    // accepted.
    ~QuicIncoming() override
    {
        if (m_conn)
            m_conn->close(0, "");
    }

    // Blocks until the handshake completes or fails, and can be used once.
    Result<std::shared_ptr<Connection>> accept() override
    {
        if (!m_conn)
            return fail("connection already accepted");
        // Moved out before the wait, so a second call is refused even when the handshake failed.
        std::shared_ptr<QuicConn> conn = std::move(m_conn);
        if (auto ready = conn->waitHandshake(); !ready)
            return fail(ready.error());
        return std::shared_ptr<Connection>(std::make_shared<QuicConnection>(std::move(conn)));
    }

private:
    std::shared_ptr<QuicConn> m_conn;
};

class QuicEndpoint final : public Endpoint
{
public:
    explicit QuicEndpoint(std::shared_ptr<EndpointCore> core) : m_core(std::move(core)) {}
    // Shutdown joins the I/O thread, so the last reference must not be dropped on that thread.
    ~QuicEndpoint() override { m_core->shutdown(); }

    const EndpointId& id() const override { return m_core->id(); }

    EndpointAddr address() const override
    {
        EndpointAddr addr{m_core->id(), {}};
        for (const IpAddr& ip : m_core->reachableAddresses())
            addr.addrs.emplace_back(ip);
        return addr;
    }

    // Direct addresses are known as soon as the socket is bound.
    bool waitOnline(std::chrono::milliseconds) override { return !m_core->isClosed(); }

    Result<std::shared_ptr<Connection>> connect(const EndpointAddr& addr,
                                                std::string_view alpn) override
    {
        if (m_core->isClosed())
            return fail("endpoint closed");
        std::vector<IpAddr> targets;
        for (const TransportAddr& transport : addr.addrs)
            if (const auto* ip = std::get_if<IpAddr>(&transport))
                targets.push_back(*ip); // relays and custom transports are not reachable here
        // Without this check race() would end at once with an empty error text.
        if (targets.empty())
            return fail("no direct address to dial for " + endpointIdText(addr.id));
        auto conn = race(targets, addr.id, alpn);
        if (!conn)
            return fail(conn.error());
        return std::shared_ptr<Connection>(std::make_shared<QuicConnection>(std::move(*conn)));
    }

    // The handshake is waited for in QuicIncoming::accept(), not here.
    Result<std::unique_ptr<Incoming>> accept() override
    {
        auto conn = m_core->nextIncoming();
        if (!conn)
            return fail(conn.error());
        return std::unique_ptr<Incoming>(std::make_unique<QuicIncoming>(std::move(*conn)));
    }

    bool isClosed() const override { return m_core->isClosed(); }
    void close() override { m_core->shutdown(); }

private:
    // Dials the addresses in their order, starting the next one when the previous has not
    // answered within a short delay, and keeps the first that completes its handshake. A peer
    // on the local network answers the first address long before the next would start; an
    // unreachable address ahead of a good one costs only the delay.
    Result<std::shared_ptr<QuicConn>> race(const std::vector<IpAddr>& targets,
                                           const EndpointId& id, std::string_view alpn)
    {
        constexpr auto kStagger = std::chrono::milliseconds(250);
        // One dialled address. It is settled once its outcome is known, good or bad; conn stays
        // null if the dial could not start.
        struct Attempt
        {
            std::shared_ptr<QuicConn> conn;
            std::string failure;
            bool settled = false;
        };
        // Sized once and never resized, because waiter threads and the loop refer to its elements.
        std::vector<Attempt> attempts(targets.size());
        std::vector<std::thread> waiters;
        std::mutex mutex;
        std::condition_variable settled;
        std::optional<std::size_t> winner;

        // Held except while waiting on the condition variable, so waiters publish their results
        // only during those waits.
        std::unique_lock lock(mutex);
        std::size_t started = 0;
        auto nextStart = std::chrono::steady_clock::now();
        for (;;) {
            // Also true before anything has started, as the range is then empty.
            const bool allSettled =
                std::all_of(attempts.begin(), attempts.begin() + static_cast<long>(started),
                            [](const Attempt& a) { return a.settled; });
            if (winner || (started == targets.size() && allSettled))
                break;
            // The next address starts when the delay is over or every started attempt has failed.
            // If the first two of three stay silent, dials start at about 0, 250 and 500 ms; if
            // the first fails at once, the second follows without delay.
            if (started < targets.size() &&
                (allSettled || std::chrono::steady_clock::now() >= nextStart)) {
                Attempt& attempt = attempts[started];
                auto conn = m_core->startDial(targets[started], id, alpn);
                if (!conn) {
                    attempt.failure = conn.error();
                    attempt.settled = true;
                } else {
                    attempt.conn = *conn;
                    // The index is captured by value because started is incremented right below.
                    // Everything else is captured by reference, so the thread must be joined
                    // before this function returns.
                    waiters.emplace_back([&, index = started] {
                        // Waits without the mutex, so a slow handshake does not hold up the loop
                        // or other waiters.
                        auto ready = attempts[index].conn->waitHandshake();
                        std::lock_guard guard(mutex);
                        attempts[index].settled = true;
                        // Only the first success becomes the winner; a later one is closed below
                        // with the rest.
                        if (!ready)
                            attempts[index].failure = ready.error();
                        else if (!winner)
                            winner = index;
                        settled.notify_all();
                    });
                }
                ++started;
                nextStart = std::chrono::steady_clock::now() + kStagger;
                continue;
            }
            // With addresses left, the wait ends at the next start time at the latest; otherwise
            // only a waiter can change the state. A spurious wake-up just repeats the checks
            // above.
            if (started < targets.size())
                settled.wait_until(lock, nextStart);
            else
                settled.wait(lock);
        }
        // Waiters need the mutex to record their outcome, so joining them with it held would
        // deadlock. The winner no longer changes from here on.
        lock.unlock();

        // The attempts still under way are called off; their waiters then end at once.
        for (std::size_t i = 0; i < started; ++i)
            if (attempts[i].conn && (!winner || i != *winner))
                attempts[i].conn->close(0, "");
        for (std::thread& waiter : waiters)
            waiter.join();

        if (winner)
            return attempts[*winner].conn;
        // Without a winner every address was tried and has a reason, joined as "address: reason;
        // address: reason".
        std::string failures;
        for (std::size_t i = 0; i < started; ++i)
            failures += (failures.empty() ? "" : "; ") + socketAddrText(targets[i]) + ": " +
                        attempts[i].failure;
        return fail(failures);
    }

    std::shared_ptr<EndpointCore> m_core;
};

} // namespace

// The returned endpoint owns the running core and shuts it down when destroyed; a failed open
// passes on the core's error.
Result<std::shared_ptr<Endpoint>> bindQuicEndpoint(const QuicConfig& config)
{
    auto core = EndpointCore::open(config);
    if (!core)
        return fail(core.error());
    return std::shared_ptr<Endpoint>(std::make_shared<QuicEndpoint>(std::move(*core)));
}

} // namespace vantrel::duet
