/*
 * Streams registered tracks and cover art to the page over loopback HTTP. The accept loop hands
 * each connection to Shared::serve, which reads one request head after another and lets answer
 * check it, open the file and send it. Shared holds the token, the time limits and the registry;
 * the loop's handler keeps it by shared_ptr, so it does not depend on the MediaServer object
 * staying alive. The mutex guards the registry and is not held while a file's contents go out.
 * Because bind can replace the registry meanwhile, answer checks the opened file once more before
 * sending.
 */
#include "media/media_server.h"

#include "core/log.h"
#include "core/text.h"
#include "media/media_http.h"
#include "media/served_file.h"
#include "net/accept_loop.h"
#include "net/http_io.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sodium.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel::media {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::UniqueFd;

namespace {

constexpr std::size_t kHeadReadSize = 1024;
constexpr std::size_t kHeadCap = 65537;
constexpr auto kReadTimeout = 30s;
constexpr auto kWriteTimeout = 120s;
constexpr std::size_t kChunk = 65536;

// Error replies carry these lines too, so a page from another origin can read their status.
// Accept-Ranges tells a player that it can seek.
constexpr char kCors[] = "Access-Control-Allow-Origin: *\r\n"
                         "Access-Control-Allow-Methods: GET, HEAD, OPTIONS\r\n"
                         "Access-Control-Allow-Headers: Range, Content-Type\r\n"
                         "Access-Control-Allow-Private-Network: true\r\n"
                         "Accept-Ranges: bytes\r\n";

std::string replyHead(int status, std::string_view type, std::uint64_t length, bool keep,
                      std::string_view extra = {})
{
    std::string lines = kCors;
    // The extra text is a header line without its line end, which is added here.
    if (!extra.empty())
        lines += std::string(extra) + "\r\n";
    return net::replyHead(status, type, length, lines, keep);
}

Result<void> sendJsonError(int fd, int status, std::string_view message, bool keep = false)
{
    const std::string body = toJsonText(Json{{"error", message}});
    return writer_remote::write_all(fd, replyHead(status, "application/json", body.size(), keep) +
                                            body);
}

Result<void> sendText(int fd, int status, std::string_view body, bool keep,
                      std::string_view extra = {})
{
    return writer_remote::write_all(fd, replyHead(status, "text/plain", body.size(), keep, extra) +
                                            std::string(body));
}

// The first Range line's value; nothing without one.
std::optional<std::string> rangeHeader(const net::Request& request)
{
    for (const std::string& line : request.lines) {
        // Header names are matched in any letter case. On a line shorter than six characters the
        // first substr just yields less, and the second is reached only after a match, so neither
        // can throw.
        if (core::lowerAscii(std::string_view(line).substr(0, 6)) == "range:")
            return std::string(core::trimAscii(std::string_view(line).substr(6)));
    }
    return std::nullopt;
}

bool insideAny(const fs::path& path, const std::vector<fs::path>& roots)
{
    // With no roots this is false, so nothing counts as inside before the first bind.
    return std::any_of(roots.begin(), roots.end(),
                       [&](const fs::path& root) { return isInside(path, root); });
}

// The shortest of the roots that hold `path`: links are followed below it, so the widest
// folder that may be served from lets through every link that stays inside a root.
std::optional<fs::path> outermostRoot(const fs::path& path, const std::vector<fs::path>& roots)
{
    std::optional<fs::path> found;
    for (const fs::path& root : roots) {
        // A root replaces the one found so far when it contains it: for /music/jazz/a.mp3 with the
        // roots /music/jazz and /music, the result is /music in either order.
        if (isInside(path, root) && (!found || isInside(*found, root)))
            found = root;
    }
    return found;
}

} // namespace

struct MediaServer::Shared
{
    // Set before the accept loop starts and not changed afterwards, so connections read it without
    // the mutex.
    std::string token;
    // Atomic because the test setters may change the limits while connections are reading them.
    std::atomic<std::chrono::milliseconds> headDeadline{MediaServer::kHeadDeadline};
    std::atomic<std::chrono::milliseconds> keepAliveIdle{MediaServer::kKeepAliveIdle};
    // Guards the registry below; mutable so that it can be locked through a const object.
    mutable std::mutex mutex;
    MediaRegistry registry;

    void serve(int fd, net::Admission& admission);
    // What a request ends in: written, or a failure that still gets a 500 when nothing of the
    // reply has gone out yet.
    struct Failure
    {
        std::string message;
        bool replyStarted = false;
    };
    // `keep`: the connection stays open after this reply; cleared when the reply cannot
    // leave it in step (a body cut short).
    std::optional<Failure> answer(int fd, const net::Request& request, bool& keep);
};

void MediaServer::Shared::serve(int fd, net::Admission& admission)
{
    if (auto configured = net::configureConnection(fd, kReadTimeout, kWriteTimeout); !configured) {
        logLine("[media] request failed: " + configured.error());
        return;
    }
    // A connection keeps its place once its request line shows the token; until then it is the
    // first to make room for others. A client that asks to keep the connection gets up to
    // kKeepAliveRequests answers on it; between them it may stay quiet for keepAliveIdle.
    // The end of each reply goes out at once, not held back until the peer acknowledges what
    // went before (which, on a kept connection, waits on its delayed acknowledgement).
    const int noDelay = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    // Bytes read past the end of one head. They belong to the next request and go back into the
    // next readHead; dropping them would lose the start of that request.
    std::string carried;
    for (int served = 0; served < kKeepAliveRequests; ++served) {
        // Carried bytes mean the next request has already begun, so waiting for more to arrive
        // could stall until the idle limit. The first request is not waited for here either: the
        // head deadline covers it.
        if (served > 0 && carried.empty() && !net::awaitNextRequest(fd, keepAliveIdle.load()))
            break;
        auto head = net::readHead(fd, {kHeadReadSize, kHeadCap, headDeadline.load()},
                                  [&](std::string_view line) {
                                      if (net::showsToken(line, token))
                                          admission.admit();
                                  },
                                  std::move(carried));
        // After a failed head it is unknown where the next request would start, so the connection
        // ends with this reply.
        if (!head) {
            (void)sendJsonError(fd, 500, head.error());
            logLine("[media] request failed: " + head.error());
            break;
        }
        carried = std::move(head->rest);
        const net::Request request = net::parseRequest(head->head);
        // The last request allowed on a connection gets keep = false (served is 999 with a limit
        // of 1000), so its reply already announces the close.
        bool keep = served + 1 < kKeepAliveRequests && net::wantsKeepAlive(request);
        if (auto failure = answer(fd, request, keep)) {
            // Once part of a reply has gone out, another one would only garble it.
            if (!failure->replyStarted)
                (void)sendJsonError(fd, 500, failure->message);
            logLine("[media] request failed: " + failure->message);
            break;
        }
        if (!keep)
            break;
    }
    net::finishReply(fd);
}

std::optional<MediaServer::Shared::Failure> MediaServer::Shared::answer(int fd,
                                                                        const net::Request& req,
                                                                        bool& keep)
{
    // A failed write may have sent some bytes before it failed, so it counts as a started reply
    // and serve adds no 500 after it.
    auto written = [](Result<void> result) -> std::optional<Failure> {
        if (result)
            return std::nullopt;
        return Failure{result.error(), true};
    };
    // A CORS preflight asks only for the headers, so it is answered before path and token are
    // looked at.
    if (req.method == "OPTIONS")
        return written(writer_remote::write_all(
            fd, std::string("HTTP/1.1 204 No Content\r\nConnection: ") +
                    (keep ? "keep-alive" : "close") + "\r\n" + kCors + "\r\n"));
    if (req.method != "GET" && req.method != "HEAD")
        return written(sendText(fd, 405, "method not allowed", keep));
    // The path is /<token>/<kind>/<id>. The count must be checked before the three segments are
    // indexed.
    if (req.segments.size() != 3)
        return written(sendJsonError(fd, 404, "not found", keep));
    // Compared before kind and id, so without the token the answer is the same whether or not an
    // id exists.
    if (!net::tokenEquals(req.segments[0], token))
        return written(sendJsonError(fd, 403, "forbidden", keep));
    const std::string& kind = req.segments[1];
    const std::string& id = req.segments[2];
    if (!isTrackId(id))
        return written(sendJsonError(fd, 400, "bad id", keep));

    // Where the file is opened from: its library folder, or the art folder.
    fs::path folder;
    fs::path rel;
    // Stays null for art until its first bytes have been read below; it must be set before a reply
    // head is built from it.
    const char* type = nullptr;
    {
        // Folder, relative path and type are copied out under the lock, so the file can be opened
        // after it is released.
        std::lock_guard lock(mutex);
        const auto track = registry.tracks.find(id);
        if (kind == "art") {
            if (track == registry.tracks.end())
                return written(sendJsonError(fd, 404, "unknown id", keep));
            if (!registry.mediaDir)
                return written(sendJsonError(fd, 404, "no art", keep));
            // Art is stored under the bare track id, without an extension, which is why its type
            // has to come from its contents.
            folder = *registry.mediaDir / "art";
            rel = id;
        } else if (kind == "file") {
            if (track == registry.tracks.end())
                return written(sendJsonError(fd, 404, "unknown id", keep));
            const auto root = outermostRoot(track->second, registry.roots);
            if (!root)
                return written(sendJsonError(fd, 403, "outside roots", keep));
            folder = *root;
            // With the root /music, the track /music/jazz/a.mp3 becomes jazz/a.mp3.
            rel = track->second.lexically_relative(*root);
            type = mediaTypeOf(track->second);
        } else {
            return written(sendJsonError(fd, 404, "not found", keep));
        }
    }
    // Library roots are stored canonical and so are opened strictly from "/" down. The media
    // folder is used as it was named and may sit behind a link, so it is opened the ordinary way.
    auto opened = openServedFile(folder, kind == "file", rel);
    // Nothing has been written yet, so serve still turns this failure into a 500.
    if (!opened)
        return Failure{opened.error()};
    if (const Refusal* refusal = std::get_if<Refusal>(&*opened)) {
        if (*refusal == Refusal::Outside)
            return written(sendJsonError(fd, 403, "outside roots", keep));
        return written(sendJsonError(fd, 404, kind == "art" ? "no art" : "missing", keep));
    }
    ServedFile& file = std::get<ServedFile>(*opened);
    if (kind == "art") {
        std::string opening(16, '\0');
        // Reads at offset 0 without moving the file position. An error or an empty file leaves no
        // bytes, and sniffArtType then falls back to image/jpeg.
        const ssize_t n = ::pread(file.fd.get(), opening.data(), opening.size(), 0);
        opening.resize(n > 0 ? std::size_t(n) : 0);
        type = sniffArtType(opening);
    }
    {
        // The registry may have been swapped since the lookup: check where the opened file
        // is against the registry as it is now.
        std::lock_guard lock(mutex);
        // Starts as false, so art is refused if no media folder is set by now.
        bool inside = false;
        if (kind == "art" && registry.mediaDir) {
            // The art folder as named, or as it resolves when the data folder sits behind a
            // link.
            const fs::path art = *registry.mediaDir / "art";
            const auto resolved = canonicalOf(art);
            inside = isInside(file.path, art) || (resolved && isInside(file.path, *resolved));
        } else if (kind == "file")
            inside = insideAny(file.path, registry.roots);
        if (!inside)
            return written(sendJsonError(fd, 403, "outside roots", keep));
    }

    const std::uint64_t size = file.size;
    std::uint64_t first = 0;
    std::uint64_t length = size;
    std::string head;
    // An empty file has no range that could be satisfied, so it gets a 200 with length 0 even when
    // the client sent a Range line.
    const auto range = rangeHeader(req);
    // Announces the whole size and sends no body; a Range line is ignored here.
    if (req.method == "HEAD") {
        return written(writer_remote::write_all(fd, replyHead(200, type, size, keep)));
    } else if (size > 0 && range) {
        const auto parsed = parseRange(*range, size);
        // A malformed range and one past the end get the same 416, which names the real size so
        // that the client can ask again.
        if (!parsed)
            return written(sendText(fd, 416, "range not satisfiable", keep,
                                    "Content-Range: bytes */" + std::to_string(size)));
        first = parsed->first;
        // Both ends are inclusive: bytes 0 to 499 make a length of 500.
        length = parsed->last - parsed->first + 1;
        head = replyHead(206, type, length, keep,
                         "Content-Range: bytes " + std::to_string(parsed->first) + "-" +
                             std::to_string(parsed->last) + "/" + std::to_string(size));
    } else {
        head = replyHead(200, type, size, keep);
    }
    // From this write on the client may have part of a reply, so later failures are marked as
    // started.
    if (auto sent = writer_remote::write_all(fd, head); !sent)
        return Failure{sent.error(), true};
    // The kernel copies file to socket; still in steps of at most 64 KiB.
    off_t offset = off_t(first);
    // sendfile advances offset itself and may send less than asked, so length is reduced by what
    // really went out. A body of 150000 bytes takes at least three steps: 65536, 65536 and 18928.
    while (length > 0) {
        const ssize_t n =
            ::sendfile(fd, file.fd.get(), &offset, std::min<std::uint64_t>(length, kChunk));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // On a blocking socket an expired send timeout shows up as EAGAIN, so this ends the
            // reply and does not retry.
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return Failure{"write timed out", true};
            return Failure{platform::errnoText(errno), true};
        }
        if (n == 0) {
            keep = false; // the file shrank: the body ends early, and so does the connection
            break;
        }
        length -= std::uint64_t(n);
    }
    return std::nullopt;
}

// Reads the roots first, because each track is tested against those that resolved. Entries that do
// not fit are skipped and do not fail the whole catalog. The media folder is left unset, since a
// catalog does not name one.
MediaRegistry registryFromCatalog(const Json& catalog)
{
    MediaRegistry built;
    if (const auto roots = catalog.find("roots"); roots != catalog.end() && roots->is_array()) {
        for (const Json& root : *roots) {
            if (!root.is_string())
                continue;
            // A root that does not resolve is left out, and its tracks go with it unless another
            // root holds them.
            if (auto canonical = canonicalOf(root.get<std::string>()))
                built.roots.push_back(std::move(*canonical));
        }
    }
    if (const auto tracks = catalog.find("tracks");
        tracks != catalog.end() && tracks->is_array()) {
        for (const Json& track : *tracks) {
            if (!track.is_object())
                continue;
            const auto id = track.find("id");
            const auto path = track.find("path");
            if (id == track.end() || !id->is_string() || path == track.end() || !path->is_string())
                continue;
            const std::string idText = id->get<std::string>();
            const std::string pathText = path->get<std::string>();
            if (!isTrackId(idText) || pathText.empty())
                continue;
            // The resolved path is both tested and stored: a link inside a root that leads outside
            // all roots is dropped, and answer can later take the path relative to its root.
            const auto canonical = canonicalOf(pathText);
            if (!canonical || !insideAny(*canonical, built.roots))
                continue;
            // When an id occurs twice, the later entry wins and the id counts once.
            built.tracks[idText] = *canonical;
        }
    }
    return built;
}

std::string makeMediaToken()
{
    // sodium_init returns 1 when the library is already set up, so only a negative value is a
    // failure. The process then ends, as no token could be made without random bytes.
    if (sodium_init() < 0)
        std::abort();
    std::string input;
    auto append = [&input](auto value, std::size_t bytes) {
        // Writes the value lowest byte first and pads with zeros beyond its own size. The size
        // test also keeps the shift below the width of the type, past which it would be undefined.
        for (std::size_t i = 0; i < bytes; ++i)
            input.push_back(
                char(static_cast<unsigned char>(i < sizeof value ? value >> (8 * i) : 0)));
    };
    append(std::uint32_t(::getpid()), 4);
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 adds nothing here; the hash then covers 36 bytes instead of 52.
    if (since.count() >= 0) {
        const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
        append(std::uint64_t(nanos), 16);
    }
    // These 256 random bits are what makes the token hard to guess; process id and time can be
    // estimated.
    for (int i = 0; i < 4; ++i) {
        std::uint64_t random = 0;
        randombytes_buf(&random, sizeof random);
        append(random, 8);
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(input.data()), input.size());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    // Half of the 32 digest bytes are used, two digits each with the high half first: 0xA7 becomes
    // "a7".
    for (int i = 0; i < 16; ++i) {
        token.push_back(kHex[digest[i] >> 4]);
        token.push_back(kHex[digest[i] & 15]);
    }
    return token;
}

Result<std::shared_ptr<MediaServer>> MediaServer::start()
{
    auto listener = net::listenTcp4("127.0.0.1");
    if (!listener)
        return fail("failed to start media HTTP server: " + listener.error());
    // The constructor is private, so std::make_shared could not call it.
    std::shared_ptr<MediaServer> server(new MediaServer());
    server->m_shared = std::make_shared<Shared>();
    // The token must be in place before the loop starts, since a connection may be served at once.
    server->m_shared->token = makeMediaToken();
    // The handler holds Shared and not the server: the server owns the loop, and a reference back
    // would keep both alive forever.
    auto loop = net::AcceptLoop::start(
        std::move(*listener), {kMaxConnections, kMaxPerPeer}, "[media]",
        [shared = server->m_shared](int socket, const sockaddr_in&, net::Admission& admission) {
            shared->serve(socket, admission);
        });
    if (!loop)
        return fail("failed to start media HTTP server: " + loop.error());
    server->m_loop = std::move(*loop);
    server->m_port = server->m_loop->port();
    return server;
}

MediaServer::~MediaServer()
{
    stop();
}

const std::string& MediaServer::token() const
{
    return m_shared->token;
}

std::string MediaServer::url() const
{
    // The page appends /file/<id> or /art/<id> to this, which gives the three segments that answer
    // expects.
    return "http://127.0.0.1:" + std::to_string(m_port) + "/" + m_shared->token;
}

void MediaServer::setHeadDeadlineForTest(std::chrono::milliseconds deadline)
{
    m_shared->headDeadline.store(deadline);
}

void MediaServer::setKeepAliveIdleForTest(std::chrono::milliseconds idle)
{
    // Read anew before each wait between requests, so a wait already under way keeps its old
    // limit.
    m_shared->keepAliveIdle.store(idle);
}

void MediaServer::setMediaDir(fs::path dir)
{
    std::lock_guard lock(m_shared->mutex);
    // bind leaves this field alone, so the folder and the catalog may be set in either order.
    m_shared->registry.mediaDir = std::move(dir);
}

Json MediaServer::bind(const Json& catalog)
{
    // The key is tested before it is used, because a const Json must not be indexed with a key it
    // lacks.
    if (!catalog.is_object() || !catalog.contains("ok") || !catalog["ok"].is_boolean() ||
        !catalog["ok"].get<bool>())
        return catalog;
    // Resolving every path can take long for a large library, so it is done before the lock is
    // taken and requests go on meanwhile.
    MediaRegistry built = registryFromCatalog(catalog);
    // Counted now because the map is moved from below.
    const std::size_t count = built.tracks.size();
    {
        // Roots and tracks change under one lock, so no request sees the new tracks with the old
        // roots.
        std::lock_guard lock(m_shared->mutex);
        m_shared->registry.roots = std::move(built.roots);
        m_shared->registry.tracks = std::move(built.tracks);
    }
    return Json{{"ok", true}, {"count", count}};
}

MediaRegistry MediaServer::registry() const
{
    std::lock_guard lock(m_shared->mutex);
    // The copy is made before the lock is released, so its roots and tracks come from the same
    // bind.
    return m_shared->registry;
}

void MediaServer::stop()
{
    // There is no loop when start failed after creating the object, whose destructor still comes
    // here. The exit hook and the destructor may both call stop, so the loop's own stop has to
    // bear a second call.
    if (m_loop)
        m_loop->stop();
}

} // namespace vantrel::media
