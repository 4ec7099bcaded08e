// The media server's throughput against Debian's nginx serving the same 256 MiB file from the
// same folder, in one run: the whole file, and random 1 MiB ranges, with one and with eight
// clients at once. Every request is a fresh connection on both sides (the media server closes
// after each reply, so nginx runs without keep-alive), and nginx sends with `sendfile on`.
// The same client code fetches from both. Prints each case's throughputs and their ratio
// (goal: the media server >= 0.8x nginx in every case); rounds alternate between the two
// servers and the best round of each counts. Then 1,000 random 64 KiB ranges over one kept
// connection each side (nginx with keep-alive on a second port), rounds alternated, medians
// compared (goal >= 0.8x). Reports, never judges.

#include "media/media_server.h"
#include "platform/socket.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace vantrel;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t kFileSize = 256ull << 20;
constexpr std::uint64_t kRangeSize = 1ull << 20;
// 4 x 256 MiB is 1 GiB per client, or 8 GiB for a round with eight clients.
constexpr int kWholePerClient = 4;
// 96 x 1 MiB is 96 MiB per client, or 768 MiB for a round with eight clients.
constexpr int kRangesPerClient = 96;
constexpr int kRounds = 3;
constexpr char kTrackId[] = "bench-track-0001";
// 1,000 ranges of 64 KiB come to 62.5 MiB per round.
constexpr int kKeptRanges = 1000;
constexpr std::uint64_t kKeptRangeSize = 64 * 1024;
// An odd number, so the median is the time of one real round: the third of five after sorting.
constexpr int kKeptRounds = 5;

// Fetches `target` (with a range when `last` > 0) and answers the body bytes; -1 on a failure.
long long fetch(std::uint16_t port, const std::string& target, std::uint64_t first,
                std::uint64_t last)
{
    auto socket = platform::connectLoopback(port, 5s);
    if (!socket)
        return -1;
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // Range ends are inclusive, so a 1 MiB range from 0 has last = 1048575. No range used here can
    // end at 0, which leaves last = 0 free to mean the whole file.
    if (last > 0)
        request += "Range: bytes=" + std::to_string(first) + "-" + std::to_string(last) + "\r\n";
    // Asks the server to close after the reply; the loop below relies on that, as it reads until
    // end of stream and never looks at Content-Length.
    request += "Connection: close\r\n\r\n";
    if (!platform::writeAll(socket->get(), request))
        return -1;
    // One 256 KiB buffer per client thread, kept between its requests so that allocating it is not
    // repeated for each one.
    static thread_local std::vector<char> buffer(1 << 18);
    long long total = 0;
    long long headEnd = -1;
    std::string head;
    for (;;) {
        const ssize_t n = ::recv(socket->get(), buffer.data(), buffer.size(), 0);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        if (headEnd < 0) {
            // Only the start of a read is copied, and only until the head's end is found; after
            // that, body bytes are counted and then overwritten by the next read.
            head.append(buffer.data(), std::size_t(std::min<ssize_t>(n, 4096)));
            const std::size_t at = head.find("\r\n\r\n");
            if (at != std::string::npos) {
                headEnd = (long long)at + 4;
                // Either status passes here. A server that ignored the range and sent the whole
                // file with 200 is caught by the caller, which compares the byte count with the
                // size it asked for.
                if (head.compare(0, 12, "HTTP/1.1 200") != 0 &&
                    head.compare(0, 12, "HTTP/1.1 206") != 0)
                    return -1;
            }
        }
        total += n;
    }
    // The total includes the head, so its length comes off: 1,048,776 bytes received with a
    // 200-byte head give 1,048,576. A connection that closed before the head was complete counts
    // as a failure.
    return headEnd < 0 ? -1 : total - headEnd;
}

// 1,000 random ranges on one connection kept open: the seconds taken, or -1 on a failure.
double keptRanges(std::uint16_t port, const std::string& target, unsigned seed)
{
    auto socket = platform::connectLoopback(port, 5s);
    if (!socket)
        return -1;
    std::mt19937_64 random(seed);
    std::vector<char> buffer(1 << 18);
    // Holds what has been received but not yet consumed. At the top of each round of the loop it
    // starts where the next reply's head will start.
    std::string pending;
    // The clock starts after connecting, so only requests and replies are timed.
    const auto start = Clock::now();
    for (int i = 0; i < kKeptRanges; ++i) {
        // first is at most the file size minus the range size minus 1, so the range always lies
        // wholly inside the file and is never cut short.
        const std::uint64_t first = random() % (kFileSize - kKeptRangeSize);
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                    "Range: bytes=" + std::to_string(first) + "-" +
                                    std::to_string(first + kKeptRangeSize - 1) +
                                    "\r\nConnection: keep-alive\r\n\r\n";
        if (!platform::writeAll(socket->get(), request))
            return -1;
        std::size_t headEnd = std::string::npos;
        std::uint64_t length = 0;
        // The connection stays open, so the end of a reply has to be worked out from its length
        // instead of from end of stream. Data is added until the head is complete, then until head
        // and body are both there: a 200-byte head with a 65,536-byte body is done at 65,736
        // bytes.
        for (;;) {
            if (headEnd == std::string::npos) {
                headEnd = pending.find("\r\n\r\n");
                if (headEnd != std::string::npos) {
                    if (pending.compare(0, 12, "HTTP/1.1 206") != 0)
                        return -1;
                    const std::size_t at = pending.find("Content-Length: ");
                    // A match beyond the head's end would be body bytes that happen to look like
                    // the header.
                    if (at == std::string::npos || at > headEnd)
                        return -1;
                    // The name, colon and space take 16 characters. Twenty digits are enough for
                    // any 64-bit value, and stoull stops at the carriage return after the number.
                    length = std::stoull(pending.substr(at + 16, 20));
                    headEnd += 4;
                }
            }
            if (headEnd != std::string::npos && pending.size() >= headEnd + length)
                break;
            const ssize_t n = ::recv(socket->get(), buffer.data(), buffer.size(), 0);
            if (n <= 0)
                return -1;
            pending.append(buffer.data(), std::size_t(n));
        }
        if (length != kKeptRangeSize)
            return -1;
        // Drops exactly this reply, so the next search for a head's end cannot hit old body bytes.
        pending.erase(0, headEnd + length);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Bytes per second over `clients` threads, each doing its share of the case.
double measure(std::uint16_t port, const std::string& target, bool ranges, int clients)
{
    // Both are shared by all client threads, hence atomic.
    std::atomic<long long> bytes{0};
    std::atomic<bool> failed{false};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        // c is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, c] {
            // The seed depends only on the client's number, so both servers are asked for the same
            // ranges in the same order, in every round.
            std::mt19937_64 random(1234 + c);
            const int count = ranges ? kRangesPerClient : kWholePerClient;
            for (int i = 0; i < count; ++i) {
                long long got;
                if (ranges) {
                    const std::uint64_t first = random() % (kFileSize - kRangeSize);
                    got = fetch(port, target, first, first + kRangeSize - 1);
                    if (got != (long long)kRangeSize)
                        failed = true;
                } else {
                    got = fetch(port, target, 0, 0);
                    if (got != (long long)kFileSize)
                        failed = true;
                }
                // A failed fetch returns -1, which must not be subtracted from the sum.
                bytes += std::max(got, 0LL);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    // Wall time from before the first thread starts until the last one is done, so the slowest
    // client sets the end.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // A failure is only reported on stderr; the throughput is still returned, from the bytes that
    // did arrive.
    if (failed)
        std::fprintf(stderr, "media-server bench: a request on port %u failed\n", port);
    return double(bytes.load()) / seconds;
}

// Listens briefly to learn which port the system hands out, or returns 0 if that fails. The
// listener is gone on return, so nginx can bind the port itself.
std::uint16_t freePort()
{
    auto socket = platform::listenLoopback();
    return socket ? platform::boundPort(socket->get()) : 0;
}

// Writes a configuration with two servers over the same folder, starts nginx as a child process
// and returns its pid, or -1 if it never answered. All of nginx's own files stay under dir, so
// removing dir cleans up after it. The first server closes after each reply; the second overrides
// that and allows 100,000 requests per connection, well above the 1,000 of a kept round. When
// running as root the workers stay root too, as nginx would otherwise switch them to an
// unprivileged user.
pid_t startNginx(const fs::path& dir, std::uint16_t port, std::uint16_t keptPort)
{
    const fs::path conf = dir / "nginx.conf";
    fs::create_directories(dir / "nginx-temp");
    std::ofstream(conf) << "worker_processes auto;\n"
                        << (::geteuid() == 0 ? "user root;\n" : "") << "pid "
                        << (dir / "nginx.pid").string() << ";\n"
                        << "error_log " << (dir / "nginx-error.log").string() << ";\n"
                        << "events { worker_connections 512; }\n"
                        << "http {\n  access_log off;\n  sendfile on;\n  keepalive_timeout 0;\n"
                        << "  client_body_temp_path " << (dir / "nginx-temp").string() << ";\n"
                        << "  proxy_temp_path " << (dir / "nginx-temp").string() << ";\n"
                        << "  fastcgi_temp_path " << (dir / "nginx-temp").string() << ";\n"
                        << "  uwsgi_temp_path " << (dir / "nginx-temp").string() << ";\n"
                        << "  scgi_temp_path " << (dir / "nginx-temp").string() << ";\n"
                        << "  server {\n    listen 127.0.0.1:" << port << ";\n"
                        << "    root " << (dir / "files").string() << ";\n  }\n"
                        << "  server {\n    listen 127.0.0.1:" << keptPort << ";\n"
                        << "    keepalive_timeout 75s;\n    keepalive_requests 100000;\n"
                        << "    root " << (dir / "files").string() << ";\n  }\n}\n";
    // With "daemon off" nginx stays in this child instead of detaching, so the pid is the one to
    // signal and wait for later. If the program cannot be executed, the child exits with 127 and
    // the parent finds out because the port never answers.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/usr/sbin/nginx", "nginx", "-p", dir.c_str(), "-c", conf.c_str(), "-g",
                "daemon off;", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Ready once it answers.
    for (int i = 0; i < 100; ++i) {
        // A hundred tries with 50 ms before each give nginx at least five seconds to come up.
        std::this_thread::sleep_for(50ms);
        if (platform::connectLoopback(port, 100ms))
            return pid;
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

} // namespace

int main()
{
    // A missing nginx is a skip and not an error, hence exit status 0.
    if (!fs::exists("/usr/sbin/nginx")) {
        std::printf("media-server: nginx is not installed (the bench target installs it); "
                    "skipped\n");
        return 0;
    }
    // The process id keeps two runs at the same time out of each other's folder.
    const fs::path dir =
        fs::temp_directory_path() / ("vantrel-media-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir / "files");
    const fs::path file = dir / "files" / "big.wav";
    {
        // The stream closes at the end of this block, so the file is complete before either server
        // opens it. It is one random 1 MiB block written 256 times; the fixed seed makes it the
        // same in every run.
        std::ofstream out(file, std::ios::binary);
        std::vector<char> block(1 << 20);
        std::mt19937 random(7);
        for (char& c : block)
            c = char(random());
        for (std::uint64_t i = 0; i < kFileSize / block.size(); ++i)
            out.write(block.data(), std::streamsize(block.size()));
    }
    auto started = media::MediaServer::start();
    if (!started) {
        std::fprintf(stderr, "%s\n", started.error().c_str());
        return 1;
    }
    auto server = *started;
    // Registers the one file under its track id, with its folder as the only root. The answer's
    // count is checked below and must be 1.
    const Json bound =
        server->bind(Json{{"ok", true},
                          {"roots", {(dir / "files").string()}},
                          {"tracks", {{{"id", kTrackId}, {"path", file.string()}}}}});
    const std::uint16_t nginxPort = freePort();
    const std::uint16_t nginxKeptPort = freePort();
    const pid_t nginx = startNginx(dir, nginxPort, nginxKeptPort);
    if (bound.value("count", 0) != 1 || nginx < 0) {
        std::fprintf(stderr, "media-server bench: set-up failed\n");
        fs::remove_all(dir);
        return 1;
    }
    const std::string ours = "/" + server->token() + "/file/" + kTrackId;
    // nginx's root is the files folder, so this path leads to the same file as the track id does
    // on the media server.
    const std::string theirs = "/big.wav";
    // Warm the page cache once through each.
    measure(server->port(), ours, false, 1);
    measure(nginxPort, theirs, false, 1);

    struct Case
    {
        const char* name;
        // Chooses between random 1 MiB ranges and whole-file fetches in measure.
        bool ranges;
        int clients;
    };
    const Case cases[] = {{"whole file, 1 client", false, 1},
                          {"whole file, 8 clients", false, 8},
                          {"1 MiB ranges, 1 client", true, 1},
                          {"1 MiB ranges, 8 clients", true, 8}};
    for (const Case& c : cases) {
        double best = 0;
        double bestNginx = 0;
        for (int round = 0; round < kRounds; ++round) {
            best = std::max(best, measure(server->port(), ours, c.ranges, c.clients));
            bestNginx = std::max(bestNginx, measure(nginxPort, theirs, c.ranges, c.clients));
        }
        // Dividing by 1 << 20 turns bytes per second into MiB per second. A ratio above 1 means
        // the media server was the faster one.
        std::printf("media-server %-24s %8.0f MiB/s, nginx %8.0f MiB/s: %.2fx (goal >= 0.8x)\n",
                    c.name, best / (1 << 20), bestNginx / (1 << 20), best / bestNginx);
    }
    {
        std::vector<double> oursTimes;
        std::vector<double> nginxTimes;
        bool failed = false;
        for (int round = 0; round < kKeptRounds; ++round) {
            // Both sides get the same seed within a round and so the same 1,000 ranges; the next
            // round uses another seed.
            const double a = keptRanges(server->port(), ours, 99 + round);
            const double b = keptRanges(nginxKeptPort, theirs, 99 + round);
            failed = failed || a < 0 || b < 0;
            oursTimes.push_back(a);
            nginxTimes.push_back(b);
        }
        // Sorting gives the median at the middle index and the fastest and slowest rounds at the
        // two ends, which are printed as the spread.
        std::sort(oursTimes.begin(), oursTimes.end());
        std::sort(nginxTimes.begin(), nginxTimes.end());
        const double a = oursTimes[oursTimes.size() / 2];
        const double b = nginxTimes[nginxTimes.size() / 2];
        const double mib = double(kKeptRanges * kKeptRangeSize) / (1 << 20);
        if (failed)
            std::fprintf(stderr, "media-server bench: a kept-connection round failed\n");
        // Here a and b are seconds for the same amount of data, so the throughput ratio is nginx's
        // time over the media server's: 50 ms against 40 ms gives 0.8x when the media server is
        // the one that took 50.
        std::printf("media-server %-24s %8.0f MiB/s, nginx %8.0f MiB/s: %.2fx (goal >= 0.8x; "
                    "medians of %d rounds, %.0f-%.0f ms vs %.0f-%.0f ms)\n",
                    "64 KiB ranges, kept", mib / a, mib / b, b / a, kKeptRounds,
                    oursTimes.front() * 1000, oursTimes.back() * 1000,
                    nginxTimes.front() * 1000, nginxTimes.back() * 1000);
    }
    ::kill(nginx, SIGTERM);
    ::waitpid(nginx, nullptr, 0);
    server->stop();
    // Comes last, once nginx has exited and the media server was told to stop, since both work
    // with files in this folder.
    fs::remove_all(dir);
    return 0;
}
