#pragma once

// The I/O side of a QUIC endpoint: one thread running an asio io_context, the UDP socket, and
// the routing of datagrams to connections by connection id. Connections live on that thread;
// user threads reach them through their own locks and ask the I/O thread to send.

#include "core/result.h"
#include "duet/quic/tls.h"
#include "duet/quic_transport.h"

#include <array>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <ngtcp2/ngtcp2.h>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vantrel::duet::quic {

class QuicConn;

// Every connection id this endpoint hands out has this length, so short-header packets can be
// routed by their first bytes.
inline constexpr std::size_t kCidLength = 18;

// Nanoseconds on the steady clock, the time base given to ngtcp2.
ngtcp2_tstamp timestampNow();

// A socket address in the form the socket uses (IPv4 mapped into IPv6 on a dual-stack socket).
struct SocketAddress
{
    sockaddr_storage storage{};
    socklen_t length = 0;

    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
    sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
};

class EndpointCore : public std::enable_shared_from_this<EndpointCore>
{
public:
    static Result<std::shared_ptr<EndpointCore>> open(const QuicConfig& config);
    ~EndpointCore();
    EndpointCore(const EndpointCore&) = delete;
    EndpointCore& operator=(const EndpointCore&) = delete;

    // Closes every connection with code 0 "endpoint closed", sends those closes, then stops
    // and joins the I/O thread. Called from a user thread, never from the I/O thread.
    void shutdown();
    bool isClosed() const { return m_closed.load(); }

    const QuicConfig& config() const { return m_config; }
    const EndpointId& id() const { return m_id; }
    const TlsCredentials& credentials() const { return *m_credentials; }
    const std::array<std::uint8_t, 32>& resetSecret() const { return m_resetSecret; }
    asio::io_context& io() { return m_io; }
    const SocketAddress& localAddress() const { return m_local; }
    // The local address datagrams to `remote` leave from: the bound address, or when bound to
    // all addresses, the one the system's routing picks (so replies come back to it).
    SocketAddress sourceFor(const SocketAddress& remote) const;
    // The addresses of this machine that reach the bound socket.
    std::vector<IpAddr> reachableAddresses() const;

    // Starts dialling one address (user thread); QuicConn::waitHandshake() waits for it.
    Result<std::shared_ptr<QuicConn>> startDial(const IpAddr& remote, const EndpointId& expected,
                                                std::string_view alpn);
    // The next connection a peer opened; fails once the endpoint is closed (user thread).
    Result<std::shared_ptr<QuicConn>> nextIncoming();

    // I/O thread: sends one datagram along `path`, from its local address.
    void send(const ngtcp2_path& path, std::span<const std::uint8_t> packet);
    // Any thread: the connection ids that lead to a connection.
    void addRoute(std::span<const std::uint8_t> cid, const std::shared_ptr<QuicConn>& conn);
    void removeRoute(std::span<const std::uint8_t> cid);

private:
    explicit EndpointCore(const QuicConfig& config);
    Result<void> bindSocket();
    void run();
    void awaitDatagrams();
    void readDatagrams();
    std::shared_ptr<QuicConn> route(std::span<const std::uint8_t> datagram,
                                    const SocketAddress& local, const SocketAddress& from);

    QuicConfig m_config;
    EndpointId m_id{};
    std::unique_ptr<TlsCredentials> m_credentials;
    std::array<std::uint8_t, 32> m_resetSecret{};

    asio::io_context m_io;
    asio::ip::udp::socket m_socket;
    SocketAddress m_local;
    bool m_dualStack = false;
    std::vector<std::uint8_t> m_rxBuffer;
    std::thread m_thread;
    std::mutex m_shutdownMutex;
    std::atomic<bool> m_closed{false};

    std::mutex m_routesMutex;
    std::unordered_map<std::string, std::shared_ptr<QuicConn>> m_routes;

    std::mutex m_acceptMutex;
    std::condition_variable m_acceptChanged;
    std::deque<std::shared_ptr<QuicConn>> m_incoming;
};

} // namespace vantrel::duet::quic
