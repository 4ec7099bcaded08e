#include "net/accept_loop.h"

#include "core/log.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <list>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <utility>

namespace vantrel::net {
using platform::UniqueFd;

Result<UniqueFd> listenTcp4(const std::string& address, int backlog)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = 0;
    if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1)
        return fail("not an IPv4 address");
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid())
        return fail(platform::errnoText(errno));
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd.get(), backlog) != 0)
        return fail(platform::errnoText(errno));
    if (platform::boundPort(fd.get()) == 0)
        return fail("no port bound");
    return fd;
}

void Admission::admit()
{
    std::lock_guard lock(m_mutex);
    m_admitted = true;
}

struct AcceptLoop::Shared
{
    // A connection being served. Its socket stays open while it is listed, so a stranger cut
    // off under the lock is always the connection it was.
    struct Held
    {
        int fd = -1;
        std::uint32_t peer = 0; // host byte order
        bool admitted = false;
        bool cut = false; // shut down to make room; its thread ends at once
    };

    UniqueFd listener;
    UniqueFd stop; // an eventfd, written once and never read: it stays readable
    AcceptLoop::Serve serve;
    std::string logTag;
    ConnectionCaps caps;
    std::atomic<int> threads{0};
    std::atomic<int> waiting{0};

    std::mutex heldMutex;
    std::list<Held> held; // oldest first

    // Starts one more waiting thread; false when none could start.
    static bool spawn(const std::shared_ptr<Shared>& shared);
    void run(const std::shared_ptr<Shared>& self);
    // A place for a new connection, room made under the caps; nothing when there is none.
    std::optional<std::list<Held>::iterator> take(int fd, std::uint32_t peer);
    // Cuts off one stranger (of `onlyPeer` when given): the oldest of the busiest peer.
    bool cutStranger(std::optional<std::uint32_t> onlyPeer);
};

std::optional<std::list<AcceptLoop::Shared::Held>::iterator>
AcceptLoop::Shared::take(int fd, std::uint32_t peer)
{
    std::lock_guard lock(heldMutex);
    int total = 0;
    int fromPeer = 0;
    for (const Held& h : held) {
        if (h.cut)
            continue;
        ++total;
        fromPeer += h.peer == peer;
    }
    if (fromPeer >= caps.perPeer) {
        if (!cutStranger(peer))
            return std::nullopt;
        --total;
    }
    if (total >= caps.total && !cutStranger(std::nullopt))
        return std::nullopt;
    return held.insert(held.end(), Held{fd, peer, caps.admitOnArrival});
}

bool AcceptLoop::Shared::cutStranger(std::optional<std::uint32_t> onlyPeer)
{
    std::unordered_map<std::uint32_t, int> load;
    for (const Held& h : held) {
        if (!h.cut)
            ++load[h.peer];
    }
    Held* victim = nullptr;
    int victimLoad = 0;
    for (Held& h : held) {
        if (h.cut || h.admitted || (onlyPeer && h.peer != *onlyPeer))
            continue;
        // Oldest first: a later one replaces it only when its peer holds more.
        if (!victim || load[h.peer] > victimLoad) {
            victim = &h;
            victimLoad = load[h.peer];
        }
    }
    if (!victim)
        return false;
    // Wakes its thread out of poll(); the thread closes the socket as usual.
    ::shutdown(victim->fd, SHUT_RDWR);
    victim->cut = true;
    return true;
}

bool AcceptLoop::Shared::spawn(const std::shared_ptr<Shared>& shared)
{
    shared->threads.fetch_add(1);
    try {
        std::thread([shared] { shared->run(shared); }).detach();
        return true;
    } catch (const std::system_error& e) {
        shared->threads.fetch_sub(1);
        logLine(shared->logTag + " accept failed: " + e.what());
        return false;
    }
}

void AcceptLoop::Shared::run(const std::shared_ptr<Shared>& self)
{
    for (;;) {
        waiting.fetch_add(1);
        pollfd fds[2] = {{stop.get(), POLLIN, 0}, {listener.get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        waiting.fetch_sub(1);
        if (fds[0].revents || (ready < 0 && errno != EINTR))
            break;
        if (ready <= 0)
            continue;
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        UniqueFd socket(
            ::accept4(listener.get(), reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC));
        if (!socket.valid()) {
            const int err = errno;
            if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ECONNABORTED)
                continue; // another thread took it, or the peer left
            logLine(logTag + " accept failed: " + platform::errnoText(err));
            // A descriptor shortage or the like: give it a moment instead of spinning.
            ::usleep(10000);
            continue;
        }
        const auto place = take(socket.get(), ntohl(peer.sin_addr.s_addr));
        if (!place)
            continue; // no room: closed at once
        // Someone must keep accepting while this thread serves.
        if (waiting.load() == 0)
            spawn(self);
        Admission admission(heldMutex, (*place)->admitted);
        serve(socket.get(), peer, admission);
        {
            std::lock_guard lock(heldMutex);
            held.erase(*place);
        }
        socket.reset();
        if (waiting.load() >= AcceptLoop::kWarmThreads)
            break;
    }
    threads.fetch_sub(1);
}

Result<std::unique_ptr<AcceptLoop>> AcceptLoop::start(UniqueFd listener, ConnectionCaps caps,
                                                      std::string logTag, Serve serve)
{
    auto shared = std::make_shared<Shared>();
    shared->stop = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!shared->stop.valid())
        return fail(platform::errnoText(errno));
    std::unique_ptr<AcceptLoop> loop(new AcceptLoop());
    loop->m_port = platform::boundPort(listener.get());
    shared->listener = std::move(listener);
    shared->serve = std::move(serve);
    shared->logTag = std::move(logTag);
    shared->caps = caps;
    if (!Shared::spawn(shared))
        return fail("could not start the accept thread");
    loop->m_shared = std::move(shared);
    return loop;
}

int AcceptLoop::admitted() const
{
    std::lock_guard lock(m_shared->heldMutex);
    return int(std::count_if(m_shared->held.begin(), m_shared->held.end(),
                             [](const Shared::Held& h) { return h.admitted && !h.cut; }));
}

AcceptLoop::~AcceptLoop()
{
    stop();
}

void AcceptLoop::stop()
{
    if (std::exchange(m_stopped, true) || !m_shared)
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_shared->stop.get(), &one, sizeof one);
    // No connection is taken from here on; the descriptor itself closes with the last thread.
    ::shutdown(m_shared->listener.get(), SHUT_RDWR);
}

} // namespace vantrel::net
