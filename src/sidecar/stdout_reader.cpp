/*
 * Turns the child's output into one verdict and a stream of log lines. The constructor starts a
 * thread that polls the pipe and an eventfd, cuts what it reads into lines and passes them to
 * handle; the first line settles the promise behind readyVerdict, later ones go to the log sink on
 * that same thread. stop() signals the eventfd and joins, after which the verdict is settled
 * whether or not a line came.
 */
#include "sidecar/stdout_reader.h"

#include "core/json.h"
#include "core/utf8.h"
#include "sidecar/line_splitter.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace vantrel::sidecar {

namespace {

Result<std::uint16_t> invalid(const std::string& why)
{
    return fail("invalid ready json: " + why);
}

} // namespace

Result<std::uint16_t> judgeReadyLine(std::string_view line)
{
    const std::string_view text = trimmed(line);
    if (text.empty())
        return fail("empty ready line");
    auto parsed = parseJson(text);
    if (!parsed)
        return invalid(parsed.error());
    const Json& ready = *parsed;
    // The shape first: {ok: bool, port: u16 | null | absent}, other keys ignored.
    if (!ready.is_object())
        return invalid(jsonTypeMismatch(ready, "struct ReadyLine"));
    const auto ok = ready.find("ok");
    if (ok == ready.end())
        return invalid("missing field `ok`");
    if (!ok->is_boolean())
        return invalid(jsonTypeMismatch(*ok, "a boolean"));
    std::optional<std::uint64_t> port;
    // A port of 70000 or -1 is a number outside the range and gives a value mismatch, while "80"
    // or 80.5 gives a type mismatch. Null or absent passes here and is refused only once `ok` is
    // known to be true.
    if (const auto p = ready.find("port"); p != ready.end() && !p->is_null()) {
        if (p->is_number_unsigned() && p->get<std::uint64_t>() <= 65535)
            port = p->get<std::uint64_t>();
        else if (p->is_number_integer() || p->is_number_unsigned())
            return invalid(jsonValueMismatch(*p, "u16"));
        else
            return invalid(jsonTypeMismatch(*p, "u16"));
    }
    if (!ok->get<bool>())
        return fail("ready ok != true: " + std::string(text));
    if (!port)
        return fail("ready line missing port");
    if (*port == 0)
        return fail("ready port is 0");
    return static_cast<std::uint16_t>(*port);
}

StdoutReader::StdoutReader(platform::UniqueFd pipe, LogSink log)
    : m_pipe(std::move(pipe)), m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      m_log(std::move(log)), m_verdictFuture(m_verdict.get_future())
{
    // Non-blocking, so the final drain in stop() takes only what is already there.
    ::fcntl(m_pipe.get(), F_SETFL, ::fcntl(m_pipe.get(), F_GETFL) | O_NONBLOCK);
    // Started last, because run() uses the pipe, the eventfd and the promise at once.
    m_thread = std::thread([this] { run(); });
}

StdoutReader::~StdoutReader()
{
    stop();
}

void StdoutReader::stop()
{
    // After the first join the thread is no longer joinable, so the destructor may call this again
    // after an explicit stop().
    if (!m_thread.joinable())
        return;
    const std::uint64_t one = 1;
    if (m_wake.valid())
        (void)!::write(m_wake.get(), &one, sizeof one);
    m_thread.join();
}

void StdoutReader::decide(Result<std::uint16_t> verdict)
{
    // A second set_value on the promise would throw, so the first verdict wins and run() can call
    // this on every way out. Only the reader thread touches m_decided, so it needs no lock.
    if (m_decided)
        return;
    m_decided = true;
    m_verdict.set_value(std::move(verdict));
}

void StdoutReader::handle(std::string_view line)
{
    // The first line is used up as the verdict even when it is blank or malformed; it is not
    // echoed, and no later line gets a second chance.
    if (!m_decided) {
        decide(judgeReadyLine(line));
        return;
    }
    const std::string_view text = trimmedEnd(line);
    if (!text.empty())
        m_log("[sidecar] " + core::sanitizeUtf8(text));
}

void StdoutReader::run()
{
    LineSplitter splitter;
    std::string line;
    char chunk[8192];
    bool stopping = false;
    // After stop() only what is already there is taken, bounded in case some process the
    // sidecar left behind still writes to the pipe.
    std::size_t drainLeft = std::size_t(1) << 20;
    for (;;) {
        pollfd fds[2] = {{m_pipe.get(), POLLIN, 0}, {m_wake.get(), POLLIN, 0}};
        // Once stopping, poll is skipped: the eventfd is not read back and would stay readable,
        // and the non-blocking read below reports an empty pipe by itself.
        if (!stopping && ::poll(fds, m_wake.valid() ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            decide(fail("read ready line: " + platform::errnoText(errno)));
            break;
        }
        if (fds[1].revents & POLLIN)
            stopping = true;
        const ssize_t n = ::read(m_pipe.get(), chunk, sizeof chunk);
        if (n > 0) {
            splitter.append(chunk, static_cast<std::size_t>(n));
            while (splitter.next(line))
                handle(line);
            if (stopping) {
                // The 1 MiB allowance lasts for 128 full chunks of 8192 bytes. Taking the smaller
                // value keeps the unsigned count from wrapping below zero.
                drainLeft -= std::min(drainLeft, static_cast<std::size_t>(n));
                if (drainLeft == 0)
                    break;
            }
            continue;
        }
        if (n == 0) {
            // The unfinished last line is handled before the closing verdict, so a ready line that
            // ends the stream without a line break is still judged.
            if (splitter.takeRest(line))
                handle(line);
            decide(fail("stdout closed before ready line"));
            break;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Empty while stopping means the drain is complete; otherwise the loop goes back to
            // waiting in poll.
            if (stopping)
                break;
            continue;
        }
        decide(fail("read ready line: " + platform::errnoText(errno)));
        break;
    }
    // Takes effect when stop() ended the loop before any line came, so a caller waiting on the
    // future gets an error result.
    decide(fail("ready reader thread disconnected"));
}

} // namespace vantrel::sidecar
