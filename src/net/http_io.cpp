/*
 * Carries HTTP/1.x messages over a connected socket and converts between their text and a Request
 * or reply head. Head, body and next-request reads all pass through receiveBefore, which keeps
 * asking waitReadable against one absolute deadline, so a peer that trickles bytes gains no extra
 * time. Bytes read past a head come back as `rest`, for the caller to pass to readBody or, as
 * `carried`, to the next readHead. The parsing and formatting functions keep no state between
 * calls.
 */
#include "net/http_io.h"

#include "core/text.h"
#include "core/utf8.h"
#include "platform/secrets.h"
#include "platform/socket.h"

#include <algorithm>
#include <optional>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

namespace vantrel::writer_remote {

Result<void> write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it
        // SIGPIPE would by default end the whole process.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            // On a blocking socket this means the send time-out ran out. On a non-blocking one it
            // would only mean a full send buffer, so configureConnection has to come first.
            if (err == EAGAIN || err == EWOULDBLOCK)
                return fail("write timed out");
            return fail(platform::errnoText(err));
        }
        bytes.remove_prefix(std::size_t(n));
    }
    return {};
}

} // namespace vantrel::writer_remote

namespace vantrel::net {
using Clock = std::chrono::steady_clock;

Result<Wait> waitReadable(int fd, Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The cast drops fractions, so less than one whole millisecond left already counts as timed
    // out.
    if (left.count() <= 0)
        return Wait::TimedOut;
    pollfd p{fd, POLLIN, 0};
    // One millisecond is added to make up for the dropped fraction: with 2.7 ms left the count is
    // 2 and poll waits 3, rather than waking early and going round again. The upper bound keeps a
    // far deadline within poll's int.
    const int ready = ::poll(&p, 1, int(std::min<long long>(left.count() + 1, 1 << 30)));
    if (ready < 0 && errno != EINTR)
        return fail(platform::errnoText(errno));
    // A poll that ran out reports Again too; the caller's next call then finds the deadline
    // passed. Readable also covers a hang-up or socket error, which the following recv brings to
    // light.
    return ready > 0 ? Wait::Readable : Wait::Again;
}

namespace {

// One receive before `deadline`, waiting in poll() and retrying interruptions: the bytes read
// (0 when the peer closed), or nothing when the deadline passed; the system's text on failure.
Result<std::optional<std::size_t>> receiveBefore(int fd, char* data, std::size_t size, int flags,
                                                 Clock::time_point deadline)
{
    for (;;) {
        const auto waited = waitReadable(fd, deadline);
        if (!waited)
            return fail(waited.error());
        if (*waited == Wait::TimedOut)
            return std::optional<std::size_t>();
        if (*waited == Wait::Again)
            continue;
        const ssize_t n = ::recv(fd, data, size, flags);
        if (n >= 0)
            return std::optional<std::size_t>(std::size_t(n));
        const int err = errno;
        // A socket can be reported readable and still have nothing to give, so EAGAIN goes back to
        // waiting instead of failing.
        if (err != EINTR && err != EAGAIN && err != EWOULDBLOCK)
            return fail(platform::errnoText(err));
    }
}

} // namespace

Result<ReadHead> readHead(int fd, const HeadLimits& limits,
                          const std::function<void(std::string_view)>& requestLine,
                          std::string carried)
{
    const auto deadline = Clock::now() + limits.deadline;
    std::string buffer = std::move(carried);
    std::string chunk(limits.readSize, '\0');
    std::size_t searchedTo = 0;
    // With no callback the line counts as seen already, since calling an empty std::function would
    // throw.
    bool lineSeen = !requestLine;
    // What came with the request before is looked at before anything is read.
    bool readFirst = buffer.empty();
    for (;;) {
        if (readFirst) {
            const auto got = receiveBefore(fd, chunk.data(), chunk.size(), 0, deadline);
            if (!got)
                return fail(got.error());
            if (!*got)
                return fail("timed out reading headers");
            if (**got == 0)
                return fail("connection closed before headers");
            buffer.append(chunk.data(), **got);
        }
        readFirst = true;
        if (!lineSeen) {
            if (const std::size_t lf = buffer.find('\n', searchedTo); lf != std::string::npos) {
                lineSeen = true;
                // Runs before the rest of the head has arrived, so the caller can act on the line
                // early. The view points into `buffer` and holds only during the call; it may
                // still end in a CR.
                requestLine(std::string_view(buffer).substr(0, lf));
            }
        }
        // The blank line can be split between two reads, so the search steps back three bytes. If
        // 100 bytes ended in CR LF CR, the LF that comes next is matched from position 97.
        const std::size_t from = searchedTo >= 3 ? searchedTo - 3 : 0;
        const std::size_t end = buffer.find("\r\n\r\n", from);
        if (end != std::string::npos) {
            ReadHead read;
            // Copied out before the resize below cuts these bytes off.
            read.rest = buffer.substr(end + 4);
            buffer.resize(end + 4);
            read.head = std::move(buffer);
            return read;
        }
        searchedTo = buffer.size();
        // Tested only after the search, so a head completed by the latest read is accepted even if
        // that read took the buffer past the cap.
        if (buffer.size() >= limits.cap)
            return fail("headers too large");
    }
}

bool awaitNextRequest(int fd, std::chrono::milliseconds idle)
{
    char byte = 0;
    // MSG_PEEK leaves the byte in the socket, where the next readHead will find it.
    const auto got = receiveBefore(fd, &byte, 1, MSG_PEEK, Clock::now() + idle);
    return got && *got && **got > 0;
}

bool showsToken(std::string_view requestLine, std::string_view token)
{
    // A lone request line parses like a whole head: "GET /abc/x HTTP/1.1" gives "abc" as its first
    // segment.
    const Request request = parseRequest(requestLine);
    return !request.segments.empty() && tokenEquals(request.segments.front(), token);
}

Result<std::string> readBody(int fd, std::string rest, std::uint64_t length, std::size_t readSize,
                             Clock::time_point deadline)
{
    std::string body = std::move(rest);
    std::string chunk(readSize, '\0');
    while (body.size() < length) {
        // Never past the stated length: what follows is not this body's.
        const std::size_t want =
            std::size_t(std::min<std::uint64_t>(readSize, length - body.size()));
        const auto got = receiveBefore(fd, chunk.data(), want, 0, deadline);
        if (!got)
            return fail(got.error());
        if (!*got)
            return fail("timed out reading body");
        // A short body is returned as a success, so a caller that needs all of it must compare its
        // size with `length`.
        if (**got == 0)
            break;
        body.append(chunk.data(), **got);
    }
    if (body.size() > length)
        body.resize(std::size_t(length));
    return body;
}

Request parseRequest(std::string_view raw)
{
    // `first` and `line` below are views into this copy, so whatever the Request keeps is copied
    // into its own strings.
    const std::string head = core::sanitizeUtf8(raw);
    Request request;
    std::size_t lineEnd = head.find('\n');
    const std::string_view first =
        std::string_view(head).substr(0, lineEnd == std::string::npos ? head.size() : lineEnd);
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < first.size() && words.size() < 3) {
        while (i < first.size() && core::isAsciiSpace(first[i]))
            ++i;
        const std::size_t start = i;
        while (i < first.size() && !core::isAsciiSpace(first[i]))
            ++i;
        if (i > start)
            words.emplace_back(first.substr(start, i - start));
    }
    if (!words.empty())
        request.method = words[0];
    if (words.size() > 1)
        request.target = words[1];
    if (words.size() > 2)
        request.version = words[2];
    request.path = request.target.substr(0, request.target.find('?'));
    std::size_t at = 0;
    // "/a//b" yields "a" and "b": a piece is kept only when `stop` lies beyond `at`. Segments are
    // taken as sent, with no percent-decoding.
    while (at <= request.path.size()) {
        const std::size_t slash = request.path.find('/', at);
        const std::size_t stop = slash == std::string::npos ? request.path.size() : slash;
        if (stop > at)
            request.segments.push_back(request.path.substr(at, stop - at));
        at = stop + 1;
    }
    while (lineEnd != std::string::npos) {
        const std::size_t start = lineEnd + 1;
        lineEnd = head.find('\n', start);
        std::string_view line = std::string_view(head).substr(
            start, (lineEnd == std::string::npos ? head.size() : lineEnd) - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Dropping empty lines keeps the blank line that ends the head out of `lines`.
        if (!line.empty())
            request.lines.emplace_back(line);
    }
    return request;
}

std::string headerValue(const Request& request, std::string_view name)
{
    for (const std::string& line : request.lines) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        if (core::equalsIgnoringAsciiCase(std::string_view(line).substr(0, colon), name))
            return std::string(core::trimAscii(std::string_view(line).substr(colon + 1)));
    }
    // A missing header and one with an empty value look the same to the caller.
    return {};
}

bool parseDecimal(std::string_view text, std::uint64_t& value)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return false;
    std::uint64_t total = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        const std::uint64_t digit = std::uint64_t(c - '0');
        // Tests for overflow before it can happen: after 1844674407370955161 a digit 5 still fits
        // and gives the 64-bit maximum, while a 6 is refused.
        if (total > (UINT64_MAX - digit) / 10)
            return false;
        total = total * 10 + digit;
    }
    // Written only on success; a refused text leaves the caller's variable as it was.
    value = total;
    return true;
}

const char* reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Payload Too Large";
    case 416:
        return "Range Not Satisfiable";
    // A status without a case gets this phrase next to its own number, so add a case before
    // sending a new one.
    default:
        return "Internal Server Error";
    }
}

std::string replyHead(int status, std::string_view type, std::uint64_t length,
                      std::string_view lines, bool keepAlive)
{
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status);
    head += "\r\nContent-Type: ";
    head += type;
    head += "\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: ";
    head += keepAlive ? "keep-alive\r\n" : "close\r\n";
    head += lines;
    return head + "\r\n";
}

bool wantsKeepAlive(const Request& request)
{
    bool close = false;
    bool keep = false;
    for (const std::string& line : request.lines) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string name = core::lowerAscii(core::trimAscii(std::string_view(line).substr(0, colon)));
        const std::string value = core::lowerAscii(std::string_view(line).substr(colon + 1));
        // Either header can announce a body, whose unread bytes would be taken for the next
        // request. A Content-Length of 0 is accepted; one that does not parse counts as a body.
        if (name == "transfer-encoding")
            return false;
        if (name == "content-length") {
            std::uint64_t length = 0;
            if (!parseDecimal(core::trimAscii(value), length) || length > 0)
                return false;
        }
        if (name != "connection")
            continue;
        std::size_t at = 0;
        // Walks the comma-separated tokens across all Connection lines. "keep-alive, close" sets
        // both flags, and close wins in the result.
        while (at <= value.size()) {
            const std::size_t comma = std::min(value.find(',', at), value.size());
            const std::string_view token = core::trimAscii(std::string_view(value).substr(at, comma - at));
            close = close || token == "close";
            keep = keep || token == "keep-alive";
            at = comma + 1;
        }
    }
    return keep && !close && (request.version == "HTTP/1.1" || request.version == "HTTP/1.0");
}

bool tokenEquals(std::string_view given, std::string_view token)
{
    return platform::constantTimeEquals(given, token);
}

Result<void> configureConnection(int fd, std::chrono::milliseconds readTimeout,
                                 std::chrono::milliseconds writeTimeout)
{
    const int flags = ::fcntl(fd, F_GETFL);
    // Clears O_NONBLOCK alone and keeps the other flags; the time-outs set next have no effect on
    // a non-blocking socket's calls.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0)
        return fail(platform::errnoText(errno));
    if (!platform::setReadTimeout(fd, readTimeout) || !platform::setWriteTimeout(fd, writeTimeout))
        return fail(platform::errnoText(errno));
    return {};
}

void finishReply(int fd)
{
    // Sending must end first, so the peer sees the reply is complete while its leftover bytes are
    // drained. The descriptor stays open for the caller to close.
    if (::shutdown(fd, SHUT_WR) != 0)
        return;
    const auto deadline = Clock::now() + std::chrono::milliseconds(500);
    char sink[4096];
    std::size_t drained = 0;
    // Draining stops after 1 MiB, after 500 ms, or once 100 ms pass without data, so a peer that
    // keeps sending cannot hold the thread for long.
    while (drained < (1u << 20) && Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            return;
        const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n <= 0)
            return;
        drained += std::size_t(n);
    }
}

} // namespace vantrel::net
