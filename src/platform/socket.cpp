/*
 * Opens loopback TCP sockets, sets their time-outs and moves bytes and lines over them. Connecting
 * and listening hand back an owning descriptor that closes itself, while the time-out, write and
 * line-reading code borrows a plain fd that the caller must keep open. A listener gets its port
 * from the system, so the port has to be asked for afterwards. System call failures come back as
 * error text, a false, a zero port or a status, never as an exception of this code's own.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantrel::platform {

// Takes over the other descriptor and leaves that object empty, so one descriptor never has two
// owners; the one held before is closed by reset.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other)
        reset(other.release());
    return *this;
}

int UniqueFd::release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

// Takes ownership of `fd`, which must not be the descriptor already held, since that one is closed
// first. The default of -1 just closes and leaves the object empty.
void UniqueFd::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

std::string errnoText(int err)
{
    return std::strerror(err);
}

namespace {

sockaddr_in loopbackAddress(std::uint16_t port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// Splits into whole seconds and the remainder in microseconds: 1500 ms gives 1 s and 500000 us.
// Zero gives a zero timeval, which the socket options take as no limit.
timeval toTimeval(std::chrono::milliseconds timeout)
{
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    return tv;
}

} // namespace

Result<UniqueFd> connectLoopback(std::uint16_t port, std::chrono::milliseconds timeout)
{
    // Non-blocking at first, so that connect returns at once and the wait happens in poll, where
    // `timeout` can bound it.
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid())
        return fail("socket: " + errnoText(errno));
    const sockaddr_in addr = loopbackAddress(port);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS)
            return fail("connect: " + errnoText(errno));
        pollfd pfd{fd.get(), POLLOUT, 0};
        int ready;
        do {
            ready = ::poll(&pfd, 1, static_cast<int>(timeout.count()));
        } while (ready < 0 && errno == EINTR);
        if (ready == 0)
            return fail("connect: timed out");
        if (ready < 0)
            return fail("connect: " + errnoText(errno));
        // Writable only means the attempt has ended, perhaps by a refusal; SO_ERROR holds the
        // actual outcome.
        int soError = 0;
        socklen_t len = sizeof soError;
        ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soError, &len);
        if (soError != 0)
            return fail("connect: " + errnoText(soError));
    }
    // Back to blocking mode, because the read and write time-outs only have an effect on calls
    // that block.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

Result<UniqueFd> listenLoopback(int backlog)
{
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return fail(errnoText(errno));
    // Port 0 lets the system pick a free one; boundPort reads it back.
    const sockaddr_in addr = loopbackAddress(0);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return fail(errnoText(errno));
    if (::listen(fd.get(), backlog) != 0)
        return fail(errnoText(errno));
    return fd;
}

std::uint16_t boundPort(int fd)
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 0;
    return ntohs(addr.sin_port);
}

bool setReadTimeout(int fd, std::chrono::milliseconds timeout)
{
    const timeval tv = toTimeval(timeout);
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

bool setWriteTimeout(int fd, std::chrono::milliseconds timeout)
{
    const timeval tv = toTimeval(timeout);
    return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

bool writeAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a connection closed by the peer into an EPIPE error here instead of a
        // SIGPIPE, which by default ends the process.
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // send may take only part of the data: if 4 of 10 bytes went out, the next round sends the
        // other 6.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

LineReader::Status LineReader::next(std::string& line)
{
    for (;;) {
        const auto newline = m_buffer.find('\n');
        if (newline != std::string::npos) {
            // The limit counts the line end: with a limit of 10, a newline at index 9 passes and
            // one at index 10 does not. The buffer is left as it is, so later calls report TooLong
            // again.
            if (newline + 1 > m_maxLine)
                return Status::TooLong;
            line.assign(m_buffer, 0, newline);
            m_buffer.erase(0, newline + 1);
            return Status::Line;
        }
        // With no newline among this many bytes, even one arriving next would exceed the limit, so
        // reading stops here.
        if (m_buffer.size() >= m_maxLine)
            return Status::TooLong;
        if (m_eof) {
            if (m_buffer.empty())
                return Status::End;
            line = std::move(m_buffer);
            // A moved-from string has no guaranteed content; clearing it makes the following call
            // return End.
            m_buffer.clear();
            return Status::Line;
        }
        char chunk[8192];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Status::Error;
        }
        if (n == 0)
            m_eof = true;
        else
            m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

} // namespace vantrel::platform
