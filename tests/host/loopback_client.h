#pragma once

// A bare HTTP client for the server tests: sends bytes (in pieces, pauses allowed) to a port
// on 127.0.0.1 and reads until the server closes, so every reply is seen byte for byte.

#include "platform/socket.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace vantrel::test {

struct HttpReply
{
    std::string raw;
    std::string statusLine;
    std::string head; // header lines, each ending in CR LF
    std::string body;

    std::optional<std::string> header(std::string_view name) const
    {
        const std::string key = "\r\n" + std::string(name) + ": ";
        const std::string text = "\r\n" + head;
        const std::size_t at = text.find(key);
        if (at == std::string::npos)
            return std::nullopt;
        const std::size_t from = at + key.size();
        return text.substr(from, text.find("\r\n", from) - from);
    }
};

inline HttpReply splitReply(std::string raw)
{
    HttpReply reply;
    reply.raw = raw;
    const std::size_t line = raw.find("\r\n");
    const std::size_t end = raw.find("\r\n\r\n");
    if (line == std::string::npos || end == std::string::npos)
        return reply;
    reply.statusLine = raw.substr(0, line);
    reply.head = raw.substr(line + 2, end + 2 - (line + 2));
    reply.body = raw.substr(end + 4);
    return reply;
}

// Reads what arrives until the peer closes or `wait` passes without a byte.
inline std::string readUntilClosed(int fd,
                                   std::chrono::milliseconds wait = std::chrono::seconds(10))
{
    platform::setReadTimeout(fd, wait);
    std::string got;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return got;
        got.append(buffer, std::size_t(n));
    }
}

inline platform::UniqueFd openTo(std::uint16_t port)
{
    auto socket = platform::connectLoopback(port, std::chrono::seconds(5));
    return socket ? std::move(*socket) : platform::UniqueFd();
}

// Sends the pieces (pausing `gap` between them) and reads the whole reply.
inline HttpReply roundTrip(std::uint16_t port, const std::vector<std::string>& pieces,
                           std::chrono::milliseconds gap = std::chrono::milliseconds(0))
{
    platform::UniqueFd socket = openTo(port);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0 && gap.count() > 0)
            std::this_thread::sleep_for(gap);
        if (!platform::writeAll(socket.get(), pieces[i]))
            break;
    }
    return splitReply(readUntilClosed(socket.get()));
}

inline HttpReply roundTrip(std::uint16_t port, const std::string& request)
{
    return roundTrip(port, std::vector<std::string>{request});
}

} // namespace vantrel::test
