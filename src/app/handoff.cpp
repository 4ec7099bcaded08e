/*
 * Passes the paths of a later process to the one already running over a loopback socket, and
 * settles which process is which. claimInstance alternates between trying the lock and tryHandOff,
 * which takes port and secret from the port file, sends one message and waits for the reply. On
 * the other side the Listener's thread polls its callers, feeds their bytes to one MessageReader
 * per connection, answers complete messages and passes the paths to the handler. The connection
 * list lives in that thread alone; stop reaches it through an eventfd, which start therefore
 * creates before the thread.
 */
#include "app/handoff.h"

#include "app/open_files.h"
#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"
#include "platform/secrets.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel::app::handoff {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using core::trimAscii;

// The whole text must be the number: "80x" stops at the "x" and gives nothing, and "70000" read as
// 16 bits is out of range. Signs and blanks fail too, so callers trim first.
template <typename T>
std::optional<T> parseUnsigned(std::string_view text)
{
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// The views point into `text`, whose storage must outlive them. A final line end adds no empty
// line ("a\nb\n" gives two lines), but a blank line in between is kept, so line positions stay
// true.
std::vector<std::string_view> splitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        lines.push_back(text.substr(0, newline));
        if (newline == std::string_view::npos)
            break;
        text.remove_prefix(newline + 1);
    }
    return lines;
}

Result<std::string> readPrivateFile(const fs::path& path)
{
    // The checks below look at the opened descriptor, not the path, so the file that is checked is
    // the same one that is read even if the path is replaced meanwhile.
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid())
        return fail(path.string() + ": " + platform::errnoText(errno));
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0)
        return fail(path.string() + ": " + platform::errnoText(errno));
    // 022 is the write bit of group and others: mode 0644 passes, 0664 does not.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 022) != 0)
        return fail(path.string() + ": not a private file of this user");
    std::string text;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(path.string() + ": " + platform::errnoText(errno));
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
        // Bounds the memory used whatever the file's size: 4096 bytes pass, 4097 fail.
        if (text.size() > 4096)
            return fail(path.string() + ": too large");
    }
    return text;
}

} // namespace

std::optional<PortFile> parsePortFile(std::string_view text)
{
    const auto lines = splitLines(text);
    if (lines.empty())
        return std::nullopt;
    const auto port = parseUnsigned<std::uint16_t>(trimAscii(lines[0]));
    if (!port || *port == 0)
        return std::nullopt;
    PortFile file;
    // Only the port is required. A pid line that does not parse leaves the pid empty, and an
    // absent third line leaves the secret empty.
    file.port = *port;
    if (lines.size() > 1)
        file.pid = parseUnsigned<std::uint32_t>(trimAscii(lines[1]));
    if (lines.size() > 2)
        file.secret = std::string(trimAscii(lines[2]));
    return file;
}

std::string formatPortFile(const PortFile& file)
{
    // A missing pid is written as 0 so that the secret stays on the third line, where
    // parsePortFile looks for it.
    return std::to_string(file.port) + "\n" + std::to_string(file.pid.value_or(0)) + "\n" +
           file.secret + "\n";
}

Result<PortFile> readPortFile(const fs::path& path)
{
    auto text = readPrivateFile(path);
    if (!text)
        return fail(text.error());
    auto file = parsePortFile(*text);
    if (!file)
        return fail(path.string() + ": no usable port");
    return *file;
}

Result<void> writePortFile(const fs::path& path, const PortFile& file)
{
    // The temporary file sits in the target's directory because rename cannot cross file systems,
    // and the process id keeps two writers apart. A leftover of the same name is removed first,
    // since O_EXCL refuses an existing file.
    const fs::path temp = path.string() + ".tmp-" + std::to_string(::getpid());
    ::unlink(temp.c_str());
    platform::UniqueFd fd(
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid())
        return fail(temp.string() + ": " + platform::errnoText(errno));
    const std::string text = formatPortFile(file);
    std::string_view rest = text;
    // write may take only part of the text, so the loop goes on with what is left.
    while (!rest.empty()) {
        const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // The error text is taken before unlink, which may change errno.
            const std::string message = platform::errnoText(errno);
            ::unlink(temp.c_str());
            return fail(temp.string() + ": " + message);
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    fd.reset();
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const std::string message = platform::errnoText(errno);
        ::unlink(temp.c_str());
        return fail(path.string() + ": " + message);
    }
    return {};
}

void removePortFileIfOurs(const fs::path& path, std::uint16_t port,
                          const std::optional<platform::FileLock>& lock)
{
    // Without the lock the file may already belong to the next first instance.
    if (port == 0 || !lock || !lock->held())
        return;
    auto text = readPrivateFile(path);
    if (!text)
        return;
    const auto lines = splitLines(*text);
    // The port is compared as text against the first line alone, so a damaged pid or secret line
    // does not keep the file from being removed.
    if (!lines.empty() && trimAscii(lines[0]) == std::to_string(port))
        ::unlink(path.c_str());
}

std::string buildMessage(const std::string& secret, const std::vector<std::string>& paths)
{
    std::string message = std::string(kProtocolLine) + "\n" + secret + "\n";
    // An empty path list still needs a line that asks for something: with secret "s" the message
    // becomes "VANTREL-OPEN/1", "s", "focus", ".".
    if (paths.empty())
        message += "focus\n";
    for (const std::string& path : paths)
        message += path + "\n";
    message += ".\n";
    return message;
}

// Each failure on the way, from an unreadable port file to a missing reply, gives the same false,
// which claimInstance treats as a reason to try again.
bool tryHandOff(const fs::path& portFilePath, const std::vector<std::string>& paths)
{
    auto portFile = readPortFile(portFilePath);
    if (!portFile)
        return false;
    // The running instance raises its own window; no foreground permission is needed here.
    auto socket = platform::connectLoopback(portFile->port, kConnectTimeout);
    if (!socket)
        return false;
    platform::setReadTimeout(socket->get(), kIoTimeout);
    platform::setWriteTimeout(socket->get(), kIoTimeout);
    if (!platform::writeAll(socket->get(), buildMessage(portFile->secret, paths)))
        return false;
    char reply[8];
    ssize_t n;
    do {
        n = ::recv(socket->get(), reply, sizeof reply, 0);
    } while (n < 0 && errno == EINTR);
    // The listener answers "ok\n". A connection closed without an answer gives n == 0, and a read
    // timeout gives n < 0; both count as not handed off.
    return n >= 2 && reply[0] == 'o' && reply[1] == 'k';
}

Claim claimInstance(const fs::path& portFile, const std::vector<std::string>& paths,
                    std::chrono::milliseconds patience)
{
    auto lock = platform::FileLock::open(portFile.parent_path() / kLockFileName);
    if (!lock) {
        logLine("[vantrelx] lock file: " + lock.error());
        if (tryHandOff(portFile, paths))
            return {Claim::Role::Messenger, std::nullopt};
        // The empty lock in this result later makes removePortFileIfOurs leave the port file
        // alone.
        return {Claim::Role::FirstInstance, std::nullopt};
    }
    const auto deadline = std::chrono::steady_clock::now() + patience;
    bool waiting = false;
    for (;;) {
        // The lock is tried again in each round, before the hand-off: if the holder ends while
        // this process waits, its lock becomes free and this process takes over, whatever port
        // file was left behind.
        if (lock->tryLock())
            return {Claim::Role::FirstInstance, std::move(*lock)};
        // The holder is running (or still starting, or ending): it takes the paths.
        if (tryHandOff(portFile, paths))
            return {Claim::Role::Messenger, std::nullopt};
        // Checked after the attempts, so even a patience of zero gets one try at the lock and one
        // hand-off.
        if (std::chrono::steady_clock::now() >= deadline) {
            logLine("[vantrelx] another Vantrel is running but does not answer; "
                    "not starting a second one");
            return {Claim::Role::Refused, std::nullopt};
        }
        // exchange returns the old value, so the waiting line is logged once, not in each round.
        if (!std::exchange(waiting, true))
            logLine("[vantrelx] waiting for the running Vantrel to answer");
        std::this_thread::sleep_for(200ms);
    }
}

// A line may arrive in pieces over several calls; m_pending holds the unfinished part. The loop
// ends as soon as takeLine leaves Reading, and a reader that is Done or Refused takes no more
// bytes.
MessageReader::State MessageReader::feed(std::string_view bytes)
{
    while (m_state == State::Reading && !bytes.empty()) {
        const auto newline = bytes.find('\n');
        const std::size_t take = newline == std::string_view::npos ? bytes.size() : newline + 1;
        // The limit counts the line end: 4095 bytes plus "\n" pass. An unfinished line is refused
        // once it reaches 4096 bytes, because its line end could only make it longer, so m_pending
        // stays below the limit.
        if (m_pending.size() + take > kMaxLineBytes ||
            (newline == std::string_view::npos && m_pending.size() + take >= kMaxLineBytes))
            return m_state = State::Refused;
        m_pending.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (newline == std::string_view::npos)
            break;
        m_pending.pop_back();
        const std::string line = std::exchange(m_pending, {});
        m_state = takeLine(line);
    }
    return m_state;
}

MessageReader::State MessageReader::finish()
{
    if (m_state != State::Reading)
        return m_state;
    if (!m_pending.empty()) {
        const std::string line = std::exchange(m_pending, {});
        // The last line can itself settle the message, either as "." or by being refused; only an
        // ordinary line goes on to the count below.
        if ((m_state = takeLine(line)) != State::Reading)
            return m_state;
    }
    // The end of the stream ends a message once its secret has been read.
    return m_state = m_linesTaken >= 2 ? State::Done : State::Refused;
}

MessageReader::State MessageReader::takeLine(std::string_view line)
{
    const std::string_view trimmed = trimAscii(line);
    // The count goes up with each line, so the first two calls meet the protocol line and the
    // secret, and later ones are paths or marks. Being refused at either step stops the reader, so
    // a count of two or more while Reading means that both matched.
    switch (m_linesTaken++) {
    case 0:
        return trimmed == kProtocolLine ? State::Reading : State::Refused;
    case 1:
        return platform::constantTimeEquals(trimmed, m_secret) ? State::Reading : State::Refused;
    default:
        break;
    }
    // One line that is not UTF-8 refuses the whole message, paths already kept included.
    if (!core::isValidUtf8(line))
        return State::Refused;
    if (trimmed == ".")
        return State::Done;
    if (trimmed == "focus")
        return State::Reading;
    // A line that normalizeArg turns down, or one beyond kMaxPaths, is skipped without refusing
    // the message, so the sender still gets its "ok".
    if (auto path = open_files::normalizeArg(trimmed);
        path && m_paths.size() < open_files::kMaxPaths)
        m_paths.push_back(std::move(*path));
    return State::Reading;
}

std::optional<std::vector<std::string>> readMessage(std::string_view bytes,
                                                    const std::string& secret)
{
    MessageReader reader(secret);
    // The bytes are the whole stream, so running out of them counts as its end and a message
    // without the closing "." can still be accepted.
    if (reader.feed(bytes) == MessageReader::State::Reading)
        reader.finish();
    if (reader.state() != MessageReader::State::Done)
        return std::nullopt;
    return reader.paths();
}

// One accepted caller. The deadline is set once at accept and is not extended by arriving bytes,
// so sending slowly gains no time.
struct Listener::Connection
{
    platform::UniqueFd fd;
    Clock::time_point deadline;
    MessageReader reader;
};

Listener::Listener(platform::UniqueFd socket, std::string secret, MessageHandler onMessage)
    : m_socket(std::move(socket)), m_secret(std::move(secret)), m_onMessage(std::move(onMessage))
{
}

// A std::thread destroyed while still joinable ends the program, so the thread is joined here.
Listener::~Listener()
{
    stop();
}

Result<void> Listener::start()
{
    m_wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!m_wake.valid())
        return fail("eventfd: " + platform::errnoText(errno));
    // acceptWaiting calls accept until nothing is waiting; on a blocking socket that last call
    // would hold the thread and every open connection with it.
    const int flags = ::fcntl(m_socket.get(), F_GETFL);
    if (flags < 0 || ::fcntl(m_socket.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return fail("non-blocking listener: " + platform::errnoText(errno));
    // A burst of callers waits in the kernel's queue rather than losing its first SYN.
    ::listen(m_socket.get(), static_cast<int>(kMaxConnections));
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
        return fail(e.what());
    }
    return {};
}

// Must not be called from the message handler, which runs on the very thread joined here. After
// the join the thread is no longer joinable, so a second call returns at once.
void Listener::stop()
{
    if (!m_thread.joinable())
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wake.get(), &one, sizeof one);
    m_thread.join();
    // Later messengers are refused at once instead of waiting for a reply that never comes.
    m_socket.reset();
}

void Listener::run()
{
    pthread_setname_np(pthread_self(), "vantrelx-open");
    std::vector<Connection> connections;
    // Accepting pauses briefly when the process is out of descriptors, instead of spinning.
    Clock::time_point acceptPausedUntil{};
    std::vector<pollfd> fds;
    for (;;) {
        const auto now = Clock::now();
        const bool accepting = now >= acceptPausedUntil;
        auto wakeAt = accepting ? Clock::time_point::max() : acceptPausedUntil;
        // Entry 0 is the wake descriptor, entry 1 the listening socket, and connections follow
        // from entry 2. While accepting is paused, the socket's place holds -1, which poll
        // ignores, so the positions do not shift.
        fds.assign({{m_wake.get(), POLLIN, 0}, {accepting ? m_socket.get() : -1, POLLIN, 0}});
        for (const Connection& connection : connections) {
            fds.push_back({connection.fd.get(), POLLIN, 0});
            wakeAt = std::min(wakeAt, connection.deadline);
        }
        int timeout = -1;
        if (wakeAt != Clock::time_point::max()) {
            // Rounded up, because 0.4 ms cut down to 0 would make poll return at once, again and
            // again, until the deadline passed.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now);
            timeout = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno != EINTR)
                return;
            continue;
        }
        if (fds[0].revents != 0)
            return; // stop()
        // Connections are served before new ones are accepted: the poll entries match the list by
        // position, and accepting adds to it or removes its front.
        serve(connections, fds.data() + 2);
        if (fds[1].revents != 0 && !acceptWaiting(connections, acceptPausedUntil))
            return; // The listener is gone for the rest of the run.
    }
}

void Listener::serve(std::vector<Connection>& connections, const pollfd* ready)
{
    // One read per connection and round, so a fast sender cannot keep the others waiting.
    const auto now = Clock::now();
    std::vector<bool> finished(connections.size(), false);
    for (std::size_t i = 0; i < connections.size(); ++i) {
        Connection& connection = connections[i];
        // A connection with nothing to read stays Reading, so that only its deadline can end it.
        auto state = MessageReader::State::Reading;
        if (ready[i].revents != 0) {
            char chunk[8192];
            const ssize_t n = ::recv(connection.fd.get(), chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0)
                state = connection.reader.feed({chunk, static_cast<std::size_t>(n)});
            else if (n == 0)
                state = connection.reader.finish();
            else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                state = MessageReader::State::Refused;
        }
        if (state == MessageReader::State::Done) {
            platform::writeAll(connection.fd.get(), "ok\n");
            // The handler runs on this thread after the reply is sent; while it runs, no other
            // connection is served.
            if (m_onMessage)
                m_onMessage(connection.reader.paths());
        }
        // Late ones are closed unanswered.
        finished[i] = state != MessageReader::State::Reading || now >= connection.deadline;
    }
    // Moves the kept connections forward in their order: with the middle one of three finished,
    // the third moves to position 1 and the tail is erased. acceptWaiting relies on that order to
    // find the oldest at the front.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < connections.size(); ++i) {
        if (finished[i])
            continue;
        if (kept != i)
            connections[kept] = std::move(connections[i]);
        ++kept;
    }
    connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(kept), connections.end());
}

bool Listener::acceptWaiting(std::vector<Connection>& connections,
                             Clock::time_point& acceptPausedUntil)
{
    // At most one full set per round, so a flood of callers cannot hold this loop.
    for (std::size_t accepted = 0; accepted < kMaxConnections; ++accepted) {
        platform::UniqueFd fd(
            ::accept4(m_socket.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd.valid()) {
            // These concern a single caller or an interrupted call, so the next caller is tried.
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return true;
            // The caller stays in the queue, so poll would report the socket again at once; the
            // 100 ms pause prevents that while open connections are still served.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                acceptPausedUntil = Clock::now() + 100ms;
                return true;
            }
            return false;
        }
        if (connections.size() >= kMaxConnections)
            connections.erase(connections.begin());
        connections.push_back(
            {std::move(fd), Clock::now() + kExchangeLimit, MessageReader(m_secret)});
    }
    return true;
}

} // namespace vantrel::app::handoff
