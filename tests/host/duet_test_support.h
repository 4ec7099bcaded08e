#pragma once

// Shared by the Duet tests: keys, endpoint configs with short time-outs, a UDP forwarder that
// can cut the path between two QUIC endpoints, and "rigs" that build connected pairs over the
// in-memory or the QUIC transport so one test runs against both.

#include "duet/memory_transport.h"
#include "duet/protocol.h"
#include "duet/quic_transport.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vantrel::duet::test_support {

using namespace std::chrono_literals;

inline SecretKey keyFrom(std::uint8_t seed)
{
    SecretKey key{};
    key.fill(seed);
    return key;
}

// Short time-outs keep the loss tests quick; keep-alives hold quiet connections open.
inline EndpointConfig testConfig(std::uint8_t seed)
{
    EndpointConfig config;
    config.secretKey = keyFrom(seed);
    config.alpns = {std::string(kAlpn)};
    config.idleTimeout = 2000ms;
    config.keepAlive = 250ms;
    config.handshakeTimeout = 5000ms;
    return config;
}

inline std::span<const std::uint8_t> bytesOf(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string textOf(const std::vector<std::uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Relays datagrams between one client and a server on 127.0.0.1 until cut; afterwards it
// drops everything, as a path that went away.
class UdpForwarder
{
public:
    explicit UdpForwarder(unsigned short serverPort) : m_server(loopback(serverPort))
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local = loopback(0);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        socklen_t length = sizeof local;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length);
        m_port = ntohs(local.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~UdpForwarder()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }

    unsigned short port() const { return m_port; }
    void cut() { m_cut = true; }
    void restore() { m_cut = false; }

private:
    static sockaddr_in loopback(unsigned short port)
    {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        return addr;
    }

    void run()
    {
        std::vector<std::uint8_t> buffer(65536);
        sockaddr_in client{};
        while (!m_stop) {
            pollfd ready{m_fd, POLLIN, 0};
            if (::poll(&ready, 1, 20) <= 0)
                continue;
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n = ::recvfrom(m_fd, buffer.data(), buffer.size(), 0,
                                         reinterpret_cast<sockaddr*>(&from), &length);
            if (n < 0 || m_cut)
                continue;
            const bool fromServer = from.sin_port == m_server.sin_port &&
                                    from.sin_addr.s_addr == m_server.sin_addr.s_addr;
            if (!fromServer)
                client = from;
            const sockaddr_in& to = fromServer ? client : m_server;
            ::sendto(m_fd, buffer.data(), static_cast<std::size_t>(n), 0,
                     reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
    }

    sockaddr_in m_server;
    int m_fd = -1;
    unsigned short m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_cut{false};
    std::thread m_thread;
};

// Builds endpoints on one transport and the paths between them.
class Rig
{
public:
    virtual ~Rig() = default;
    virtual std::shared_ptr<Endpoint> bind(const EndpointConfig& config) = 0;
    // What a peer dials to reach `endpoint`, along a path cutPaths() can cut.
    virtual EndpointAddr route(Endpoint& endpoint) = 0;
    virtual void cutPaths() = 0;
    // Paths cut before carry datagrams again (the in-memory rig's new connections never lost
    // theirs).
    virtual void restorePaths() {}
};

class MemoryRig final : public Rig
{
public:
    std::shared_ptr<Endpoint> bind(const EndpointConfig& config) override
    {
        auto endpoint = m_network.bind(config);
        EXPECT_TRUE(endpoint.ok()) << endpoint.error();
        return endpoint ? *endpoint : nullptr;
    }
    EndpointAddr route(Endpoint& endpoint) override { return endpoint.address(); }
    void cutPaths() override { m_network.dropEverything(); }
    MemoryNetwork& network() { return m_network; }

private:
    MemoryNetwork m_network;
};

class QuicRig final : public Rig
{
public:
    std::shared_ptr<Endpoint> bind(const EndpointConfig& config) override
    {
        QuicConfig quic{config, IpAddr(asio::ip::address_v4::loopback(), 0)};
        auto endpoint = bindQuicEndpoint(quic);
        EXPECT_TRUE(endpoint.ok()) << endpoint.error();
        return endpoint ? *endpoint : nullptr;
    }
    EndpointAddr route(Endpoint& endpoint) override
    {
        const EndpointAddr direct = endpoint.address();
        const auto& ip = std::get<IpAddr>(direct.addrs.front());
        m_forwarders.push_back(std::make_unique<UdpForwarder>(ip.port()));
        return EndpointAddr{
            direct.id, {IpAddr(asio::ip::address_v4::loopback(), m_forwarders.back()->port())}};
    }
    void cutPaths() override
    {
        for (auto& forwarder : m_forwarders)
            forwarder->cut();
    }
    void restorePaths() override
    {
        for (auto& forwarder : m_forwarders)
            forwarder->restore();
    }

private:
    std::vector<std::unique_ptr<UdpForwarder>> m_forwarders;
};

enum class Transport { Memory, Quic };

inline std::unique_ptr<Rig> makeRig(Transport transport)
{
    if (transport == Transport::Memory)
        return std::make_unique<MemoryRig>();
    return std::make_unique<QuicRig>();
}

inline std::string transportName(const ::testing::TestParamInfo<Transport>& info)
{
    return info.param == Transport::Memory ? "Memory" : "Quic";
}

// Two endpoints and one connection between them: `dialler` dialled `acceptor`.
struct Pair
{
    std::shared_ptr<Endpoint> acceptor;
    std::shared_ptr<Endpoint> dialler;
    std::shared_ptr<Connection> dialled;  // the dialler's side
    std::shared_ptr<Connection> accepted; // the acceptor's side
};

inline Pair connectPair(Rig& rig, EndpointConfig acceptorConfig = testConfig(1),
                        EndpointConfig diallerConfig = testConfig(2))
{
    Pair pair;
    pair.acceptor = rig.bind(acceptorConfig);
    pair.dialler = rig.bind(diallerConfig);
    if (!pair.acceptor || !pair.dialler)
        return pair;
    auto accepting = std::async(std::launch::async, [&]() -> std::shared_ptr<Connection> {
        auto incoming = pair.acceptor->accept();
        if (!incoming)
            return nullptr;
        auto conn = (*incoming)->accept();
        return conn ? *conn : nullptr;
    });
    auto dialled = pair.dialler->connect(rig.route(*pair.acceptor), kAlpn);
    EXPECT_TRUE(dialled.ok()) << dialled.error();
    if (dialled)
        pair.dialled = *dialled;
    else
        pair.acceptor->close(); // lets the accepting side give up
    pair.accepted = accepting.get();
    return pair;
}

// Runs `work` on its own thread, so a test can play both ends of a blocking exchange.
template <typename F> auto runAsync(F work)
{
    return std::async(std::launch::async, std::move(work));
}

} // namespace vantrel::duet::test_support
