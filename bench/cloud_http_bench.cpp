// The HTTP relay's cost on a large reply: a 10 MB body from a bare loopback server, against the
// `curl` program fetching the same body from the same server in the same run. Measured four
// ways: the relay up to its reply value and up to its event values (the web area's own work),
// `cloud_http_request` through the command registry up to the reply's JSON text, and
// `cloud_http_stream` up to its answer with every event's JSON text. Prints the ratios of the
// medians (goal <= 1.2x).

#include "app/commands.h"
#include "app/runtime.h"
#include "platform/socket.h"
#include "web/cloud_http.h"
#include "web/commands.h"

#include "fixed_reply_server.h"
#include "interleaved_main.h"

#include <benchmark/benchmark.h>
#include <future>
#include <map>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace vantrel;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kBodyBytes = 10 * 1000 * 1000;

// Text as a model or an API sends it: mostly ASCII, with some two- and three-byte characters.
std::string makeBody()
{
    const std::string line = "{\"delta\":\"Le caf\xC3\xA9 co\xC3\xBBte 3 \xE2\x82\xAC, "
                             "the rest is plain ASCII text of an ordinary reply.\"}\n";
    std::string body;
    body.reserve(kBodyBytes + line.size());
    while (body.size() < kBodyBytes)
        body += line;
    body.resize(kBodyBytes - 1);
    body += '\n';
    return body;
}

// Answers every request with the same 10 MB reply, without parsing more than the head's end.
class BareServer
{
public:
    std::string url() const
    {
        return "http://127.0.0.1:" + std::to_string(m_server.port()) + "/body";
    }

private:
    bench::FixedReplyServer m_server{"text/plain; charset=utf-8", makeBody(), "\r\n\r\n", true};
};

BareServer& server()
{
    static BareServer instance;
    return instance;
}

// The commands as the host registers them; the stream's events are turned into their text as
// the host does before posting them to the window.
struct Relay
{
    app::Runtime runtime{8, 2};
    app::CommandRegistry commands;
    std::shared_ptr<web::CloudHttp> service;
    std::atomic<std::size_t> eventBytes{0};

    Relay()
    {
        service = *web::CloudHttp::start(
            [this](std::function<void()> work) { runtime.spawn(std::move(work)); });
        auto added = web::addCloudHttpCommands(commands, service,
                                               [this](const QString&, const Json& payload) {
                                                   eventBytes += toJsonText(payload).size();
                                               });
        if (!added)
            std::abort();
    }

    // The reply text's length, once it is there.
    std::size_t call(const char* command, const Json& args)
    {
        std::promise<std::size_t> answered;
        auto reply = std::make_shared<app::Reply>(
            [&](bool ok, std::string text) { answered.set_value(ok ? text.size() : 0); });
        commands.dispatch(app::Call{command, args, QStringLiteral("main"), reply}, runtime);
        reply.reset();
        return answered.get_future().get();
    }
};

Relay& relay()
{
    static Relay instance;
    return instance;
}

void BM_RequestToValue(benchmark::State& state)
{
    web::RelayOptions options;
    options.url = server().url();
    for (auto _ : state) {
        std::promise<std::size_t> done;
        relay().service->request(options, [&](Result<web::HttpReply> reply) {
            done.set_value(reply ? reply->body.size() : 0);
        });
        if (done.get_future().get() < kBodyBytes)
            state.SkipWithError("request failed");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * kBodyBytes));
}

void BM_StreamToValues(benchmark::State& state)
{
    web::RelayOptions options;
    options.url = server().url();
    for (auto _ : state) {
        std::promise<void> done;
        std::size_t relayed = 0;
        relay().service->stream(
            options, [&](web::StreamEvent event) { relayed += event.chunk.size(); },
            [&](Result<long>) { done.set_value(); });
        done.get_future().get();
        if (relayed < kBodyBytes)
            state.SkipWithError("stream failed");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * kBodyBytes));
}

void BM_RequestCommand(benchmark::State& state)
{
    const Json args = {{"url", server().url()}};
    for (auto _ : state) {
        if (relay().call("cloud_http_request", args) < kBodyBytes)
            state.SkipWithError("request failed");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * kBodyBytes));
}

void BM_StreamCommand(benchmark::State& state)
{
    const Json args = {{"requestId", "bench"}, {"url", server().url()}};
    for (auto _ : state) {
        relay().eventBytes = 0;
        relay().call("cloud_http_stream", args);
        if (relay().eventBytes < kBodyBytes)
            state.SkipWithError("stream failed");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * kBodyBytes));
}

// The baseline: the curl program, started fresh each time as a relay call starts its client.
void BM_CurlProgram(benchmark::State& state)
{
    const std::string url = server().url();
    char curl[] = "curl";
    char silent[] = "-sS";
    char output[] = "-o";
    char devNull[] = "/dev/null";
    std::string urlArg = url;
    char* argv[] = {curl, silent, output, devNull, urlArg.data(), nullptr};
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("curl not found (apt-get install curl)");
            break;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * kBodyBytes));
}

// Repetitions run interleaved at random (see main) and the ratios are taken of the medians,
// so a busy machine slows every side alike.
BENCHMARK(BM_RequestToValue)
    ->MinTime(0.5)
    ->Repetitions(9)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamToValues)
    ->MinTime(0.5)
    ->Repetitions(9)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RequestCommand)
    ->MinTime(0.5)
    ->Repetitions(9)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamCommand)
    ->MinTime(0.5)
    ->Repetitions(9)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlProgram)
    ->MinTime(0.5)
    ->Repetitions(9)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    using vantrel::bench::median;
    return vantrel::bench::runInterleaved(argc, argv, [](const vantrel::bench::Medians& m) {
        const double curl = median(m, "BM_CurlProgram");
        if (curl <= 0)
            return;
        std::printf("\n10 MB relayed, against the curl program (medians, goal <= 1.2x):\n");
        std::printf("  relay up to the reply value:        %.2fx\n", median(m, "BM_RequestToValue") / curl);
        std::printf("  stream up to the event values:      %.2fx\n", median(m, "BM_StreamToValues") / curl);
        std::printf("  cloud_http_request, reply text:     %.2fx\n", median(m, "BM_RequestCommand") / curl);
        std::printf("  cloud_http_stream, all event texts: %.2fx\n", median(m, "BM_StreamCommand") / curl);
    });
}
