// The media server over real sockets on 127.0.0.1: the order of its checks, media types,
// art sniffing, byte ranges, head limits, containment after the lookup and while folders are
// swapped for links, callers without the token, and the registry a catalog binds.

#include "files/beneath.h"
#include "loopback_client.h"
#include "media/media_http.h"
#include "media/media_server.h"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace {
using namespace std::chrono_literals;
using namespace vantrel;
using media::MediaServer;
using test::HttpReply;
using test::roundTrip;
namespace fs = std::filesystem;

constexpr char kCors[] = "Access-Control-Allow-Origin: *\r\n"
                         "Access-Control-Allow-Methods: GET, HEAD, OPTIONS\r\n"
                         "Access-Control-Allow-Headers: Range, Content-Type\r\n"
                         "Access-Control-Allow-Private-Network: true\r\n"
                         "Accept-Ranges: bytes\r\n";

void writeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// 1,000 bytes whose every position is recognisable.
std::string patterned(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = char('a' + (i * 7 + i / 26) % 26);
    return bytes;
}

// A library folder "Music", a neighbour "Music2" outside it, and the media folder's art.
struct Library
{
    fs::path base;
    fs::path music;
    fs::path outside;
    fs::path mediaDir;
    std::string song = patterned(1000);

    Library()
    {
        base = fs::canonical(fs::temp_directory_path()) /
               ("vantrel-media-" + std::to_string(::getpid()) + "-" +
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        music = base / "Music";
        outside = base / "Music2";
        mediaDir = base / "appdata" / "media";
        fs::create_directories(music / "Album");
        fs::create_directories(outside);
        fs::create_directories(mediaDir / "art");
        writeFile(music / "Album" / "song.mp3", song);
        writeFile(music / "LOUD.MP3", "id3");
        writeFile(music / "empty.wav", "");
        writeFile(music / "half.mp3.part", "part");
        writeFile(music / "noext", "raw");
        writeFile(outside / "far.mp3", "far away");
        writeFile(mediaDir / "art" / "track-song", "\x89PNG\r\n\x1A\n-----");
        writeFile(mediaDir / "art" / "track-loud", "something else");
        writeFile(mediaDir / "art" / "track-webp", "RIFF....WEBPVP8 ");
        writeFile(mediaDir / "art" / "track-gif8", "GIF89a......");
    }
    ~Library() { fs::remove_all(base); }

    Json catalog() const
    {
        auto track = [](const char* id, const fs::path& path) {
            return Json{{"id", id}, {"path", path.string()}};
        };
        return Json{
            {"ok", true},
            {"roots", {music.string(), (base / "gone").string(), 7}},
            {"tracks",
             {track("track-song", music / "Album" / ".." / "Album" / "song.mp3"),
              track("track-loud", music / "LOUD.MP3"), track("track-empty", music / "empty.wav"),
              track("track-part", music / "half.mp3.part"), track("track-noext", music / "noext"),
              track("track-webp", music / "noext"), track("track-gif8", music / "noext"),
              track("track-far", outside / "far.mp3"), track("short", music / "LOUD.MP3"),
              track("track-missing", music / "not-there.mp3"), Json{{"id", "track-nopath"}},
              Json{{"id", "track-blank"}, {"path", ""}}}}};
    }
};

struct Served
{
    Library library;
    std::shared_ptr<MediaServer> server;

    Served()
    {
        auto started = MediaServer::start();
        EXPECT_TRUE(started.ok());
        server = *started;
        server->setMediaDir(library.mediaDir);
        const Json bound = server->bind(library.catalog());
        EXPECT_EQ(bound, (Json{{"ok", true}, {"count", 7}}));
    }
    std::string url(const std::string& rest) const { return "/" + server->token() + rest; }
};

std::string request(const std::string& method, const std::string& target,
                    const std::string& headers = "")
{
    return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

TEST(MediaServer, AnswersEachRequestByTheFirstCheckItFails)
{
    Served s;
    const std::string& song = s.library.song;
    const std::string json = "application/json";
    struct Case
    {
        std::string request;
        std::string status;
        std::string type;
        std::string body;
        std::string contentRange = "";
    };
    const Case cases[] = {
        {request("OPTIONS", "/anything"), "204 No Content", "", ""},
        {request("POST", s.url("/file/track-song")), "405 Method Not Allowed", "text/plain",
         "method not allowed"},
        {request("GET", s.url("/file")), "404 Not Found", json, R"({"error":"not found"})"},
        {request("GET", s.url("/file/track-song/x")), "404 Not Found", json,
         R"({"error":"not found"})"},
        {request("GET", "/0123456789abcdef0123456789abcdef/file/unknown-id"), "403 Forbidden",
         json, R"({"error":"forbidden"})"},
        {request("GET", s.url("/file/abcdefg")), "400 Bad Request", json, R"({"error":"bad id"})"},
        {request("GET", s.url("/file/" + std::string(65, 'a'))), "400 Bad Request", json,
         R"({"error":"bad id"})"},
        {request("GET", s.url("/file/track.song")), "400 Bad Request", json,
         R"({"error":"bad id"})"},
        {request("GET", s.url("/file/track%20so")), "400 Bad Request", json,
         R"({"error":"bad id"})"},
        {request("GET", s.url("/cover/track-song")), "404 Not Found", json,
         R"({"error":"not found"})"},
        {request("GET", s.url("/file/track-none")), "404 Not Found", json,
         R"({"error":"unknown id"})"},
        {request("GET", s.url("/file/track-far")), "404 Not Found", json,
         R"({"error":"unknown id"})"},
        {request("GET", s.url("/art/track-none")), "404 Not Found", json,
         R"({"error":"unknown id"})"},
        {request("GET", s.url("/art/track-empty")), "404 Not Found", json,
         R"({"error":"no art"})"},
        {request("GET", s.url("/file/track-song")), "200 OK", "audio/mpeg", song},
        {request("GET", s.url("/file/track-song/")), "200 OK", "audio/mpeg", song},
        {request("GET", "//" + s.server->token() + "//file//track-song?t=1"), "200 OK",
         "audio/mpeg", song},
        {request("GET", s.url("/file/track-loud")), "200 OK", "audio/mpeg", "id3"},
        {request("GET", s.url("/file/track-part")), "200 OK", "application/octet-stream", "part"},
        {request("GET", s.url("/file/track-noext")), "200 OK", "application/octet-stream", "raw"},
        {request("GET", s.url("/art/track-song")), "200 OK", "image/png",
         "\x89PNG\r\n\x1A\n-----"},
        {request("GET", s.url("/art/track-loud")), "200 OK", "image/jpeg", "something else"},
        {request("GET", s.url("/art/track-webp")), "200 OK", "image/webp", "RIFF....WEBPVP8 "},
        {request("GET", s.url("/art/track-gif8")), "200 OK", "image/gif", "GIF89a......"},
        // Ranges on the 1,000-byte file.
        {request("GET", s.url("/file/track-song"), "Range: bytes=0-\r\n"), "206 Partial Content",
         "audio/mpeg", song, "bytes 0-999/1000"},
        {request("GET", s.url("/file/track-song"), "range:  bytes=-100 \r\n"),
         "206 Partial Content", "audio/mpeg", song.substr(900), "bytes 900-999/1000"},
        {request("GET", s.url("/file/track-song"), "Range: bytes=500-9999\r\n"),
         "206 Partial Content", "audio/mpeg", song.substr(500), "bytes 500-999/1000"},
        {request("GET", s.url("/file/track-song"), "Range: bytes=+5-+9\r\n"),
         "206 Partial Content", "audio/mpeg", song.substr(5, 5), "bytes 5-9/1000"},
        {request("GET", s.url("/file/track-song"), "Range: bytes=-5000\r\n"),
         "206 Partial Content", "audio/mpeg", song, "bytes 0-999/1000"},
        {request("GET", s.url("/file/track-song"), "Range: bytes=999-999\r\n"),
         "206 Partial Content", "audio/mpeg", song.substr(999), "bytes 999-999/1000"},
        // An empty file has no range to give.
        {request("GET", s.url("/file/track-empty"), "Range: bytes=0-\r\n"), "200 OK", "audio/wav",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        const HttpReply reply = roundTrip(s.server->port(), c.request);
        EXPECT_EQ(reply.statusLine, "HTTP/1.1 " + c.status);
        EXPECT_NE(reply.head.find(kCors), std::string::npos) << reply.head;
        EXPECT_EQ(reply.header("Connection"), "close");
        EXPECT_EQ(reply.header("Content-Type").value_or(""), c.type);
        EXPECT_EQ(reply.body, c.body);
        if (!c.type.empty()) {
            EXPECT_EQ(reply.header("Content-Length"), std::to_string(c.body.size()));
        }
        EXPECT_EQ(reply.header("Content-Range").value_or(""), c.contentRange);
    }
}

TEST(MediaServer, RefusesRangesItCannotSatisfy)
{
    Served s;
    for (const char* range : {"bytes=1000-", "bytes=5-2", "bytes=0-1,5-6", "bytes=-0",
                              "Bytes=0-10", "bytes=", "bytes=-", "bytes=a-5", "bytes=5",
                              "bytes=0-99999999999999999999", "bytes=++1-2", "bytes= 0-1"}) {
        SCOPED_TRACE(range);
        const HttpReply reply =
            roundTrip(s.server->port(), request("GET", s.url("/file/track-song"),
                                                "Range: " + std::string(range) + "\r\n"));
        EXPECT_EQ(reply.statusLine, "HTTP/1.1 416 Range Not Satisfiable");
        EXPECT_EQ(reply.header("Content-Range"), "bytes */1000");
        EXPECT_EQ(reply.header("Content-Type"), "text/plain");
        EXPECT_EQ(reply.body, "range not satisfiable");
    }
    // HEAD ignores the range: the full size, no body.
    const HttpReply head = roundTrip(
        s.server->port(), request("HEAD", s.url("/file/track-song"), "Range: bytes=1000-\r\n"));
    EXPECT_EQ(head.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(head.header("Content-Length"), "1000");
    EXPECT_EQ(head.raw.substr(head.raw.size() - 4), "\r\n\r\n");
    EXPECT_EQ(head.body, "");
}

TEST(MediaServer, ReadsHeadsInPiecesAndAnswersOversizedOnesWith500)
{
    Served s;
    const std::string whole = request("GET", s.url("/file/track-loud"));
    std::vector<std::string> pieces;
    for (std::size_t i = 0; i < whole.size(); i += 3)
        pieces.push_back(whole.substr(i, 3));
    EXPECT_EQ(roundTrip(s.server->port(), pieces, 2ms).body, "id3");

    testing::internal::CaptureStderr();
    const HttpReply tooLarge =
        roundTrip(s.server->port(), "GET /" + s.server->token() + std::string(65537, 'x'));
    std::this_thread::sleep_for(100ms);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(tooLarge.statusLine, "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(tooLarge.body, R"({"error":"headers too large"})");
    EXPECT_NE(log.find("[media] request failed: headers too large"), std::string::npos) << log;
    // Neither the request nor the token reaches the log.
    EXPECT_EQ(log.find(s.server->token()), std::string::npos);

    // 65,536 bytes with the blank line among them are still a head.
    const std::string target = s.url("/file/track-loud");
    const std::string padded = "GET " + target + " HTTP/1.1\r\nX-Pad: " +
                               std::string(65536 - 4 - 11 - 7 - 4 - target.size(), 'p') +
                               "\r\n\r\n";
    ASSERT_EQ(padded.size(), 65536u);
    EXPECT_EQ(roundTrip(s.server->port(), padded).body, "id3");
}

TEST(MediaServer, ChecksTheFileAgainWhereItResolvesNow)
{
    Served s;
    const fs::path song = s.library.music / "Album" / "song.mp3";
    // Swapped for a link that leads out of the library after the bind.
    fs::remove(song);
    fs::create_symlink(s.library.outside / "far.mp3", song);
    HttpReply reply = roundTrip(s.server->port(), request("GET", s.url("/file/track-song")));
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(reply.body, R"({"error":"outside roots"})");

    fs::remove(song);
    reply = roundTrip(s.server->port(), request("GET", s.url("/file/track-song")));
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(reply.body, R"({"error":"missing"})");

    // Art that leads out of the art folder is refused the same way.
    fs::remove(s.library.mediaDir / "art" / "track-loud");
    fs::create_symlink(s.library.outside / "far.mp3", s.library.mediaDir / "art" / "track-loud");
    reply = roundTrip(s.server->port(), request("GET", s.url("/art/track-loud")));
    EXPECT_EQ(reply.body, R"({"error":"outside roots"})");
}

TEST(MediaServer, NeverServesAFileThroughAFolderSwappedForALink)
{
    Served s;
    // "Album" and a link to a folder outside the library trade places, over and over, while
    // the song is asked for: the link's target holds a file of the same name.
    const fs::path album = s.library.music / "Album";
    const fs::path link = s.library.music / "AlbumLink";
    const fs::path elsewhere = s.library.base / "Elsewhere";
    const std::string outsideBytes(1000, 'X');
    fs::create_directories(elsewhere);
    writeFile(elsewhere / "song.mp3", outsideBytes);
    fs::create_symlink(elsewhere, link);
    const std::string get = request("GET", s.url("/file/track-song"));

    // The kernel's own resolution, and the walk used where the kernel lacks it.
    for (const bool walk : {false, true}) {
        SCOPED_TRACE(walk ? "component walk" : "openat2");
        files::useComponentWalk(walk);
        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            const fs::path aside = s.library.music / "AlbumAside";
            while (!stop.load()) {
                if (::renameat2(AT_FDCWD, album.c_str(), AT_FDCWD, link.c_str(),
                                RENAME_EXCHANGE) != 0) {
                    // A file system without the atomic exchange: in three steps.
                    std::error_code ec;
                    fs::rename(album, aside, ec);
                    fs::rename(link, album, ec);
                    fs::rename(aside, link, ec);
                }
            }
        });
        int inside = 0;
        int outside = 0;
        int refused = 0;
        for (int i = 0; i < 2000; ++i) {
            const HttpReply reply = roundTrip(s.server->port(), get);
            if (reply.body == s.library.song)
                ++inside;
            else if (reply.body == outsideBytes)
                ++outside;
            else if (reply.body == R"({"error":"outside roots"})" ||
                     reply.body == R"({"error":"missing"})")
                ++refused;
            else
                ADD_FAILURE() << reply.raw;
        }
        stop.store(true);
        swapper.join();
        files::useComponentWalk(false);
        EXPECT_EQ(outside, 0);
        // The race was run: some requests met the real folder, some the link.
        EXPECT_GT(inside, 0);
        EXPECT_GT(refused, 0);
        // Put back in place for the next round.
        if (fs::is_symlink(album)) {
            fs::rename(album, s.library.music / "AlbumAside");
            fs::rename(link, album);
            fs::rename(s.library.music / "AlbumAside", link);
        }
    }
}

TEST(MediaServer, ServesTheTokenHolderWhileStrangersDrip)
{
    Served s;
    testing::internal::CaptureStderr(); // each stranger cut off is logged
    int served = 0;
    {
        // More strangers than the server holds connections, each cut off and back again.
        test::DrippingStrangers strangers(s.server->port(), MediaServer::kMaxConnections, 100ms);
        strangers.waitUntilAllOpen();
        for (int i = 0; i < 200; ++i) {
            const HttpReply reply =
                roundTrip(s.server->port(), request("GET", s.url("/file/track-song"),
                                                    i % 2 ? "Range: bytes=900-\r\n" : ""));
            served += reply.body == (i % 2 ? s.library.song.substr(900) : s.library.song);
        }
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(served, 200);
    EXPECT_EQ(log.find(s.server->token()), std::string::npos);
}

TEST(MediaServer, CutsAHeadThatDripsPastItsDeadline)
{
    Served s;
    s.server->setHeadDeadlineForTest(300ms);
    testing::internal::CaptureStderr();
    platform::UniqueFd socket = test::openTo(s.server->port());
    // The token shows at once, and every byte comes well within the read time-out.
    bool cut =
        !platform::writeAll(socket.get(), "GET " + s.url("/file/track-loud") + " HTTP/1.1\r\n");
    for (int i = 0; i < 400 && !cut; ++i) {
        std::this_thread::sleep_for(10ms);
        pollfd p{socket.get(), POLLIN, 0};
        cut = ::poll(&p, 1, 0) > 0 || !platform::writeAll(socket.get(), "x");
    }
    const HttpReply reply = test::splitReply(test::readUntilClosed(socket.get()));
    socket.reset(); // the server logs once the reply is done with
    std::this_thread::sleep_for(100ms);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(cut);
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(reply.body, R"({"error":"timed out reading headers"})");
    EXPECT_NE(log.find("[media] request failed: timed out reading headers"), std::string::npos);
}

TEST(MediaServer, BindsOnlyCatalogsThatSucceedAndOnlyTracksInsideTheirRoots)
{
    Served s;
    const media::MediaRegistry bound = s.server->registry();
    EXPECT_EQ(bound.roots, std::vector<fs::path>{s.library.music});
    EXPECT_EQ(bound.mediaDir, s.library.mediaDir);
    EXPECT_EQ(bound.tracks.at("track-song"), s.library.music / "Album" / "song.mp3");
    EXPECT_EQ(bound.tracks.count("track-far"), 0u);
    EXPECT_EQ(bound.tracks.count("short"), 0u);
    EXPECT_EQ(bound.tracks.count("track-missing"), 0u);

    for (const Json& refused :
         {Json{{"ok", false}, {"code", "sidecar-unavailable"}, {"message", "m"}},
          Json{{"ok", 1}, {"roots", Json::array()}, {"tracks", Json::array()}},
          Json{{"roots", Json::array()}}, Json("text")}) {
        EXPECT_EQ(s.server->bind(refused), refused);
        EXPECT_EQ(s.server->registry().tracks.size(), 7u);
    }
    // A later entry with the same id wins; the media folder survives a bind.
    const Json again{
        {"ok", true},
        {"roots", {s.library.music.string()}},
        {"tracks",
         {{{"id", "track-song"}, {"path", (s.library.music / "LOUD.MP3").string()}},
          {{"id", "track-song"}, {"path", (s.library.music / "empty.wav").string()}}}}};
    EXPECT_EQ(s.server->bind(again), (Json{{"ok", true}, {"count", 1}}));
    EXPECT_EQ(s.server->registry().tracks.at("track-song"), s.library.music / "empty.wav");
    EXPECT_EQ(s.server->registry().mediaDir, s.library.mediaDir);
    EXPECT_EQ(roundTrip(s.server->port(), request("GET", s.url("/file/track-loud"))).body,
              R"({"error":"unknown id"})");
}

TEST(MediaServer, HasAPerRunTokenAndALoopbackUrl)
{
    auto a = MediaServer::start();
    auto b = MediaServer::start();
    ASSERT_TRUE(a.ok() && b.ok());
    for (const auto* server : {&*a, &*b}) {
        const std::string& token = (*server)->token();
        EXPECT_EQ(token.size(), 32u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ((*server)->url(),
                  "http://127.0.0.1:" + std::to_string((*server)->port()) + "/" + token);
    }
    EXPECT_NE((*a)->token(), (*b)->token());
}

TEST(MediaPaths, ContainmentIsByWholeComponents)
{
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"/home/u/Music/a.mp3", "/home/u/Music", true},
        {"/home/u/Music/x/y/a.mp3", "/home/u/Music", true},
        {"/home/u/Music", "/home/u/Music", true},
        {"/home/u/Music/a.mp3", "/home/u/Music/", true},
        {"/home/u/Music2/a.mp3", "/home/u/Music", false},
        {"/home/u/Mus", "/home/u/Music", false},
        {"/home/u", "/home/u/Music", false},
        {"/home/v/Music/a.mp3", "/home/u/Music", false},
    };
    for (const auto& [path, root, expected] : cases)
        EXPECT_EQ(media::isInside(path, root), expected) << path << " in " << root;
}

// Reads one reply of a kept connection: its head, then as many body bytes as it announces
// (none for a reply to HEAD).
HttpReply readOneReply(int fd, std::string& pending, bool toHead = false)
{
    platform::setReadTimeout(fd, 5s);
    char buffer[65536];
    auto more = [&] {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0)
            pending.append(buffer, std::size_t(n));
        return n > 0;
    };
    while (pending.find("\r\n\r\n") == std::string::npos) {
        if (!more())
            return {};
    }
    const std::size_t end = pending.find("\r\n\r\n") + 4;
    HttpReply reply = test::splitReply(pending.substr(0, end));
    const std::size_t length =
        toHead ? 0 : std::stoul(reply.header("Content-Length").value_or("0"));
    while (pending.size() < end + length) {
        if (!more())
            break;
    }
    reply.body = pending.substr(end, length);
    reply.raw = pending.substr(0, end + length);
    pending.erase(0, end + length);
    return reply;
}

// A client that asks to keep the connection gets its answers one after another on it, the
// same bytes as on connections of their own, pipelined requests included; "close" ends it.
TEST(MediaServer, KeepsAConnectionForClientsThatAskAndClosesItWhenAsked)
{
    Served s;
    const std::string& song = s.library.song;
    const std::string keep = "Connection: keep-alive\r\n";
    platform::UniqueFd socket = test::openTo(s.server->port());
    ASSERT_TRUE(socket.valid());
    std::string pending;
    struct Step
    {
        std::string request;
        std::string status;
        std::string body;
        std::string connection;
    };
    const Step steps[] = {
        {request("GET", s.url("/file/track-song"), "Range: bytes=10-19\r\n" + keep),
         "206 Partial Content", song.substr(10, 10), "keep-alive"},
        {request("GET", s.url("/file/track-none"), "connection: Keep-Alive\r\n"), "404 Not Found",
         R"({"error":"unknown id"})", "keep-alive"},
        {request("OPTIONS", "/x", keep), "204 No Content", "", "keep-alive"},
        {request("HEAD", s.url("/file/track-song"), keep), "200 OK", "", "keep-alive"},
        {request("GET", s.url("/file/track-song"), "Range: bytes=1000-\r\n" + keep),
         "416 Range Not Satisfiable", "range not satisfiable", "keep-alive"},
        {request("GET", s.url("/art/track-song"), keep), "200 OK", "\x89PNG\r\n\x1A\n-----",
         "keep-alive"},
        {request("GET", s.url("/file/track-song"), "Connection: keep-alive, close\r\n"),
         "200 OK", song, "close"},
    };
    // The first two go out together, as a pipelining client sends them.
    ASSERT_TRUE(platform::writeAll(socket.get(), steps[0].request + steps[1].request));
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i].request);
        if (i >= 2)
            ASSERT_TRUE(platform::writeAll(socket.get(), steps[i].request));
        const HttpReply reply =
            readOneReply(socket.get(), pending, steps[i].request.rfind("HEAD", 0) == 0);
        EXPECT_EQ(reply.statusLine, "HTTP/1.1 " + steps[i].status);
        EXPECT_EQ(reply.body, steps[i].body);
        EXPECT_EQ(reply.header("Connection"), steps[i].connection);
    }
    EXPECT_EQ(test::readUntilClosed(socket.get(), 5s), "") << "closed after the last reply";
}

TEST(MediaServer, ClosesHttp10AndBodiedRequestsAndIdleKeptConnections)
{
    Served s;
    s.server->setKeepAliveIdleForTest(200ms);
    const std::string url = s.url("/file/track-song");
    struct Case
    {
        std::string request;
        std::string connection;
    };
    const Case cases[] = {
        {"GET " + url + " HTTP/1.0\r\n\r\n", "close"},
        {"GET " + url + " HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "keep-alive"},
        {request("GET", url), "close"}, // an HTTP/1.1 client that did not ask
        {request("GET", url, "Connection: keep-alive\r\nContent-Length: 3\r\n") + "abc", "close"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        platform::UniqueFd socket = test::openTo(s.server->port());
        ASSERT_TRUE(platform::writeAll(socket.get(), c.request));
        std::string pending;
        const HttpReply reply = readOneReply(socket.get(), pending);
        EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 OK");
        EXPECT_EQ(reply.body, s.library.song);
        EXPECT_EQ(reply.header("Connection"), c.connection);
        // A kept connection left quiet is closed after the idle time, without a reply.
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(pending + test::readUntilClosed(socket.get(), 5s), "");
        EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
    }
}

} // namespace
