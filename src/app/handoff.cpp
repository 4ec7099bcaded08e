#include "app/handoff.h"

#include "app/open_files.h"
#include "core/text.h"
#include "core/utf8.h"
#include "platform/secrets.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel::app::handoff {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using core::trimAscii;

template <typename T>
std::optional<T> parseUnsigned(std::string_view text)
{
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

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
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid())
        return fail(path.string() + ": " + platform::errnoText(errno));
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0)
        return fail(path.string() + ": " + platform::errnoText(errno));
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
    file.port = *port;
    if (lines.size() > 1)
        file.pid = parseUnsigned<std::uint32_t>(trimAscii(lines[1]));
    if (lines.size() > 2)
        file.secret = std::string(trimAscii(lines[2]));
    return file;
}

std::string formatPortFile(const PortFile& file)
{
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
    const fs::path temp = path.string() + ".tmp-" + std::to_string(::getpid());
    ::unlink(temp.c_str());
    platform::UniqueFd fd(
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid())
        return fail(temp.string() + ": " + platform::errnoText(errno));
    const std::string text = formatPortFile(file);
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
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

void removePortFileIfOurs(const fs::path& path, std::uint16_t port)
{
    if (port == 0)
        return;
    auto text = readPrivateFile(path);
    if (!text)
        return;
    const auto lines = splitLines(*text);
    if (!lines.empty() && trimAscii(lines[0]) == std::to_string(port))
        ::unlink(path.c_str());
}

std::string buildMessage(const std::string& secret, const std::vector<std::string>& paths)
{
    std::string message = std::string(kProtocolLine) + "\n" + secret + "\n";
    if (paths.empty())
        message += "focus\n";
    for (const std::string& path : paths)
        message += path + "\n";
    message += ".\n";
    return message;
}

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
    return n >= 2 && reply[0] == 'o' && reply[1] == 'k';
}

Listener::Listener(platform::UniqueFd socket, std::string secret, MessageHandler onMessage)
    : m_socket(std::move(socket)), m_secret(std::move(secret)), m_onMessage(std::move(onMessage))
{
}

Listener::~Listener()
{
    stop();
}

Result<void> Listener::start()
{
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
        return fail(e.what());
    }
    return {};
}

void Listener::stop()
{
    m_stopping = true;
    // Wakes a blocked accept() or recv(); the thread then sees m_stopping and ends.
    if (m_socket.valid())
        ::shutdown(m_socket.get(), SHUT_RDWR);
    if (const int connection = m_connection.load(); connection >= 0)
        ::shutdown(connection, SHUT_RDWR);
    if (m_thread.joinable())
        m_thread.join();
}

void Listener::run()
{
    pthread_setname_np(pthread_self(), "vantrelx-open");
    while (!m_stopping) {
        platform::UniqueFd connection(::accept4(m_socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection.valid()) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return; // The listener is gone for the rest of the run.
        }
        m_connection = connection.get();
        if (!m_stopping)
            serve(connection.get());
        m_connection = -1;
    }
}

void Listener::serve(int connection)
{
    if (!platform::setReadTimeout(connection, kIoTimeout))
        return;
    platform::setWriteTimeout(connection, kIoTimeout);
    platform::LineReader reader(connection, kMaxLineBytes);
    auto paths = readMessage(reader, m_secret);
    if (!paths)
        return;
    platform::writeAll(connection, "ok\n");
    if (m_onMessage)
        m_onMessage(std::move(*paths));
}

std::optional<std::vector<std::string>> readMessage(platform::LineReader& reader,
                                                    std::string_view secret)
{
    std::string line;
    if (reader.next(line) != platform::LineReader::Status::Line || trimAscii(line) != kProtocolLine)
        return std::nullopt;
    if (reader.next(line) != platform::LineReader::Status::Line ||
        !platform::constantTimeEquals(trimAscii(line), secret))
        return std::nullopt;

    std::vector<std::string> paths;
    for (;;) {
        const auto status = reader.next(line);
        if (status == platform::LineReader::Status::End)
            break;
        if (status != platform::LineReader::Status::Line || !core::isValidUtf8(line))
            return std::nullopt;
        const std::string_view trimmed = trimAscii(line);
        if (trimmed == ".")
            break;
        if (trimmed == "focus")
            continue;
        if (auto path = open_files::normalizeArg(trimmed);
            path && paths.size() < open_files::kMaxPaths)
            paths.push_back(std::move(*path));
    }
    return paths;
}

} // namespace vantrel::app::handoff
