#include "net/accept_loop.h"

#include "core/log.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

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

Result<std::unique_ptr<AcceptLoop>> AcceptLoop::start(UniqueFd listener, int maxConnections,
                                                      std::string logTag, Serve serve)
{
    std::unique_ptr<AcceptLoop> loop(new AcceptLoop());
    loop->m_stop = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!loop->m_stop.valid())
        return fail(platform::errnoText(errno));
    loop->m_port = platform::boundPort(listener.get());
    loop->m_listener = std::move(listener);
    loop->m_serve = std::make_shared<const Serve>(std::move(serve));
    loop->m_logTag = std::move(logTag);
    loop->m_max = maxConnections;
    try {
        loop->m_thread = std::thread([raw = loop.get()] { raw->run(); });
    } catch (const std::system_error& e) {
        return fail(e.what());
    }
    return loop;
}

AcceptLoop::~AcceptLoop()
{
    stop();
}

void AcceptLoop::stop()
{
    if (m_stop.valid()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_stop.get(), &one, sizeof one);
    }
    if (m_thread.joinable())
        m_thread.join();
    m_listener.reset();
}

void AcceptLoop::run()
{
    for (;;) {
        pollfd fds[2] = {{m_stop.get(), POLLIN, 0}, {m_listener.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            logLine(m_logTag + " accept failed: " + platform::errnoText(errno));
            ::usleep(10000);
            continue;
        }
        if (fds[0].revents)
            return;
        // Take every connection waiting before polling again.
        for (;;) {
            sockaddr_in peer{};
            socklen_t size = sizeof peer;
            UniqueFd socket(::accept4(m_listener.get(), reinterpret_cast<sockaddr*>(&peer), &size,
                                      SOCK_CLOEXEC));
            if (!socket.valid()) {
                const int err = errno;
                if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR)
                    break;
                logLine(m_logTag + " accept failed: " + platform::errnoText(err));
                // A descriptor shortage or the like: give it a moment instead of spinning.
                ::usleep(10000);
                break;
            }
            if (m_shared->active.fetch_add(1) >= m_max) {
                m_shared->active.fetch_sub(1);
                continue; // over the cap: closed at once
            }
            try {
                std::thread([shared = m_shared, serve = m_serve, s = std::move(socket),
                             peer]() mutable {
                    (*serve)(std::move(s), peer);
                    shared->active.fetch_sub(1);
                }).detach();
            } catch (const std::system_error& e) {
                m_shared->active.fetch_sub(1);
                logLine(m_logTag + " accept failed: " + e.what());
            }
        }
    }
}

} // namespace vantrel::net
