#pragma once

// The pieces both small HTTP/1.1 servers share (the touch-writer server and the media
// server): writing a whole buffer, reading a request head within a size cap and a deadline,
// splitting the request line, reply heads and the token compare.

#include "core/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::writer_remote {

// Writes the whole buffer (retrying short writes and interruptions); the error's text when a
// write fails or times out.
Result<void> write_all(int fd, std::string_view bytes);

} // namespace vantrel::writer_remote

namespace vantrel::net {

// What waiting for a socket's bytes came to: bytes to read, the deadline passed, or woken
// early (interrupted), to be asked again.
enum class Wait {
    Readable,
    TimedOut,
    Again,
};

// Waits in poll() until `fd` has bytes or `deadline` passes, so a deadline stays exact
// whatever the socket's own read time-out; the system's text when poll fails.
Result<Wait> waitReadable(int fd, std::chrono::steady_clock::time_point deadline);

struct HeadLimits
{
    std::size_t readSize = 1024; // bytes asked of each read
    std::size_t cap = 16385;     // this many bytes without the blank line: too large
    std::chrono::milliseconds deadline{15000};
};

struct ReadHead
{
    std::string head; // up to and with the CR LF CR LF
    std::string rest; // what arrived after it (the start of a body)
};

// Reads a request head; the whole head must arrive within the deadline, however the bytes
// trickle in. `requestLine` is called once, with the first line, as soon as it is complete.
// `carried`: bytes of this request that arrived with the one before on the same connection.
// Failure texts: "connection closed before headers", "timed out reading headers", "headers
// too large", or the system's text of another read error.
Result<ReadHead> readHead(int fd, const HeadLimits& limits,
                          const std::function<void(std::string_view)>& requestLine = {},
                          std::string carried = {});

// Waits up to `idle` for the first byte of a connection's next request: true when one came,
// false when the time passed or the peer closed (nothing to answer either way).
bool awaitNextRequest(int fd, std::chrono::milliseconds idle);

// Whether a request line's target starts with the segment `token` (compared as tokenEquals).
bool showsToken(std::string_view requestLine, std::string_view token);

// Reads a body of `length` bytes, `rest` (what came with the head) first, in reads of at most
// `readSize`, all before `deadline`; cut to `length`. A read of no bytes ends it early (the
// body is what came).
// Failure texts: "timed out reading body", or the system's text of a read error.
Result<std::string> readBody(int fd, std::string rest, std::uint64_t length, std::size_t readSize,
                             std::chrono::steady_clock::time_point deadline);

struct Request
{
    std::string method;
    std::string target;
    std::string version;               // "HTTP/1.1", "HTTP/1.0", or empty when not given
    std::string path;                  // the target up to its first "?"
    std::vector<std::string> segments; // the path's non-empty pieces between slashes
    std::vector<std::string> lines;    // the header lines (after the request line), no line ends
};

// Decodes a head (invalid UTF-8 replaced) into its request line and header lines.
Request parseRequest(std::string_view head);

// The first header line whose text before its first ":" equals `name` in any letter case;
// its value trimmed. Empty when there is none.
std::string headerValue(const Request& request, std::string_view name);

// An unsigned decimal number of up to 64 bits, one leading "+" allowed; false otherwise.
bool parseDecimal(std::string_view text, std::uint64_t& value);

// The reason phrase both servers put after a status code.
const char* reasonPhrase(int status);

// A reply head closing the connection after the body: status line, type, length, then
// `lines` (whole header lines, each ending in CR LF) and the blank line. With `keepAlive` it
// says "Connection: keep-alive" instead.
std::string replyHead(int status, std::string_view type, std::uint64_t length,
                      std::string_view lines, bool keepAlive = false);

// Whether the peer asks to keep the connection open after this request: an HTTP/1.1 or 1.0
// request that says "Connection: keep-alive" and not "close" (browsers say it on every
// request; a server may close any other, and says so), never when a body follows the head
// (nobody reads it). Connection tokens compare in any letter case.
bool wantsKeepAlive(const Request& request);

// Equal length first, then every byte compared before deciding.
bool tokenEquals(std::string_view given, std::string_view token);

// Sets blocking mode with read and write time-outs; the system's text on failure.
Result<void> configureConnection(int fd, std::chrono::milliseconds readTimeout,
                                 std::chrono::milliseconds writeTimeout);

// Ends our side after a reply: the peer sees the end, and what it sent that was never read
// (a body nobody asked for) is drained for a moment, so the close does not reset the
// connection before the reply has been read.
void finishReply(int fd);

} // namespace vantrel::net
