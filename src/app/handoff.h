#pragma once

// The single-instance hand-off. The first instance listens on a loopback port and records the
// port, its process id and a per-run secret in a private port file; a later process reads the
// file, sends its bundle paths (or "focus") with the secret, and exits once answered "ok".
//
// Wire format, one line each: "VANTREL-OPEN/1", the secret, one path per line or "focus", ".".

#include "core/result.h"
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

namespace vantrel::app::handoff {

inline constexpr const char* kPortFileName = "vantrel-open.port";
inline constexpr const char* kProtocolLine = "VANTREL-OPEN/1";
inline constexpr std::chrono::milliseconds kConnectTimeout{400};
inline constexpr std::chrono::milliseconds kIoTimeout{2000};
inline constexpr std::size_t kMaxLineBytes = 4096;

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
// Deletes the port file only while its first line still names `port`.
void removePortFileIfOurs(const std::filesystem::path& path, std::uint16_t port);

std::string buildMessage(const std::string& secret, const std::vector<std::string>& paths);

// The paths of one message read from `reader` (none for "focus"), or nothing when it is not a
// whole message of ours: another protocol line, the wrong secret, a line too long, cut short or
// not UTF-8. Paths that are not usable are skipped, at most open_files::kMaxPaths are kept.
std::optional<std::vector<std::string>> readMessage(platform::LineReader& reader,
                                                    std::string_view secret);

// The messenger's side: true when a running instance took the paths.
bool tryHandOff(const std::filesystem::path& portFile, const std::vector<std::string>& paths);

// The first instance's side: accepts one connection at a time on its own thread
// ("vantrelx-open") and calls `onMessage` there with the paths of every accepted message
// (possibly none, for "focus"). Connections without the right secret are closed unanswered.
class Listener
{
public:
    using MessageHandler = std::function<void(std::vector<std::string> paths)>;

    Listener(platform::UniqueFd socket, std::string secret, MessageHandler onMessage);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    Result<void> start();
    // Stops accepting and waits for the thread; safe to call twice.
    void stop();

private:
    void run();
    void serve(int connection);

    platform::UniqueFd m_socket;
    std::string m_secret;
    MessageHandler m_onMessage;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_connection{-1};
};

} // namespace vantrel::app::handoff
