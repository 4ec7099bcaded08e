/*
 * Accepts connections on a loopback port, reads one request from each, records it and lets the
 * test's script write the reply bytes itself. The acceptor thread starts a worker per connection;
 * the worker parses the request, stores a copy and runs the script with an exchange bound to that
 * socket. Open sockets, recorded requests and the stop flag are shared under one mutex. The
 * destructor joins the workers, so scripts should wait through pause() or holdUntilClientCloses(),
 * which both end when the server stops.
 */
#pragma once

// A bare HTTP/1.1 server on 127.0.0.1 for the relay's tests. It records every request exactly
// as it arrived and answers with whatever bytes the test's script sends, pauses included, so
// heads, body pieces, stalls and redirects can be staged byte for byte. Nothing of libcurl or
// of the product is used to build it.

#include "core/text.h"
#include "platform/socket.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vantrel::test {

struct RawRequest
{
    std::string method;
    std::string target;
    std::string head; // request line and header lines, as received
    std::vector<std::pair<std::string, std::string>> headers; // names as received
    std::string body;

    // The first of several headers with the same name wins. nullopt means the header is absent,
    // while one without a value gives an empty string.
    std::optional<std::string> header(std::string_view name) const
    {
        for (const auto& [n, v] : headers) {
            if (core::equalsIgnoringAsciiCase(n, name))
                return v;
        }
        return std::nullopt;
    }
};

// A reply with a length, or the head of one whose body the script sends in pieces.
inline std::string replyText(int status, std::string_view body, std::string_view extraHeaders = "")
{
    // extraHeaders goes in as it is, so each header in it needs its own line end, as in "X-A:
    // 1\r\n". The length counts bytes: a body of "hi" gives 2.
    return "HTTP/1.1 " + std::to_string(status) +
           " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           std::string(extraHeaders) + "Connection: close\r\n\r\n" + std::string(body);
}
inline std::string chunkedHead(int status = 200)
{
    return "HTTP/1.1 " + std::to_string(status) +
           " X\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
}
// The size is written in hex, so 26 bytes become "1a\r\n", the data and "\r\n". Empty data gives
// "0\r\n\r\n", the same as kLastChunk, and so ends the body.
inline std::string chunkText(std::string_view data)
{
    char size[24];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + std::string(data) + "\r\n";
}
inline constexpr std::string_view kLastChunk = "0\r\n\r\n";

class RawHttpServer;

class RawExchange
{
public:
    RawExchange(RawHttpServer& server, int fd, const RawRequest& request)
        : request(request), m_server(server), m_fd(fd)
    {
    }
    const RawRequest& request;

    void send(std::string_view bytes) { platform::writeAll(m_fd, bytes); }
    inline void pause(std::chrono::milliseconds time);
    // A stall: nothing more is sent until the client hangs up (or the server stops).
    void holdUntilClientCloses()
    {
        char buffer[256];
        while (::recv(m_fd, buffer, sizeof buffer, 0) > 0) {
        }
    }

private:
    RawHttpServer& m_server;
    int m_fd;
};

class RawHttpServer
{
public:
    using Script = std::function<void(RawExchange&)>;

    explicit RawHttpServer(Script script) : m_script(std::move(script))
    {
        m_listener = std::move(*platform::listenLoopback(64));
        m_port = platform::boundPort(m_listener.get());
        m_acceptor = std::thread([this] { acceptLoop(); });
    }

    ~RawHttpServer()
    {
        {
            // The flag is set under the mutex that pause() waits with, so a script about to wait
            // cannot miss the wake-up. Sockets are shut down here, not closed, because each worker
            // closes its own.
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            for (int fd : m_open)
                ::shutdown(fd, SHUT_RDWR);
        }
        m_wake.notify_all();
        ::shutdown(m_listener.get(), SHUT_RDWR);
        // The acceptor goes first, since it is what adds to m_workers. The workers are joined
        // without holding the mutex, which they need in order to finish.
        m_acceptor.join();
        for (auto& worker : m_workers)
            worker.join();
    }

    std::uint16_t port() const { return m_port; }
    std::string url(std::string_view path = "/") const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
    }
    int connections() const
    {
        std::lock_guard lock(m_mutex);
        return m_connections;
    }
    std::vector<RawRequest> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    // The one request that reached `target`; fails the test when there is not exactly one.
    std::optional<RawRequest> requestTo(std::string_view target) const
    {
        // No match and a second match both give nullopt, so a request sent twice is not mistaken
        // for one.
        std::optional<RawRequest> found;
        for (const RawRequest& r : requests()) {
            if (r.target == target) {
                if (found)
                    return std::nullopt;
                found = r;
            }
        }
        return found;
    }

private:
    friend class RawExchange;

    void acceptLoop()
    {
        for (;;) {
            const int fd = ::accept(m_listener.get(), nullptr, nullptr);
            if (fd < 0)
                return;
            std::lock_guard lock(m_mutex);
            // A connection accepted after the destructor went through m_open would be missed
            // there, so it is closed here and gets no worker.
            if (m_stopping) {
                ::close(fd);
                return;
            }
            ++m_connections;
            m_open.push_back(fd);
            m_workers.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd)
    {
        // Without this the kernel may hold back small writes and join them, and a script's pieces
        // would not go out as staged.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        platform::setReadTimeout(fd, std::chrono::seconds(30));
        if (auto request = readRequest(fd)) {
            {
                // Recorded before the script runs, so a client that has its reply will find the
                // request in requests().
                std::lock_guard lock(m_mutex);
                m_requests.push_back(*request);
            }
            RawExchange exchange(*this, fd, *request);
            m_script(exchange);
        }
        // Removal and close share one lock, so the destructor cannot shut down a number that
        // already belongs to another socket.
        std::lock_guard lock(m_mutex);
        m_open.erase(std::find(m_open.begin(), m_open.end(), fd));
        ::close(fd);
    }

    static std::optional<RawRequest> readRequest(int fd)
    {
        std::string data;
        char buffer[65536];
        std::size_t headEnd;
        while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return std::nullopt;
            data.append(buffer, std::size_t(n));
        }
        RawRequest request;
        request.head = data.substr(0, headEnd + 2);
        std::size_t lineStart = 0;
        bool first = true;
        while (lineStart < headEnd) {
            const std::size_t lineEnd = data.find("\r\n", lineStart);
            const std::string line = data.substr(lineStart, lineEnd - lineStart);
            lineStart = lineEnd + 2;
            if (first) {
                first = false;
                const std::size_t space = line.find(' ');
                request.method = line.substr(0, space);
                // The target lies between the first and the last space: in "GET /a HTTP/1.1" these
                // are at 3 and 6, which leaves two characters from position 4.
                request.target = line.substr(space + 1, line.rfind(' ') - space - 1);
                continue;
            }
            const std::size_t colon = line.find(':');
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            request.headers.emplace_back(line.substr(0, colon), value);
        }
        // The reads that found the end of the head may have brought part of the body too. Only
        // Content-Length is followed; without it nothing more is read.
        request.body = data.substr(headEnd + 4);
        const std::size_t length = std::stoul(request.header("content-length").value_or("0"));
        while (request.body.size() < length) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return std::nullopt;
            request.body.append(buffer, std::size_t(n));
        }
        return request;
    }

    Script m_script;
    platform::UniqueFd m_listener;
    std::uint16_t m_port = 0;
    std::thread m_acceptor;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    int m_connections = 0;
    std::vector<int> m_open;
    std::vector<std::thread> m_workers;
    std::vector<RawRequest> m_requests;
};

// wait_for lets go of the mutex while it waits, so other workers go on. It is defined here because
// it needs the server's members.
inline void RawExchange::pause(std::chrono::milliseconds time)
{
    std::unique_lock lock(m_server.m_mutex);
    m_server.m_wake.wait_for(lock, time, [this] { return m_server.m_stopping; });
}

} // namespace vantrel::test
