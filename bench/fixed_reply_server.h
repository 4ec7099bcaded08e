#pragma once

// The baseline the benchmarks compare against: a loopback HTTP server that reads a request up
// to a terminator and answers the same bytes every time, one thread per connection, with no
// parsing, routing or file access. It serves until the process ends.

#include "platform/socket.h"

#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace vantrel::bench {

class FixedReplyServer
{
public:
    // `drain`: after the reply, half-close and read until the client closes (a large reply then
    // arrives whole instead of being cut by a reset); otherwise close at once, as the file
    // service does after a reply.
    FixedReplyServer(const std::string& contentType, std::string body, std::string terminator,
                     bool drain)
        : m_terminator(std::move(terminator)), m_drain(drain)
    {
        m_reply = "HTTP/1.1 200 OK\r\nContent-Type: " + contentType +
                  "\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\nConnection: close\r\n\r\n" + body;
        m_listener = std::move(*platform::listenLoopback(256));
        m_port = platform::boundPort(m_listener.get());
        std::thread([this] {
            for (;;) {
                const int fd = ::accept(m_listener.get(), nullptr, nullptr);
                if (fd < 0)
                    return;
                std::thread([this, fd] { serve(fd); }).detach();
            }
        }).detach();
    }

    std::uint16_t port() const { return m_port; }

private:
    void serve(int fd) const
    {
        char buffer[4096];
        std::string got;
        while (got.find(m_terminator) == std::string::npos) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            got.append(buffer, std::size_t(n));
        }
        platform::writeAll(fd, m_reply);
        if (m_drain) {
            ::shutdown(fd, SHUT_WR);
            while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
            }
        }
        ::close(fd);
    }

    platform::UniqueFd m_listener;
    std::uint16_t m_port = 0;
    std::string m_reply;
    std::string m_terminator;
    bool m_drain;
};

} // namespace vantrel::bench
