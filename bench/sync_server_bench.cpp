// The file service's cost per request: a 1 KiB read_file over a fresh connection, against a
// bare loopback HTTP server that answers the same bytes without parsing or file access; and
// 100 clients at once. Prints the ratio of the two single-client times (goal <= 1.5x). Then a
// load run: 100 clients x 1,000 requests (writes, reads, exists) on the real service, each
// over a fresh connection, with the median and 99th percentile round trips; any failed request
// makes the program fail.

#include "files/file_service.h"
#include "fixed_reply_server.h"
#include "interleaved_main.h"
#include "platform/socket.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sys/socket.h>
#include <thread>

namespace fs = std::filesystem;
using namespace vantrel;
using namespace std::chrono_literals;

namespace {

// One running service, the scratch directory it serves and a ready-made read request. The request
// carries the service's token, so it can be built only after the service has started.
struct Fixture
{
    fs::path dir;
    std::shared_ptr<files::FileService> service;
    std::string request;

    Fixture()
    {
        dir = fs::temp_directory_path() / "vantrel-sync-bench";
        // A run that was killed leaves its directory behind; clearing it first keeps old client
        // files out of this run.
        fs::remove_all(dir);
        fs::create_directories(dir / "data");
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the service starts.
        std::ofstream(dir / "data/page.json") << std::string(1024, 'x');
        service =
            *files::FileService::start("vantrel://app", {dir / "data", dir / "app", dir / "cfg"});
        const std::string body =
            R"({"op":"read_file","path":")" + (dir / "data/page.json").string() + "\"}";
        request =
            "POST /sync HTTP/1.1\r\nOrigin: vantrel://app\r\nX-Sync-Token: " + service->token() +
            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    ~Fixture()
    {
        // Stopping comes first; the other order would delete files the service may still be
        // serving.
        service->stop();
        fs::remove_all(dir);
    }
};

Fixture& fixture()
{
    // Built on first use and torn down at normal program exit, so the benchmarks and the load run
    // share one service and one token.
    static Fixture f;
    return f;
}

// The baseline: read until the body's end, answer the same 1 KiB reply.
bench::FixedReplyServer& bareEcho()
{
    // The body is as long as the real reply's: 9 characters before the text, 1,024 of x and 2
    // after it, 1,035 in all. The third argument is also what the fixture's request body ends
    // with.
    static bench::FixedReplyServer echo(
        "application/json", "{\"text\":\"" + std::string(1024, 'x') + "\"}", "\"}", false);
    return echo;
}

std::string requestText(const std::string& token, const std::string& body)
{
    return "POST /sync HTTP/1.1\r\nOrigin: vantrel://app\r\nX-Sync-Token: " + token +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The whole reply, or nothing when the connection failed.
std::string exchange(std::uint16_t port, const std::string& request)
{
    auto fd = platform::connectLoopback(port, 5000ms);
    if (!fd)
        return {};
    platform::setReadTimeout(fd->get(), 30000ms);
    if (!platform::writeAll(fd->get(), request))
        return {};
    std::string reply;
    char buffer[8192];
    ssize_t n;
    // Reads until the server closes the connection, as no reply length is parsed. A timeout or an
    // error ends the loop as well, and what arrived by then is returned, so the caller has to
    // compare the whole body.
    while ((n = ::recv(fd->get(), buffer, sizeof buffer, 0)) > 0)
        reply.append(buffer, std::size_t(n));
    return reply;
}

// The cheap check for the timed runs: it keeps no reply text and only counts bytes. The expected
// body alone is 1,035 bytes, so a total above 1,024 tells it from a short error reply. Like
// exchange, it relies on the server closing the connection.
bool roundTrip(std::uint16_t port, const std::string& request)
{
    auto fd = platform::connectLoopback(port, 1000ms);
    if (!fd)
        return false;
    platform::writeAll(fd->get(), request);
    char buffer[8192];
    std::size_t total = 0;
    ssize_t n;
    while ((n = ::recv(fd->get(), buffer, sizeof buffer, 0)) > 0)
        total += std::size_t(n);
    return total > 1024;
}

void BM_FileServiceReadFile(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        if (!roundTrip(f.service->port(), f.request))
            state.SkipWithError("request failed");
    }
}

void BM_BareLoopbackEcho(benchmark::State& state)
{
    // The same request text goes to both servers, so the two timings differ in the server's work
    // and not in what the client sends.
    const std::string& request = fixture().request;
    for (auto _ : state) {
        if (!roundTrip(bareEcho().port(), request))
            state.SkipWithError("request failed");
    }
}

void BM_FileServiceHundredClients(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        // Counted atomically because the clients run on their own threads; the benchmark state is
        // touched only after all of them have been joined.
        std::atomic<int> failures{0};
        std::vector<std::thread> clients;
        for (int i = 0; i < 100; ++i)
            clients.emplace_back([&] {
                if (!roundTrip(f.service->port(), f.request))
                    ++failures;
            });
        for (auto& c : clients)
            c.join();
        if (failures)
            state.SkipWithError("some requests failed");
    }
    // One iteration is 100 requests, so the item rate is requests per second: an iteration of 20
    // ms would show as 5,000. The time includes starting and joining the threads.
    state.SetItemsProcessed(state.iterations() * 100);
}

// Repetitions run interleaved at random (see main), and the ratio is taken of the medians, so
// a busy machine slows both sides alike.
BENCHMARK(BM_FileServiceReadFile)->MinTime(0.3)->Repetitions(9)->UseRealTime();
BENCHMARK(BM_BareLoopbackEcho)->MinTime(0.3)->Repetitions(9)->UseRealTime();
BENCHMARK(BM_FileServiceHundredClients)->MinTime(0.5)->Repetitions(3)->UseRealTime();

// Each client writes its own file, reads it back and asks whether it exists, in turn; a reply
// other than 200 with the expected answer counts as an error.
int loadRun(int clients, int perClient)
{
    Fixture& f = fixture();
    // One inner vector per client, all made before the threads start. Each thread appends only to
    // its own and the outer vector is never resized, so no lock is needed.
    std::vector<std::vector<double>> times{std::size_t(clients)};
    std::atomic<int> errors{0};
    std::mutex firstErrorMutex;
    std::string firstError;
    const auto began = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            const std::string path =
                (f.dir / "data" / ("client-" + std::to_string(c) + ".txt")).string();
            const std::string content =
                "client " + std::to_string(c) + " " + std::string(200, 'y');
            // The order matters: the write comes first, so the file is there when the read and the
            // exists request follow. With 1,000 requests a client sends 334 writes, 333 reads and
            // 333 exists requests.
            const std::string requests[] = {
                requestText(f.service->token(), R"({"op":"write_file","path":")" + path +
                                                    R"(","data":")" + content + "\"}"),
                requestText(f.service->token(), R"({"op":"read_file","path":")" + path + "\"}"),
                requestText(f.service->token(), R"({"op":"file_exists","path":")" + path + "\"}"),
            };
            const std::string expected[] = {R"({"ok":true})", R"({"text":")" + content + "\"}",
                                            R"({"value":true})"};
            auto& mine = times[std::size_t(c)];
            // Reserved up front so that no reallocation falls between the requests.
            mine.reserve(std::size_t(perClient));
            for (int i = 0; i < perClient; ++i) {
                const auto start = std::chrono::steady_clock::now();
                const std::string reply = exchange(f.service->port(), requests[i % 3]);
                // Recorded before the reply is checked, so failed requests count in the
                // percentiles too.
                mine.push_back(std::chrono::duration<double, std::micro>(
                                   std::chrono::steady_clock::now() - start)
                                   .count());
                // The body starts 4 characters after this position, past the blank line. It is
                // compared to its very end, so a reply that is cut short or has extra text fails.
                const auto bodyAt = reply.find("\r\n\r\n");
                if (reply.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 && bodyAt != std::string::npos &&
                    reply.compare(bodyAt + 4, std::string::npos, expected[i % 3]) == 0)
                    continue;
                // fetch_add returns the earlier count, so just one thread sees 0 and stores its
                // reply; later errors are only counted. The text is read after the joins.
                if (errors.fetch_add(1) == 0) {
                    std::lock_guard lock(firstErrorMutex);
                    firstError = reply.empty() ? "<no reply>" : reply.substr(0, 300);
                }
            }
        });
    for (auto& t : threads)
        t.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::vector<double> all;
    for (const auto& mine : times)
        all.insert(all.end(), mine.begin(), mine.end());
    std::sort(all.begin(), all.end());
    // Picks a sample by rank from the sorted times: of 100,000, p50 is index 50,000 and p99 index
    // 99,000. The clamp keeps q = 1 on the last element. There must be at least one sample, so
    // both counts have to be positive.
    const auto at = [&](double q) {
        return all[std::min(all.size() - 1, std::size_t(q * all.size()))];
    };
    std::printf("\nload: %d clients x %d requests (write_file, read_file, file_exists), fresh "
                "connection each: %zu requests in %.2f s (%.0f/s), errors %d\n",
                clients, perClient, all.size(), seconds, double(all.size()) / seconds,
                errors.load());
    std::printf("load round trip: p50 %.0f us, p99 %.0f us, max %.0f us\n", at(0.50), at(0.99),
                all.back());
    if (errors.load() > 0)
        std::printf("first error: %s\n", firstError.c_str());
    // Becomes the program's exit status, so a single failed request is enough to make it 1.
    return errors.load() == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    vantrel::bench::runInterleaved(argc, argv, [](const vantrel::bench::Medians& m) {
        const double service = vantrel::bench::median(m, "BM_FileServiceReadFile");
        const double bare = vantrel::bench::median(m, "BM_BareLoopbackEcho");
        if (service > 0 && bare > 0)
            std::printf(
                "\nread_file round trip / bare loopback echo (medians): %.2fx (goal <= 1.5x)\n",
                service / bare);
    });
    // Runs after the timed benchmarks, so its 100 threads do not compete with them for the
    // machine.
    return loadRun(100, 1000);
}
