#pragma once

// The single-instance hand-off. The first instance listens on a loopback port and records the
// port, its process id and a per-run secret in a private port file; a later process reads the
// file, sends its bundle paths (or "focus") with the secret, and exits once answered "ok".
//
// Wire format, one line each: "VANTREL-OPEN/1", the secret, one path per line or "focus", ".".
//
// Which process is the first instance is decided by a lock file beside the port file, held for
// the first instance's whole life; a later process that cannot hand off while the lock is held
// waits for the holder a bounded time and then gives up rather than start a second instance.

#include "core/result.h"
#include "platform/file_lock.h"
#include "platform/socket.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct pollfd;

namespace vantrel::app::handoff {

inline constexpr const char* kPortFileName = "vantrel-open.port";
inline constexpr const char* kLockFileName = "vantrel-open.lock";
inline constexpr const char* kProtocolLine = "VANTREL-OPEN/1";
inline constexpr std::chrono::milliseconds kConnectTimeout{400};
inline constexpr std::chrono::milliseconds kIoTimeout{2000};
// The listener's limit for a whole exchange, from accepting the connection to the reply.
inline constexpr std::chrono::milliseconds kExchangeLimit{2000};
inline constexpr std::size_t kMaxLineBytes = 4096;
// How long a later process waits for a first instance that holds the lock but does not answer.
inline constexpr std::chrono::milliseconds kClaimPatience{10000};

struct PortFile
{
    std::uint16_t port = 0;
    std::optional<std::uint32_t> pid;
    std::string secret;
};

// Parses the file's text; nothing when the port is missing, not a 16-bit number, or 0.
std::optional<PortFile> parsePortFile(std::string_view text);
std::string formatPortFile(const PortFile& file);

// Reads the port file, refusing anything but a regular file of this user that others cannot
// write (no links followed).
Result<PortFile> readPortFile(const std::filesystem::path& path);
// Writes the port file whole with mode 0600, replacing any earlier one atomically.
Result<void> writePortFile(const std::filesystem::path& path, const PortFile& file);
// Deletes the port file only while `lock` is held and the file's first line still names `port`.
void removePortFileIfOurs(const std::filesystem::path& path, std::uint16_t port,
                          const std::optional<platform::FileLock>& lock);

std::string buildMessage(const std::string& secret, const std::vector<std::string>& paths);

// The messenger's side: true when a running instance took the paths.
bool tryHandOff(const std::filesystem::path& portFile, const std::vector<std::string>& paths);

// What start-up makes of this process.
struct Claim
{
    enum class Role { Messenger, FirstInstance, Refused };
    Role role = Role::FirstInstance;
    // Held by the first instance for its whole run; empty when the lock file was unusable.
    std::optional<platform::FileLock> lock;
};

// Decides this process's role with the lock file beside `portFile`: the process that takes the
// lock is the first instance; any other hands `paths` to the holder, retrying while the holder
// does not answer, and after `patience` gives up (Refused, with a line on standard error).
// Without a usable lock file one hand-off attempt decides.
Claim claimInstance(const std::filesystem::path& portFile, const std::vector<std::string>& paths,
                    std::chrono::milliseconds patience = kClaimPatience);

// Reads one hand-off message as its bytes arrive: the protocol line, the secret, then one path
// or "focus" per line, up to "." or the end of the stream. Lines are limited to kMaxLineBytes
// (line end included); a path line must be UTF-8. Bytes after the message are ignored.
class MessageReader
{
public:
    enum class State { Reading, Done, Refused };

    explicit MessageReader(std::string secret) : m_secret(std::move(secret)) {}

    State feed(std::string_view bytes);
    // The end of the stream: a last line without its line end still counts.
    State finish();
    State state() const { return m_state; }
    // The normalised paths kept (at most open_files::kMaxPaths), once Done.
    const std::vector<std::string>& paths() const { return m_paths; }

private:
    State takeLine(std::string_view line);

    std::string m_secret;
    std::string m_pending;
    int m_linesTaken = 0;
    std::vector<std::string> m_paths;
    State m_state = State::Reading;
};

// A whole message at once: the paths when it is accepted, nothing when it is refused.
std::optional<std::vector<std::string>> readMessage(std::string_view bytes,
                                                    const std::string& secret);

// The first instance's side: serves every connection at once on its own thread
// ("vantrelx-open"), each within kExchangeLimit from its accept, and calls `onMessage` there with
// the paths of every accepted message (possibly none, for "focus"). Connections without the
// right secret, or too slow, are closed unanswered. At most kMaxConnections are open at once;
// a new one pushes out the oldest.
class Listener
{
public:
    using MessageHandler = std::function<void(std::vector<std::string> paths)>;
    static constexpr std::size_t kMaxConnections = 64;

    Listener(platform::UniqueFd socket, std::string secret, MessageHandler onMessage);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    Result<void> start();
    // Stops serving and waits for the thread; safe to call twice.
    void stop();

private:
    using Clock = std::chrono::steady_clock;
    struct Connection;

    void run();
    // Reads what has arrived (`ready` holds one poll entry per connection), answers complete
    // messages, and drops answered, refused and late connections.
    void serve(std::vector<Connection>& connections, const pollfd* ready);
    // Accepts waiting callers, pushing out the oldest beyond kMaxConnections; false when the
    // listening socket is gone for good.
    bool acceptWaiting(std::vector<Connection>& connections, Clock::time_point& acceptPausedUntil);

    platform::UniqueFd m_socket;
    platform::UniqueFd m_wake;
    std::string m_secret;
    MessageHandler m_onMessage;
    std::thread m_thread;
};

} // namespace vantrel::app::handoff
