// A 32 MiB Duet blob over QUIC on loopback (header, body and finish on its own stream, read
// back whole by the receiver), against a plain TCP copy of the same bytes over loopback in the
// same run. Prints the blob's throughput (goal >= 100 MB/s) and its ratio to the TCP copy.
// Also the same blob from a peer through a running session to the `duet:blob` text at the
// event sink, against the bare blob (goal <= 1.5x), and a pushed snapshot from its data URL
// through two paired states to that text.

#include "core/base64.h"
#include "duet/blob_stream.h"
#include "duet/hello.h"
#include "duet/invite.h"
#include "duet/quic_transport.h"
#include "duet/snapshot.h"
#include "duet/state.h"
#include "interleaved_main.h"
#include "platform/socket.h"

#include <benchmark/benchmark.h>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <sys/socket.h>
#include <thread>

using namespace vantrel;
using namespace vantrel::duet;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kBlobBytes = kBlobLimit;

std::vector<std::uint8_t> payload()
{
    std::vector<std::uint8_t> bytes(kBlobBytes);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
    return bytes;
}

// Counts what a receiver thread took in, so the sender can wait for all of it.
class Arrivals
{
public:
    void add(std::size_t n)
    {
        {
            std::lock_guard lock(m_mutex);
            m_total += n;
        }
        m_changed.notify_all();
    }
    bool waitFor(std::size_t total)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 60s, [&] { return m_total >= total; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_total = 0;
};

struct QuicPair
{
    std::shared_ptr<Endpoint> receiver;
    std::shared_ptr<Endpoint> sender;
    std::shared_ptr<Connection> sending;
    std::shared_ptr<Connection> receiving;
    Arrivals arrived;
    std::thread reader;

    QuicPair()
    {
        const auto config = [](std::uint8_t seed) {
            EndpointConfig endpoint;
            endpoint.secretKey.fill(seed);
            endpoint.alpns = {std::string(kAlpn)};
            return QuicConfig{endpoint, IpAddr(asio::ip::address_v4::loopback(), 0)};
        };
        receiver = *bindQuicEndpoint(config(1));
        sender = *bindQuicEndpoint(config(2));
        auto accepting =
            std::async(std::launch::async, [this] { return *(*receiver->accept())->accept(); });
        sending = *sender->connect(receiver->address(), kAlpn);
        receiving = accepting.get();
        reader = std::thread([this] {
            for (;;) {
                auto stream = receiving->acceptUni();
                if (!stream)
                    return;
                auto blob = receiveBlob(**stream);
                arrived.add(blob && *blob ? (*blob)->bytes.size() : 0);
            }
        });
    }
    ~QuicPair()
    {
        sending->close(0, "bye");
        receiving->close(0, "bye");
        reader.join();
    }
};

QuicConfig loopbackConfig(const SecretKey& key)
{
    EndpointConfig endpoint;
    endpoint.secretKey = key;
    endpoint.alpns = {std::string(kAlpn)};
    return QuicConfig{endpoint, IpAddr(asio::ip::address_v4::loopback(), 0)};
}

// A running session: the receiving side is a Duet state whose event sink counts the bytes of
// each `duet:blob` text; the sending side is a bare peer that dialled its invite.
struct SessionPair
{
    std::shared_ptr<DuetState> state;
    std::shared_ptr<Endpoint> sender;
    std::shared_ptr<Connection> sending;
    BiStream control;
    Arrivals arrived; // blob texts, counted in bytes of Base64 body
    std::string failure;

    SessionPair()
    {
        DuetEnvironment environment;
        environment.identity.fill(3);
        environment.appVersion = "bench";
        environment.bind = [](const SecretKey& key) {
            return bindQuicEndpoint(loopbackConfig(key));
        };
        environment.emit = [this](std::string_view name, std::string payload) {
            if (name == "duet:blob")
                arrived.add(payload.size());
            else if (name == "duet:error")
                failure = payload;
        };
        environment.log = [](std::string_view) {};
        environment.hostName = "bench";
        state = DuetState::create(std::move(environment));
        auto invite = readInvite(*state->makeInvite());
        SecretKey key;
        key.fill(4);
        sender = *bindQuicEndpoint(loopbackConfig(key));
        sending = *sender->connect(invite->addr, kAlpn);
        control = std::move(*sending->openBi());
        Hello hello = makeHello(sender->id(), "Bench", "bench");
        hello.inviteToken = invite->token;
        if (auto answered = exchangeHelloDialling(control, hello, sending->remoteId()); !answered)
            failure = answered.error();
    }
    ~SessionPair()
    {
        sending->close(0, "bye");
        state->shutdown();
    }
};

// Two Duet states paired through an invite: the sender's pushes go out as its commands send
// them, and the receiver's event sink counts the bytes of each `duet:blob` text.
struct PushPair
{
    std::shared_ptr<DuetState> receiver;
    std::shared_ptr<DuetState> sender;
    Arrivals arrived;
    std::string failure;

    static DuetEnvironment environment(std::uint8_t seed,
                                       std::function<void(std::string_view, std::string)> emit)
    {
        DuetEnvironment environment;
        environment.identity.fill(seed);
        environment.appVersion = "bench";
        environment.bind = [](const SecretKey& key) {
            return bindQuicEndpoint(loopbackConfig(key));
        };
        environment.emit = std::move(emit);
        environment.log = [](std::string_view) {};
        environment.hostName = "bench";
        return environment;
    }

    PushPair()
    {
        receiver = DuetState::create(environment(5, [this](std::string_view name, std::string p) {
            if (name == "duet:blob")
                arrived.add(p.size());
        }));
        sender = DuetState::create(environment(6, [](std::string_view, std::string) {}));
        auto invite = receiver->makeInvite();
        auto answer = invite ? sender->connect(*invite, std::string("Bench"))
                             : Result<ConnectAnswer>(fail(invite.error()));
        if (!answer)
            failure = answer.error();
    }
    ~PushPair()
    {
        sender->shutdown();
        receiver->shutdown();
    }
};

struct TcpPair
{
    platform::UniqueFd sending;
    Arrivals arrived;
    std::thread reader;

    TcpPair()
    {
        auto listener = platform::listenLoopback(1);
        const std::uint16_t port = platform::boundPort(listener->get());
        auto accepting = std::async(std::launch::async,
                                    [&] { return ::accept(listener->get(), nullptr, nullptr); });
        sending = std::move(*platform::connectLoopback(port, 1000ms));
        const int fd = accepting.get();
        reader = std::thread([this, fd] {
            std::vector<char> buffer(256 * 1024);
            ssize_t n;
            while ((n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0)
                arrived.add(static_cast<std::size_t>(n));
            ::close(fd);
        });
    }
    ~TcpPair()
    {
        ::shutdown(sending.get(), SHUT_WR);
        reader.join();
    }
};

void BM_DuetBlobOverQuic(benchmark::State& state)
{
    static const std::vector<std::uint8_t> bytes = payload();
    QuicPair pair;
    std::size_t total = 0;
    for (auto _ : state) {
        const BlobHeader header{"n1:0", "n1", "image/png", 0, 0, kBlobBytes};
        if (auto sent = sendBlob(*pair.sending, header, bytes); !sent) {
            state.SkipWithError(sent.error().c_str());
            break;
        }
        total += bytes.size();
        if (!pair.arrived.waitFor(total)) {
            state.SkipWithError("the blob did not arrive");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
}

// One 32 MiB blob per iteration through `send` (an error text, or empty), each waited for as
// its event text at the receiving side.
template <typename Pair, typename Send>
void blobsToEventText(benchmark::State& state, Pair& pair, Send send)
{
    std::size_t total = 0;
    std::size_t blobs = 0;
    for (auto _ : state) {
        if (const std::string error = send(); !error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
        ++blobs;
        // Each text is longer than the Base64 alone; waiting for that much per blob suffices.
        total += (kBlobBytes + 2) / 3 * 4;
        if (!pair.arrived.waitFor(total)) {
            state.SkipWithError("the blob event did not come");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(blobs * kBlobBytes));
}

void BM_DuetBlobToEvent(benchmark::State& state)
{
    static const std::vector<std::uint8_t> bytes = payload();
    SessionPair pair;
    if (!pair.failure.empty()) {
        state.SkipWithError(pair.failure.c_str());
        return;
    }
    blobsToEventText(state, pair, [&]() -> std::string {
        const BlobHeader header{"n1:0", "n1", "image/png", 0, 0, kBlobBytes};
        auto sent = sendBlob(*pair.sending, header, bytes);
        return sent ? std::string() : sent.error();
    });
}

// What `duet_push_item` does with a 32 MiB snapshot once its arguments reached the host: the
// data URL read and decoded, the Item frame and the blob sent, up to the peer's event text.
void BM_DuetPushToEvent(benchmark::State& state)
{
    static const std::vector<std::uint8_t> bytes = payload();
    static const std::string dataUrl =
        "data:image/png;base64," + core::base64Encode(std::string_view(
                                       reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    PushPair pair;
    if (!pair.failure.empty()) {
        state.SkipWithError(pair.failure.c_str());
        return;
    }
    blobsToEventText(state, pair, [&]() -> std::string {
        auto snapshot = readSnapshot(dataUrl, 64, 32);
        if (!snapshot)
            return snapshot.error();
        auto pushed = pair.sender->pushItem("n1", Json::object(), *snapshot);
        return pushed ? std::string() : pushed.error();
    });
}

void BM_PlainTcpCopy(benchmark::State& state)
{
    static const std::vector<std::uint8_t> bytes = payload();
    TcpPair pair;
    std::size_t total = 0;
    for (auto _ : state) {
        const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (!platform::writeAll(pair.sending.get(), view)) {
            state.SkipWithError("TCP write failed");
            break;
        }
        total += bytes.size();
        pair.arrived.waitFor(total);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
}

BENCHMARK(BM_DuetBlobOverQuic)
    ->MinTime(1.0)
    ->Repetitions(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DuetBlobToEvent)
    ->MinTime(1.0)
    ->Repetitions(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DuetPushToEvent)
    ->MinTime(1.0)
    ->Repetitions(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainTcpCopy)
    ->MinTime(1.0)
    ->Repetitions(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return vantrel::bench::runInterleaved(argc, argv, [](const vantrel::bench::Medians& m) {
        // The benchmarks report milliseconds.
        const double quic = vantrel::bench::median(m, "BM_DuetBlobOverQuic") / 1e3;
        const double tcp = vantrel::bench::median(m, "BM_PlainTcpCopy") / 1e3;
        if (quic <= 0 || tcp <= 0)
            return;
        const double megabytes = kBlobBytes / 1e6;
        std::printf("\n32 MiB blob over QUIC: %.0f MB/s (goal >= 100 MB/s); plain TCP copy: "
                    "%.0f MB/s; blob time / TCP time (medians): %.1fx\n",
                    megabytes / quic, megabytes / tcp, quic / tcp);
        const double event = vantrel::bench::median(m, "BM_DuetBlobToEvent") / 1e3;
        if (event > 0)
            std::printf("32 MiB blob from the peer to the duet:blob text: %.0f MB/s; "
                        "event time / bare blob time (medians): %.2fx (goal <= 1.5x)\n",
                        megabytes / event, event / quic);
        const double push = vantrel::bench::median(m, "BM_DuetPushToEvent") / 1e3;
        if (push > 0)
            std::printf("32 MiB snapshot from the data URL (as duet_push_item gets it) to the "
                        "peer's duet:blob text: push time / bare blob time (medians): %.2fx; "
                        "bench/duet-push.js adds the window's channel both ways\n",
                        push / quic);
    });
}
