/*
 * Owns one UDP socket and the I/O thread that serves QUIC connections over it. open() binds the
 * socket, arms the first wait and starts the thread. readDatagrams() then looks up a datagram's
 * connection by connection id, or creates one for a client's first packet, feeds it and flushes
 * the connections it touched, while send() puts packets on the wire. startDial() and
 * nextIncoming() meet the I/O thread through the route map, the accept queue and m_closed. Routed
 * connections hold the core and the core holds them, so shutdown() empties both containers.
 */
#include "duet/quic/endpoint_core.h"

#include "core/log.h"
#include "duet/quic/connection.h"

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <cerrno>
#include <cstring>
#include <future>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantrel::duet::quic {
namespace {

// Connections a peer may open that nobody has taken from accept() yet; more are ignored, so
// a flood of handshakes cannot grow the queue without end.
constexpr std::size_t kMaxPendingIncoming = 16;
// 4 << 20 is 4 MiB, asked for in each direction; bindSocket() carries on if the system refuses it.
constexpr int kSocketBuffer = 4 << 20;
// 65536 bytes is more than a UDP datagram can carry, so recvmsg() does not cut one short.
constexpr std::size_t kMaxDatagram = 64 * 1024;
// Datagrams read in one go before the I/O thread flushes what they made ready.
constexpr int kReadBurst = 64;

// The raw id bytes become the map key. The explicit size keeps zero bytes inside an id from ending
// the string early.
std::string routeKey(std::span<const std::uint8_t> cid)
{
    return std::string(reinterpret_cast<const char*>(cid.data()), cid.size());
}

SocketAddress socketAddress(const asio::ip::udp::endpoint& endpoint)
{
    SocketAddress out;
    std::memcpy(&out.storage, endpoint.data(), endpoint.size());
    out.length = static_cast<socklen_t>(endpoint.size());
    return out;
}

// Any family other than AF_INET is read as IPv6, so callers must pass an address whose family is
// already filled in.
bool isUnspecified(const SocketAddress& addr)
{
    if (addr.storage.ss_family == AF_INET)
        return reinterpret_cast<const sockaddr_in*>(&addr.storage)->sin_addr.s_addr ==
               htonl(INADDR_ANY);
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr.storage);
    return IN6_IS_ADDR_UNSPECIFIED(&in6->sin6_addr);
}

// Takes the port in host order and stores it in network order; portOf() does the reverse.
void setPort(SocketAddress& addr, std::uint16_t port)
{
    if (addr.storage.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(&addr.storage)->sin_port = htons(port);
    else
        reinterpret_cast<sockaddr_in6*>(&addr.storage)->sin6_port = htons(port);
}

std::uint16_t portOf(const SocketAddress& addr)
{
    if (addr.storage.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(&addr.storage)->sin_port);
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&addr.storage)->sin6_port);
}

// An IPv4 address in its IPv6-mapped form (::ffff:a.b.c.d) comes back as plain IPv4; other
// addresses pass through unchanged.
asio::ip::address unmapped(const asio::ip::address& ip)
{
    if (ip.is_v6() && ip.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, ip.to_v6());
    return ip;
}

} // namespace

// Nanoseconds, the unit of ngtcp2 timestamps, from a clock that does not jump back when the system
// time is set. Times compared with each other must all come from this clock.
ngtcp2_tstamp timestampNow()
{
    return static_cast<ngtcp2_tstamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

EndpointCore::EndpointCore(const QuicConfig& config)
    : m_config(config), m_socket(m_io), m_rxBuffer(kMaxDatagram)
{
}

EndpointCore::~EndpointCore()
{
    // shutdown() normally joined the thread already; this covers a failed start.
    if (m_thread.joinable()) {
        m_io.stop();
        // The last reference can be dropped on the I/O thread itself, for instance the one a wait
        // handler locked. A thread cannot join itself, and destroying a joinable std::thread ends
        // the process, hence the detach.
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
}

// Everything the I/O thread reads is set up before the thread starts, so these steps need no lock.
// An early failure just drops the core, whose destructor finds no thread to join.
Result<std::shared_ptr<EndpointCore>> EndpointCore::open(const QuicConfig& config)
{
    std::shared_ptr<EndpointCore> core(new EndpointCore(config));
    core->m_id = endpointIdOf(config.endpoint.secretKey);
    auto credentials = TlsCredentials::create(config.endpoint.secretKey);
    if (!credentials)
        return fail(credentials.error());
    core->m_credentials = std::move(*credentials);
    randombytes_buf(core->m_resetSecret.data(), core->m_resetSecret.size());
    if (auto bound = core->bindSocket(); !bound)
        return fail(bound.error());
    // Needs the shared_ptr above to own the core already, because the handler captures
    // weak_from_this().
    core->awaitDatagrams();
    // The thread gets a raw pointer, so it does not keep the core alive; the core's shutdown() or
    // destructor ends the thread instead.
    core->m_thread = std::thread([raw = core.get()] { raw->run(); });
    return core;
}

Result<void> EndpointCore::bindSocket()
{
    asio::ip::udp::endpoint bindTo = m_config.bindAddress;
    asio::error_code error;
    m_socket.open(bindTo.protocol(), error);
    // Only the wildcard address falls back. A specific IPv6 address has no IPv4 equivalent, so its
    // error is returned below.
    if (error && bindTo.address().is_v6() && bindTo.address().is_unspecified()) {
        // No IPv6 on this system: take IPv4 alone.
        bindTo = asio::ip::udp::endpoint(asio::ip::address_v4::any(), bindTo.port());
        error.clear();
        m_socket.open(bindTo.protocol(), error);
    }
    if (error)
        return fail("open UDP socket: " + error.message());
    if (bindTo.address().is_v6()) {
        asio::error_code ignored;
        // Must come before bind(). If the option is refused, the socket still works for IPv6 and
        // m_dualStack stays false, which makes startDial() turn IPv4 targets away.
        m_socket.set_option(asio::ip::v6_only(false), ignored);
        m_dualStack = !ignored && bindTo.address().is_unspecified();
    }
    m_socket.bind(bindTo, error);
    if (error)
        return fail("bind UDP " + socketAddrText(bindTo) + ": " + error.message());
    asio::error_code ignored;
    m_socket.set_option(asio::socket_base::receive_buffer_size(kSocketBuffer), ignored);
    m_socket.set_option(asio::socket_base::send_buffer_size(kSocketBuffer), ignored);
    // send() calls sendmsg() without flags, so this mode is what makes a full buffer report EAGAIN
    // there instead of blocking the thread.
    m_socket.non_blocking(true, error);
    if (error)
        return fail("UDP socket: " + error.message());
    // Each datagram's destination address, so replies leave from the address the peer dialled
    // even when the socket is bound to all of them.
    const int on = 1;
    if (bindTo.address().is_v6())
        ::setsockopt(m_socket.native_handle(), IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on);
    else
        ::setsockopt(m_socket.native_handle(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    // Read back after binding, since a requested port of 0 is replaced by one the system picks.
    const asio::ip::udp::endpoint local = m_socket.local_endpoint(error);
    if (error)
        return fail("UDP socket: " + error.message());
    m_local = socketAddress(local);
    return {};
}

void EndpointCore::run()
{
    // Without this guard run() would return whenever no handler was pending, and the thread would
    // end.
    auto work = asio::make_work_guard(m_io);
    // The I/O thread's top: a handler that throws loses what it was doing, never the endpoint.
    for (;;) {
        try {
            // Returns normally only after stop(). After an exception the context is not stopped,
            // so the loop can call run() again without a restart.
            m_io.run();
            return;
        } catch (const std::exception& e) {
            logLine(std::string("[duet] endpoint: ") + e.what());
        } catch (...) {
            logLine("[duet] endpoint: unknown error");
        }
    }
}

// Lists what a peer could dial: the bound address alone if it is a specific one, otherwise the
// addresses of interfaces that are up, loopback ones last. An error gives an empty list.
std::vector<IpAddr> EndpointCore::reachableAddresses() const
{
    asio::error_code error;
    const asio::ip::udp::endpoint bound = m_socket.local_endpoint(error);
    if (error)
        return {};
    const unsigned short port = bound.port();
    if (!bound.address().is_unspecified())
        return {IpAddr(unmapped(bound.address()), port)};

    const bool v6 = bound.address().is_v6();
    std::vector<IpAddr> outward;
    std::vector<IpAddr> loopback;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return {};
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        if (!it->ifa_addr || !(it->ifa_flags & IFF_UP))
            continue;
        asio::ip::address ip;
        // IPv4 addresses count on an IPv4 socket, or on an IPv6 one that also takes IPv4.
        if (it->ifa_addr->sa_family == AF_INET && (!v6 || m_dualStack)) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
            asio::ip::address_v4::bytes_type bytes;
            std::memcpy(bytes.data(), &in->sin_addr, bytes.size());
            ip = asio::ip::make_address_v4(bytes);
        } else if (it->ifa_addr->sa_family == AF_INET6 && v6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr);
            asio::ip::address_v6::bytes_type bytes;
            std::memcpy(bytes.data(), &in6->sin6_addr, bytes.size());
            const auto address = asio::ip::make_address_v6(bytes);
            // Link-local addresses need an interface to be dialled; invites cannot carry one.
            if (address.is_link_local() || address.is_v4_mapped())
                continue;
            ip = address;
        } else {
            continue;
        }
        auto& into = ip.is_loopback() ? loopback : outward;
        const IpAddr addr(ip, port);
        // The same address can sit on several interfaces; it is listed once, in the order first
        // seen.
        if (std::find(into.begin(), into.end(), addr) == into.end())
            into.push_back(addr);
    }
    ::freeifaddrs(list);
    outward.insert(outward.end(), loopback.begin(), loopback.end());
    return outward;
}

// Creates the client connection and registers its ids on the caller's thread, then leaves the
// first flush to the I/O thread. It returns before the handshake is done; waitHandshake() on the
// connection waits for that.
Result<std::shared_ptr<QuicConn>>
EndpointCore::startDial(const IpAddr& remote, const EndpointId& expected, std::string_view alpn)
{
    if (m_closed)
        return fail("endpoint closed");
    asio::ip::address ip = unmapped(remote.address());
    if (m_local.storage.ss_family == AF_INET6 && ip.is_v4()) {
        if (!m_dualStack)
            return fail("this endpoint has no IPv4");
        // An IPv6 socket takes only IPv6 destinations, so an IPv4 target goes out in mapped form.
        ip = asio::ip::make_address_v6(asio::ip::v4_mapped, ip.to_v4());
    } else if (m_local.storage.ss_family == AF_INET && ip.is_v6()) {
        return fail("this endpoint has no IPv6");
    }
    const SocketAddress to = socketAddress(asio::ip::udp::endpoint(ip, remote.port()));
    auto conn = QuicConn::createClient(shared_from_this(), sourceFor(to), to, expected, alpn);
    if (!conn)
        return fail(conn.error());
    // Routes go in before the first packet leaves; otherwise a quick reply would find no
    // connection.
    for (const auto& cid : (*conn)->initialRoutes())
        addRoute(cid, *conn);
    // shutdown() may have begun since the first check. addRoute() then adds nothing and the
    // shutdown sweep cannot find this connection, so it is closed here.
    if (m_closed) {
        (*conn)->close(0, "endpoint closed");
        return fail("endpoint closed");
    }
    // flush() belongs to the I/O thread. The weak pointer lets the connection go if the caller
    // drops it before the handler runs.
    asio::post(m_io, [weak = std::weak_ptr<QuicConn>(*conn)] {
        if (auto conn = weak.lock())
            conn->flush();
    });
    return conn;
}

// Blocks until a connection arrives or the endpoint closes. Closing wins: connections still queued
// are not handed out after it.
Result<std::shared_ptr<QuicConn>> EndpointCore::nextIncoming()
{
    std::unique_lock lock(m_acceptMutex);
    m_acceptChanged.wait(lock, [&] { return m_closed || !m_incoming.empty(); });
    if (m_closed)
        return fail("endpoint closed");
    auto conn = std::move(m_incoming.front());
    m_incoming.pop_front();
    return conn;
}

// Picks the local address for a new path. A specific bound address is used as is; for a wildcard
// the kernel is asked, and if that fails the wildcard itself is returned, which send() treats as
// no preference.
SocketAddress EndpointCore::sourceFor(const SocketAddress& remote) const
{
    if (!isUnspecified(m_local))
        return m_local;
    SocketAddress source = m_local;
    // Connecting a scratch socket asks the routing table without sending anything.
    const int probe = ::socket(remote.storage.ss_family, SOCK_DGRAM, 0);
    if (probe < 0)
        return source;
    SocketAddress picked;
    picked.length = sizeof(picked.storage);
    if (::connect(probe, remote.get(), remote.length) == 0 &&
        ::getsockname(probe, picked.get(), &picked.length) == 0) {
        source = picked;
        // The kernel gave the scratch socket a port of its own; packets leave from ours.
        setPort(source, portOf(m_local));
    }
    ::close(probe);
    return source;
}

void EndpointCore::send(const ngtcp2_path& path, std::span<const std::uint8_t> packet)
{
    const int fd = m_socket.native_handle();
    iovec data{const_cast<std::uint8_t*>(packet.data()), packet.size()};
    msghdr message{};
    message.msg_name = path.remote.addr;
    message.msg_namelen = path.remote.addrlen;
    message.msg_iov = &data;
    message.msg_iovlen = 1;

    // Sized for in6_pktinfo, the larger of the two structures, so either fits.
    alignas(cmsghdr) std::array<std::uint8_t, CMSG_SPACE(sizeof(in6_pktinfo))> control{};
    const auto* local = reinterpret_cast<const sockaddr_storage*>(path.local.addr);
    // With no local address, another family or a wildcard, no control data is attached and the
    // kernel picks the source.
    if (path.local.addrlen > 0 && local->ss_family == m_local.storage.ss_family) {
        SocketAddress from;
        std::memcpy(&from.storage, local, path.local.addrlen);
        from.length = path.local.addrlen;
        if (!isUnspecified(from)) {
            message.msg_control = control.data();
            cmsghdr* header = nullptr;
            if (local->ss_family == AF_INET6) {
                // CMSG_FIRSTHDR() looks at msg_controllen and gives null if it is too small for a
                // header, so the length is set first.
                message.msg_controllen = CMSG_SPACE(sizeof(in6_pktinfo));
                header = CMSG_FIRSTHDR(&message);
                header->cmsg_level = IPPROTO_IPV6;
                header->cmsg_type = IPV6_PKTINFO;
                header->cmsg_len = CMSG_LEN(sizeof(in6_pktinfo));
                // The zeroed interface index leaves the choice of interface to routing; only the
                // source address is fixed.
                in6_pktinfo info{};
                info.ipi6_addr = reinterpret_cast<const sockaddr_in6*>(local)->sin6_addr;
                std::memcpy(CMSG_DATA(header), &info, sizeof info);
            } else {
                message.msg_controllen = CMSG_SPACE(sizeof(in_pktinfo));
                header = CMSG_FIRSTHDR(&message);
                header->cmsg_level = IPPROTO_IP;
                header->cmsg_type = IP_PKTINFO;
                header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
                in_pktinfo info{};
                // For sending, ipi_spec_dst is the field that sets the source address;
                // readDatagrams() reads ipi_addr, the destination in the received header.
                info.ipi_spec_dst = reinterpret_cast<const sockaddr_in*>(local)->sin_addr;
                std::memcpy(CMSG_DATA(header), &info, sizeof info);
            }
        }
    }

    // A full buffer is waited on for up to 50 ms per attempt, so a call blocks for about 150 ms at
    // worst and then drops the packet. An interrupted call uses up an attempt too.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (::sendmsg(fd, &message, 0) >= 0)
            return;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS)
            return; // lost like any datagram; QUIC resends what matters
        pollfd ready{fd, POLLOUT, 0};
        ::poll(&ready, 1, 50);
    }
}

void EndpointCore::addRoute(std::span<const std::uint8_t> cid,
                            const std::shared_ptr<QuicConn>& conn)
{
    std::lock_guard lock(m_routesMutex);
    // Checked under the lock on purpose: shutdown() sets m_closed before its sweep takes this
    // lock, so a route is either seen by the sweep or not added at all. An id already present is
    // pointed at the new connection.
    if (!m_closed)
        m_routes[routeKey(cid)] = conn;
}

void EndpointCore::removeRoute(std::span<const std::uint8_t> cid)
{
    std::shared_ptr<QuicConn> removed; // released after the lock
    std::lock_guard lock(m_routesMutex);
    const auto it = m_routes.find(routeKey(cid));
    if (it == m_routes.end())
        return;
    // Moving the reference out keeps erase() from destroying the connection while the lock is
    // held.
    removed = std::move(it->second);
    m_routes.erase(it);
}

// Arms a single wait, which readDatagrams() must renew after each burst. The weak pointer keeps a
// pending wait from holding the core alive, and an error ends the cycle.
void EndpointCore::awaitDatagrams()
{
    m_socket.async_wait(asio::ip::udp::socket::wait_read,
                        [weak = weak_from_this()](const asio::error_code& error) {
                            if (error)
                                return;
                            if (auto self = weak.lock())
                                self->readDatagrams();
                        });
}

void EndpointCore::readDatagrams()
{
    std::vector<std::shared_ptr<QuicConn>> touched;
    const int fd = m_socket.native_handle();
    // If more datagrams are waiting after 64, the wait armed at the end fires at once, so they are
    // read after this batch has been flushed.
    for (int i = 0; i < kReadBurst; ++i) {
        SocketAddress from;
        iovec data{m_rxBuffer.data(), m_rxBuffer.size()};
        alignas(cmsghdr) std::array<std::uint8_t, 2 * CMSG_SPACE(sizeof(in6_pktinfo))> control{};
        msghdr message{};
        message.msg_name = from.get();
        message.msg_namelen = sizeof(from.storage);
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        // Any error ends the burst, including the usual one for an empty socket; what was already
        // read is still flushed.
        const ssize_t n = ::recvmsg(fd, &message, MSG_DONTWAIT);
        if (n < 0)
            break;
        from.length = message.msg_namelen;

        // The address the datagram was sent to, with our port.
        SocketAddress local = m_local;
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header;
             header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level == IPPROTO_IPV6 && header->cmsg_type == IPV6_PKTINFO &&
                m_local.storage.ss_family == AF_INET6) {
                in6_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(header), sizeof info);
                reinterpret_cast<sockaddr_in6*>(&local.storage)->sin6_addr = info.ipi6_addr;
            } else if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO &&
                       m_local.storage.ss_family == AF_INET) {
                in_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(header), sizeof info);
                reinterpret_cast<sockaddr_in*>(&local.storage)->sin_addr = info.ipi_addr;
            }
        }

        // This views m_rxBuffer, which the next turn of the loop overwrites, so it is valid only
        // until then.
        const std::span datagram(m_rxBuffer.data(), static_cast<std::size_t>(n));
        auto conn = route(datagram, local, from);
        if (!conn)
            continue;
        conn->onDatagram(datagram, local, from);
        // Ten datagrams for one connection lead to one flush. The list also keeps the connection
        // alive until then, even if its routes are removed meanwhile.
        if (std::find(touched.begin(), touched.end(), conn) == touched.end())
            touched.push_back(std::move(conn));
    }
    for (const auto& conn : touched)
        conn->flush();
    if (!m_closed)
        awaitDatagrams();
}

// Finds the connection for a datagram or creates one for a new client; null means the datagram is
// dropped.
std::shared_ptr<QuicConn> EndpointCore::route(std::span<const std::uint8_t> datagram,
                                              const SocketAddress& local,
                                              const SocketAddress& from)
{
    ngtcp2_version_cid ids{};
    // Short-header packets do not state the length of their connection id, so the ids this side
    // issues must all be kCidLength bytes long.
    if (ngtcp2_pkt_decode_version_cid(&ids, datagram.data(), datagram.size(), kCidLength) != 0)
        return nullptr; // not QUIC v1 as we speak it
    {
        std::lock_guard lock(m_routesMutex);
        const auto it = m_routes.find(routeKey({ids.dcid, ids.dcidlen}));
        if (it != m_routes.end())
            return it->second;
    }
    if (m_closed)
        return nullptr;
    // Anything else may only be a client's first Initial packet.
    ngtcp2_pkt_hd initial{};
    if (ngtcp2_accept(&initial, datagram.data(), datagram.size()) != 0)
        return nullptr;
    {
        // With 16 connections waiting, a new client is dropped before any state is made for it.
        // The check still holds at the push below, as only this function adds to the queue and
        // nextIncoming() only shrinks it.
        std::lock_guard lock(m_acceptMutex);
        if (m_incoming.size() >= kMaxPendingIncoming)
            return nullptr;
    }
    auto conn = QuicConn::createServer(shared_from_this(), initial, local, from);
    if (!conn)
        return nullptr;
    // Registered before the connection is queued, so the client's next packet finds it here
    // instead of creating a second one.
    for (const auto& cid : (*conn)->initialRoutes())
        addRoute(cid, *conn);
    {
        std::lock_guard lock(m_acceptMutex);
        // The first datagram is not processed yet; readDatagrams() feeds it in after this returns.
        // nextIncoming() can therefore hand out a connection that is still handshaking.
        m_incoming.push_back(*conn);
    }
    m_acceptChanged.notify_all();
    return *conn;
}

// Closes the connections on the I/O thread, then stops and joins it. A second caller waits on the
// mutex, finds no thread and returns. It must not run on the I/O thread, which would wait for its
// own handler.
void EndpointCore::shutdown()
{
    std::lock_guard once(m_shutdownMutex);
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard lock(m_acceptMutex);
        // Set under the mutex nextIncoming() waits with, so a waiter cannot check the flag, miss
        // the notification and sleep on.
        m_closed = true;
    }
    m_acceptChanged.notify_all();

    std::promise<void> closed;
    asio::post(m_io, [this, &closed] {
        std::vector<std::shared_ptr<QuicConn>> conns;
        {
            std::lock_guard lock(m_routesMutex);
            // A connection has a route for each of its ids, so it can appear several times; it is
            // collected once.
            for (const auto& [cid, conn] : m_routes)
                if (std::find(conns.begin(), conns.end(), conn) == conns.end())
                    conns.push_back(conn);
        }
        // Works on the copy with the lock free, so a connection can call removeRoute() while it
        // closes.
        for (const auto& conn : conns)
            conn->closeFromEndpoint();
        std::unordered_map<std::string, std::shared_ptr<QuicConn>> routes;
        {
            std::lock_guard lock(m_routesMutex);
            // Takes the routes' references out under the lock and drops them after it. Each routed
            // connection holds the core through m_core, so routes left here would keep both alive.
            routes.swap(m_routes);
        }
        closed.set_value();
    });
    closed.get_future().wait();
    // The work guard keeps run() going even when idle, so the join needs this stop first.
    m_io.stop();
    m_thread.join();
    std::lock_guard lock(m_acceptMutex);
    // The I/O thread is gone, so nothing can be queued any more; connections nobody accepted are
    // released here.
    m_incoming.clear();
}

} // namespace vantrel::duet::quic
