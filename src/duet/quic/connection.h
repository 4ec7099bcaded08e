#pragma once

// One QUIC connection on ngtcp2: its TLS session, its streams and their buffers, the write
// loop and the timer. The I/O thread feeds it datagrams and timer expiries; user threads read,
// write and open streams under its lock and ask the I/O thread to flush.

#include "duet/quic/endpoint_core.h"
#include "duet/quic/tls.h"
#include "duet/transport.h"

#include <asio/steady_timer.hpp>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <ngtcp2/ngtcp2.h>
#include <optional>
#include <span>
#include <vector>

namespace vantrel::duet::quic {

// One stream's state on this side: what is buffered to send (kept until acknowledged, since
// ngtcp2 sends from it) and what arrived but was not read yet.
struct StreamState
{
    std::int64_t id = 0;

    std::deque<std::vector<std::uint8_t>> chunks;
    std::uint64_t chunksBase = 0; // stream offset of the first byte of chunks.front()
    std::uint64_t written = 0;    // bytes the user handed over
    std::uint64_t sent = 0;       // bytes handed to ngtcp2
    std::uint64_t acked = 0;      // bytes the peer acknowledged
    bool finRequested = false;
    bool finSent = false;
    bool resetLocally = false;
    bool stoppedByPeer = false; // the peer will read no more

    std::deque<std::vector<std::uint8_t>> received;
    std::size_t receivedFront = 0; // bytes of received.front() already read
    std::size_t receivedBytes = 0;
    bool finReceived = false;
    std::optional<std::uint64_t> resetByPeer;
    bool stoppedLocally = false;

    bool closedInLibrary = false;
    // The user's halves still alive; the state goes once they and ngtcp2 are done with it.
    int handles = 0;
    bool handedOut = false;
    bool creditReturned = false; // the peer was allowed another stream in this one's place

    bool hasUnsent() const
    {
        return !resetLocally && !stoppedByPeer && (sent < written || (finRequested && !finSent));
    }
};

class QuicConn : public std::enable_shared_from_this<QuicConn>
{
public:
    static Result<std::shared_ptr<QuicConn>>
    createClient(std::shared_ptr<EndpointCore> core, const SocketAddress& local,
                 const SocketAddress& remote, const EndpointId& expected, std::string_view alpn);
    static Result<std::shared_ptr<QuicConn>> createServer(std::shared_ptr<EndpointCore> core,
                                                          const ngtcp2_pkt_hd& initial,
                                                          const SocketAddress& local,
                                                          const SocketAddress& remote);
    ~QuicConn();
    QuicConn(const QuicConn&) = delete;
    QuicConn& operator=(const QuicConn&) = delete;

    // The connection ids this side first answers to, routed by the endpoint.
    std::vector<std::vector<std::uint8_t>> initialRoutes() const;

    // I/O thread.
    void onDatagram(std::span<const std::uint8_t> datagram, const SocketAddress& local,
                    const SocketAddress& from);
    void flush();
    void closeFromEndpoint();

    // User threads.
    Result<void> waitHandshake();
    const EndpointId& remoteId() const { return m_remoteId; }
    Result<std::int64_t> openStream(bool bidi);
    Result<std::int64_t> acceptStream(bool bidi);
    Result<std::size_t> write(std::int64_t id, std::span<const std::uint8_t> bytes);
    Result<void> finish(std::int64_t id);
    void resetStream(std::int64_t id, std::uint64_t code);
    Result<std::size_t> read(std::int64_t id, std::span<std::uint8_t> buffer);
    void stopStream(std::int64_t id, std::uint64_t code);
    // A user's send or receive half is gone.
    void release(std::int64_t id);
    void close(std::uint64_t code, std::string_view reason);
    std::optional<ConnectionEnd> end() const;
    ConnectionEnd waitEnd();

private:
    enum class Phase {
        Handshaking,
        Open,
        Closing,  // our CONNECTION_CLOSE went out; answer stragglers with it
        Draining, // the peer closed; stay silent for a while
        Dead,
    };

    QuicConn(std::shared_ptr<EndpointCore> core, bool server, const SocketAddress& local,
             const SocketAddress& remote);
    Result<void> setUp(const ngtcp2_cid& dcid, const ngtcp2_cid& scid, const ngtcp2_cid* odcid,
                       std::uint32_t version, std::string_view alpn);
    ngtcp2_path path();

    // Called with m_mutex held.
    void writeLoop(ngtcp2_tstamp now);
    void armTimer();
    void onTimer();
    void scheduleFlush();
    void wakeWaiters();
    void closeNow();
    void endWith(ConnectionEnd end);
    void failAndClose(int liberr, std::string reason);
    void sendClose(const ngtcp2_connection_close_error& error);
    void enterDrain(ngtcp2_tstamp now);
    void die();
    ConnectionEnd endFromPeer();
    StreamState& stream(std::int64_t id);
    void returnStreamCredit(StreamState& s);
    void creditConsumed(StreamState& s, std::size_t n);
    bool live() const { return m_phase == Phase::Handshaking || m_phase == Phase::Open; }

    friend struct Callbacks;

    std::shared_ptr<EndpointCore> m_core; // declared first: the timer below goes before it
    const bool m_server;
    SocketAddress m_local; // where the first path starts: the address the peer dialled
    SocketAddress m_remote;
    std::string m_alpn; // offered (client) or negotiated
    TlsLink m_tls;
    std::unique_ptr<TlsSession> m_session;
    ngtcp2_conn* m_conn = nullptr;
    EndpointId m_remoteId{};
    std::vector<std::vector<std::uint8_t>> m_initialRoutes;
    std::vector<std::vector<std::uint8_t>> m_routes;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    Phase m_phase = Phase::Handshaking;
    bool m_handshakeDone = false;
    bool m_wake = false; // state changed under a callback; waiters still to be woken
    std::optional<ConnectionEnd> m_end;
    std::optional<std::pair<std::uint64_t, std::string>> m_pendingClose;
    std::string m_callbackFailure; // why a callback failed the connection
    std::map<std::int64_t, std::shared_ptr<StreamState>> m_streams;
    std::deque<std::int64_t> m_arrivedBidi;
    std::deque<std::int64_t> m_arrivedUni;
    std::vector<std::uint8_t> m_closePacket;
    ngtcp2_tstamp m_deathAt = 0;
    std::vector<std::uint8_t> m_txBuffer;

    asio::steady_timer m_timer;
    ngtcp2_tstamp m_timerAt = UINT64_MAX;
    std::atomic<bool> m_flushPosted{false};
};

} // namespace vantrel::duet::quic
