#pragma once

// Shared by the Duet state tests: instances of the real state on a rig with what they emitted
// and logged, a bare peer that speaks the protocol by hand, and the fixture that builds both.

#include "core/base64.h"
#include "duet/blob_stream.h"
#include "duet/frame_io.h"
#include "duet/hello.h"
#include "duet/invite.h"
#include "duet/state.h"
#include "duet_test_support.h"

#include <algorithm>
#include <condition_variable>
#include <gmock/gmock.h>

namespace vantrel::duet::test_support {

struct Event
{
    std::string name;
    std::string payload;
    std::chrono::steady_clock::time_point at{};
};

// What a state emitted and logged, in order.
class Recorder
{
public:
    void add(std::string_view name, std::string payload)
    {
        {
            std::lock_guard lock(m_mutex);
            m_events.push_back(
                {std::string(name), std::move(payload), std::chrono::steady_clock::now()});
        }
        m_changed.notify_all();
    }
    void log(std::string_view line)
    {
        {
            std::lock_guard lock(m_mutex);
            m_log.emplace_back(line);
        }
        m_changed.notify_all();
    }

    // The event at `index`, waiting for it to come.
    Event at(std::size_t index)
    {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, 15s, [&] { return m_events.size() > index; }))
            return {"(none)", "(no event " + std::to_string(index) + ")"};
        return m_events[index];
    }
    // The index of the first event called `name` at or after `from`, waiting for it.
    std::optional<std::size_t> find(const std::string& name, std::size_t from = 0,
                                    std::chrono::milliseconds wait = 15s)
    {
        std::unique_lock lock(m_mutex);
        std::optional<std::size_t> found;
        m_changed.wait_for(lock, wait, [&] {
            for (std::size_t i = from; i < m_events.size(); ++i)
                if (m_events[i].name == name)
                    return (found = i).has_value();
            return false;
        });
        return found;
    }
    std::vector<Event> all()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    std::size_t count()
    {
        std::lock_guard lock(m_mutex);
        return m_events.size();
    }
    bool waitForLog(const std::string& line)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(
            lock, 15s, [&] { return std::find(m_log.begin(), m_log.end(), line) != m_log.end(); });
    }
    std::vector<std::string> logLines()
    {
        std::lock_guard lock(m_mutex);
        return m_log;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
    std::vector<std::string> m_log;
};

inline ::testing::AssertionResult isEvent(const Event& event, const std::string& name,
                                          const std::string& payload)
{
    if (event.name == name && event.payload == payload)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << event.name << " " << event.payload.substr(0, 300);
}

// One instance: its state on the rig, what it emitted and how often it bound.
struct Instance
{
    std::shared_ptr<DuetState> state;
    Recorder events;
    std::atomic<int> binds{0};
    std::string id;
};

// A bare peer that speaks the protocol by hand.
struct Peer
{
    std::shared_ptr<Endpoint> endpoint;
    std::shared_ptr<Connection> connection;
    BiStream control;

    std::string id() const { return endpointIdText(endpoint->id()); }

    // Dials the invite's address and runs the hello exchange with the invite's token (or the
    // one given); answers the peer's hello or the failure.
    Result<PeerHello> dial(const std::string& inviteText, std::string name = "Probe",
                           std::optional<std::optional<std::string>> token = std::nullopt)
    {
        auto invite = readInvite(inviteText);
        if (!invite)
            return fail(invite.error());
        auto conn = endpoint->connect(invite->addr, kAlpn);
        if (!conn)
            return fail(conn.error());
        connection = *conn;
        auto bi = connection->openBi();
        if (!bi)
            return fail(bi.error());
        control = std::move(*bi);
        Hello hello = makeHello(endpoint->id(), std::move(name), "8.6.8");
        hello.inviteToken = token ? *token : invite->token;
        return exchangeHelloDialling(control, hello, connection->remoteId());
    }

    Result<void> send(const Frame& frame) { return writeFrame(*control.send, frame); }

    // A blob stream carrying `header` and then `body` as given, whatever the header says.
    Result<void> rawBlob(const BlobHeader& header, std::string_view body)
    {
        auto stream = connection->openUni();
        if (!stream)
            return fail(stream.error());
        if (auto written = writeBlobHeader(**stream, header); !written)
            return written;
        if (!body.empty())
            if (auto written = (*stream)->writeAll(body); !written)
                return written;
        return (*stream)->finish();
    }
};

class DuetStateTest : public ::testing::TestWithParam<Transport>
{
protected:
    void SetUp() override { m_rig = makeRig(GetParam()); }
    void TearDown() override
    {
        for (auto& instance : m_instances)
            instance->state->shutdown();
    }

    Instance& instance(std::uint8_t seed,
                       std::chrono::milliseconds helloTimeout = std::chrono::seconds(10),
                       std::chrono::milliseconds reconnectWindow = std::chrono::seconds(8))
    {
        auto made = std::make_unique<Instance>();
        Instance* self = made.get();
        DuetEnvironment environment;
        environment.identity = keyFrom(seed);
        environment.appVersion = "8.6.8";
        environment.bind = [this,
                            self](const SecretKey& key) -> Result<std::shared_ptr<Endpoint>> {
            ++self->binds;
            std::this_thread::sleep_for(30ms); // lets a second caller arrive meanwhile
            EndpointConfig config = testConfig(0);
            config.secretKey = key;
            auto endpoint = m_rig->bind(config);
            if (!endpoint)
                return fail("bind failed");
            return endpoint;
        };
        environment.emit = [self](std::string_view name, std::string payload) {
            self->events.add(name, std::move(payload));
        };
        environment.log = [self](std::string_view line) { self->events.log(line); };
        environment.hostName = "testhost";
        environment.helloTimeout = helloTimeout;
        environment.reconnectWindow = reconnectWindow;
        self->state = DuetState::create(std::move(environment));
        self->id = endpointIdText(endpointIdOf(keyFrom(seed)));
        m_instances.push_back(std::move(made));
        return *self;
    }

    Peer peer(std::uint8_t seed) { return Peer{m_rig->bind(testConfig(seed)), nullptr, {}}; }

    std::string inviteOf(Instance& instance)
    {
        auto invite = instance.state->makeInvite();
        EXPECT_TRUE(invite.ok()) << invite.error();
        return invite ? *invite : std::string();
    }

    // An invite of `instance` whose address runs along a path the rig can cut.
    std::string routedInvite(Instance& instance)
    {
        auto invite = readInvite(inviteOf(instance));
        auto endpoint = instance.state->ensureEndpoint();
        EXPECT_TRUE(invite.ok() && endpoint.ok());
        if (!invite || !endpoint)
            return {};
        return makeInviteText(m_rig->route(**endpoint), invite->token.value_or(""));
    }

    static std::string connected(const std::string& id, const std::string& name, bool resume)
    {
        return R"({"remoteId":")" + id + R"(","remoteName":")" + name + R"(","resume":)" +
               (resume ? "true" : "false") + "}";
    }

    // Waits for the connection to end and describes how.
    static std::string endOf(Connection& connection)
    {
        const ConnectionEnd end = connection.waitEnd();
        return std::to_string(end.code) + " " + end.reason;
    }

    std::unique_ptr<Rig> m_rig;
    std::vector<std::unique_ptr<Instance>> m_instances;
};

} // namespace vantrel::duet::test_support
