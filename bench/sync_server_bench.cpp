// The file service's cost per request: a 1 KiB read_file over a fresh connection, against a
// bare loopback HTTP server that answers the same bytes without parsing or file access; and
// 100 clients at once. Prints the ratio of the two single-client times (goal <= 1.5x).

#include "files/file_service.h"
#include "platform/socket.h"

#include "fixed_reply_server.h"
#include "interleaved_main.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/socket.h>
#include <thread>

namespace fs = std::filesystem;
using namespace vantrel;
using namespace std::chrono_literals;

namespace {

struct Fixture
{
    fs::path dir;
    std::shared_ptr<files::FileService> service;
    std::string request;

    Fixture()
    {
        dir = fs::temp_directory_path() / "vantrel-sync-bench";
        fs::remove_all(dir);
        fs::create_directories(dir / "data");
        std::ofstream(dir / "data/page.json") << std::string(1024, 'x');
        service = *files::FileService::start("vantrel://app", {dir / "data", dir / "app", dir / "cfg"});
        const std::string body = R"({"op":"read_file","path":")" + (dir / "data/page.json").string() + "\"}";
        request = "POST /sync HTTP/1.1\r\nOrigin: vantrel://app\r\nX-Sync-Token: " + service->token() +
                  "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    ~Fixture()
    {
        service->stop();
        fs::remove_all(dir);
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// The baseline: read until the body's end, answer the same 1 KiB reply.
bench::FixedReplyServer& bareEcho()
{
    static bench::FixedReplyServer echo("application/json",
                                        "{\"text\":\"" + std::string(1024, 'x') + "\"}", "\"}",
                                        false);
    return echo;
}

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
    state.SetItemsProcessed(state.iterations() * 100);
}

// Repetitions run interleaved at random (see main), and the ratio is taken of the medians, so
// a busy machine slows both sides alike.
BENCHMARK(BM_FileServiceReadFile)->MinTime(0.3)->Repetitions(9)->UseRealTime();
BENCHMARK(BM_BareLoopbackEcho)->MinTime(0.3)->Repetitions(9)->UseRealTime();
BENCHMARK(BM_FileServiceHundredClients)->MinTime(0.5)->Repetitions(3)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return vantrel::bench::runInterleaved(argc, argv, [](const vantrel::bench::Medians& m) {
        const double service = vantrel::bench::median(m, "BM_FileServiceReadFile");
        const double bare = vantrel::bench::median(m, "BM_BareLoopbackEcho");
        if (service > 0 && bare > 0)
            std::printf("\nread_file round trip / bare loopback echo (medians): %.2fx (goal <= 1.5x)\n",
                        service / bare);
    });
}
