#pragma once

// The media server: a small HTTP/1.1 server on the loopback that streams the music files the
// media index registered, and their cover art, to the page's media elements, with byte ranges
// so a player can seek. Every URL starts with a per-run token. What it serves is the registry:
// library folders (roots), track ids mapped to files inside them, and the media folder whose
// art/ holds cover art named by track id. `bind` rebuilds the registry from the index's
// catalog.

#include "core/json.h"
#include "core/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::net {
class AcceptLoop;
}

namespace vantrel::media {

struct MediaRegistry
{
    std::vector<std::filesystem::path> roots;            // canonical
    std::optional<std::filesystem::path> mediaDir;       // <application data>/media
    std::map<std::string, std::filesystem::path> tracks; // track id -> canonical file
};

// The registry a catalog describes ({roots: [text], tracks: [{id, path}]}): roots that resolve,
// tracks with a valid id whose file resolves inside one of them.
MediaRegistry registryFromCatalog(const Json& catalog);

// A per-run token: the first 32 lowercase hex digits of SHA-256 over the process id, the
// wall-clock time in nanoseconds and four random 64-bit values.
std::string makeMediaToken();

class MediaServer
{
public:
    // Connections held at once, and of them from one peer address. A connection whose request
    // line has not shown the token is the first to make room for another (net/accept_loop.h).
    static constexpr int kMaxConnections = 64;
    static constexpr int kMaxPerPeer = 32;
    // The whole request head must arrive within this, however slowly its bytes come.
    static constexpr std::chrono::milliseconds kHeadDeadline{30000};
    // A connection whose client asks to keep it: this many requests at most, and this long
    // quiet between two of them before it is closed.
    static constexpr int kKeepAliveRequests = 1000;
    static constexpr std::chrono::milliseconds kKeepAliveIdle{15000};

    // Listens on 127.0.0.1 with a port chosen by the system, with an empty registry.
    static Result<std::shared_ptr<MediaServer>> start();
    ~MediaServer();
    MediaServer(const MediaServer&) = delete;
    MediaServer& operator=(const MediaServer&) = delete;

    std::uint16_t port() const { return m_port; }
    const std::string& token() const;
    // http://127.0.0.1:<port>/<token>
    std::string url() const;

    void setMediaDir(std::filesystem::path dir);
    // Replaces roots and tracks with the catalog's when its `ok` is true: {ok: true, count};
    // otherwise the catalog comes back unchanged and the registry stays as it was.
    Json bind(const Json& catalog);
    // A copy of the registry as it is now.
    MediaRegistry registry() const;

    // Ends the accept loop; requests being served finish on their own.
    void stop();

    // For tests: a shorter head deadline, for requests that start after the call.
    void setHeadDeadlineForTest(std::chrono::milliseconds deadline);
    void setKeepAliveIdleForTest(std::chrono::milliseconds idle);

    struct Shared;

private:
    MediaServer() = default;

    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<net::AcceptLoop> m_loop;
    std::uint16_t m_port = 0;
};

} // namespace vantrel::media
