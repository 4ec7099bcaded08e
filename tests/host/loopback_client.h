#pragma once

// A bare HTTP client for the server tests: sends bytes (in pieces, pauses allowed) to a port
// on 127.0.0.1 and reads until the server closes, so every reply is seen byte for byte.

#include "platform/socket.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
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

// Connects to 127.0.0.1:port from another loopback address ("127.0.0.2"), so the server sees
// another peer.
inline platform::UniqueFd openFrom(const char* source, std::uint16_t port)
{
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
        return platform::UniqueFd();
    return fd;
}

// Callers that never show a token: each holds a connection open and sends one more byte of a
// request line every `gap`, never ending the line; one that is cut off connects again.
class DrippingStrangers
{
public:
    DrippingStrangers(std::uint16_t port, int count, std::chrono::milliseconds gap)
    {
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this, port, gap] { drip(port, gap); });
    }
    ~DrippingStrangers()
    {
        m_stop.store(true);
        for (std::thread& thread : m_threads)
            thread.join();
    }
    DrippingStrangers(const DrippingStrangers&) = delete;
    DrippingStrangers& operator=(const DrippingStrangers&) = delete;

    // Connections opened so far.
    int opened() const { return m_opened.load(); }
    // Waits until every stranger has connected at least once.
    void waitUntilAllOpen() const
    {
        while (opened() < int(m_threads.size()))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

private:
    void drip(std::uint16_t port, std::chrono::milliseconds gap)
    {
        while (!m_stop.load()) {
            platform::UniqueFd fd = openTo(port);
            if (!fd.valid() || !platform::writeAll(fd.get(), "GET /")) {
                std::this_thread::sleep_for(gap);
                continue;
            }
            m_opened.fetch_add(1);
            while (!m_stop.load()) {
                pollfd p{fd.get(), POLLIN, 0};
                if (::poll(&p, 1, int(gap.count())) != 0)
                    break; // cut off (or answered): connect again
                if (!platform::writeAll(fd.get(), "a"))
                    break;
            }
            fd.reset();
            std::this_thread::sleep_for(gap);
        }
    }

    std::atomic<bool> m_stop{false};
    std::atomic<int> m_opened{0};
    std::vector<std::thread> m_threads;
};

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
