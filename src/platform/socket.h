#pragma once

// Small blocking loopback sockets with time-outs, for the single-instance hand-off. Blocking
// calls with SO_RCVTIMEO / SO_SNDTIMEO keep the messenger's limits exact and need no loop.

#include "core/result.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel::platform {

class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release();
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

// Text of errno, as strerror gives it.
std::string errnoText(int err);

// Connects to 127.0.0.1:port, waiting at most `timeout` for the connection.
Result<UniqueFd> connectLoopback(std::uint16_t port, std::chrono::milliseconds timeout);

// A listening socket on 127.0.0.1 with a port chosen by the system.
Result<UniqueFd> listenLoopback(int backlog = 8);

// The port a socket is bound to, or 0.
std::uint16_t boundPort(int fd);

bool setReadTimeout(int fd, std::chrono::milliseconds timeout);
bool setWriteTimeout(int fd, std::chrono::milliseconds timeout);

// Writes everything; false on any failure (a time-out included).
bool writeAll(int fd, std::string_view data);

// Reads lines ("\n"-ended) through a fixed buffer. A line longer than the limit, counted with
// its line end, is reported as too long instead of growing without bound.
class LineReader
{
public:
    enum class Status { Line, End, TooLong, Error };

    LineReader(int fd, std::size_t maxLine) : m_fd(fd), m_maxLine(maxLine) {}

    // Reads the next line into `line` (without its "\n"). At the end of the stream a last
    // unterminated line is still returned as a Line; the following call returns End.
    Status next(std::string& line);

private:
    int m_fd;
    std::size_t m_maxLine;
    std::string m_buffer;
    bool m_eof = false;
};

} // namespace vantrel::platform
