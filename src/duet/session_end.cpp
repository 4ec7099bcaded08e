// How a Duet session ends: the reconnect after a lost connection, ending a session locally,
// and the leave when the program goes.

#include "core/json.h"
#include "duet/hello.h"
#include "duet/state.h"

#include <condition_variable>
#include <thread>

namespace vantrel::duet {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kReconnectPoll = std::chrono::milliseconds(50);

// One dial back to the lost peer, run on a thread of its own so the reconnect task can give up
// at its deadline: transport calls have no time limit of their own, so the attempt's
// connection is closed then, and one that arrives later is closed at once.
struct ReconnectAttempt
{
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
    bool abandoned = false;
    std::shared_ptr<Connection> connection;
    std::optional<BiStream> control;
    std::optional<PeerHello> hello;
    std::string failure;

    void run(Endpoint& endpoint, const EndpointAddr& address, const Hello& own)
    {
        auto dialled = endpoint.connect(address, kAlpn);
        if (!dialled)
            return finish("reconnect connect: " + dialled.error());
        std::shared_ptr<Connection> conn = *dialled;
        {
            std::lock_guard lock(mutex);
            if (abandoned) {
                conn->close(kCloseStale.code, kCloseStale.reason);
                return;
            }
            connection = conn;
        }
        auto bi = conn->openBi();
        if (!bi) {
            conn->close(0, "");
            return finish("reconnect open: " + bi.error());
        }
        auto peer = exchangeHelloDialling(*bi, own, conn->remoteId());
        if (!peer) {
            conn->close(0, "");
            return finish(peer.error());
        }
        {
            std::lock_guard lock(mutex);
            control = std::move(*bi);
            hello = std::move(*peer);
            finished = true;
        }
        changed.notify_all();
    }

    void finish(std::string text)
    {
        {
            std::lock_guard lock(mutex);
            failure = std::move(text);
            finished = true;
        }
        changed.notify_all();
    }

    // False when the deadline came first; the attempt is then abandoned and its connection
    // closed.
    bool waitUntil(Clock::time_point deadline)
    {
        std::shared_ptr<Connection> late;
        {
            std::unique_lock lock(mutex);
            if (changed.wait_until(lock, deadline, [this] { return finished; }))
                return true;
            abandoned = true;
            late = connection;
        }
        if (late)
            late->close(kCloseStale.code, kCloseStale.reason);
        return false;
    }
};

} // namespace

bool DuetState::reconnectCurrent(std::uint64_t generation) const
{
    return m_generation == generation && m_reconnecting && !m_stopping;
}

void DuetState::reconnectTask(std::uint64_t generation)
{
    std::optional<EndpointAddr> address;
    {
        std::lock_guard lock(m_lastPeerAddressMutex);
        address = m_lastPeerAddress;
    }
    const auto deadline = Clock::now() + m_env.reconnectWindow;
    if (!address) {
        // This side accepted the session: the peer dials back, and the accept loop installs it.
        while (Clock::now() < deadline) {
            if (!reconnectCurrent(generation) || session())
                return;
            std::this_thread::sleep_for(
                std::min<Clock::duration>(kReconnectPoll, deadline - Clock::now()));
        }
        return giveUpReconnect(generation);
    }

    std::shared_ptr<Endpoint> endpoint;
    {
        std::lock_guard lock(m_endpointMutex);
        endpoint = m_endpoint;
    }
    if (!endpoint || endpoint->isClosed())
        return giveUpReconnect(generation);
    // No token: the peer admits this caller as the one it lost.
    auto attempt = std::make_shared<ReconnectAttempt>();
    const bool started =
        m_workers.start([attempt, endpoint, address = *address, own = ownHello()] {
            attempt->run(*endpoint, address, own);
        });
    if (!started || !attempt->waitUntil(deadline))
        return giveUpReconnect(generation);
    if (!attempt->hello) {
        m_env.log("[duet] reconnect failed: " + attempt->failure);
        return giveUpReconnect(generation);
    }
    std::shared_ptr<Connection> connection = attempt->connection;
    const bool installed =
        !m_stopping &&
        installRecord(connection, std::move(*attempt->control), attempt->hello->endpointId,
                      attempt->hello->displayName, true, generation);
    if (!installed)
        connection->close(kCloseStale.code, kCloseStale.reason);
}

void DuetState::giveUpReconnect(std::uint64_t generation)
{
    if (reconnectCurrent(generation) && !session())
        endSession("reconnect failed");
}

void DuetState::endSession(const std::string& reason)
{
    endSessionAfter(reason, false);
}

void DuetState::endSessionAfter(const std::string& reason, bool byeSent)
{
    m_reconnecting = false;
    ++m_generation;
    m_senderSeq = 0;
    {
        std::lock_guard lock(m_lastPeerAddressMutex);
        m_lastPeerAddress.reset();
    }
    std::shared_ptr<const SessionRecord> record;
    {
        std::lock_guard lock(m_sessionMutex);
        record = std::exchange(m_session, nullptr);
    }
    std::string remoteId;
    if (record) {
        bool finished = false;
        // Never waits behind a command writing a frame.
        if (std::unique_lock lock(record->control->mutex, std::try_to_lock); lock.owns_lock())
            finished = record->control->stream->finish().ok();
        // The peer closes once it has read the Bye; closing first could overtake it, and the
        // peer would take a lost connection for a reconnect.
        if (byeSent && finished) {
            const auto deadline = Clock::now() + m_env.byeWait;
            while (!record->connection->end() && Clock::now() < deadline && !m_stopping)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        record->connection->close(kCloseBye.code, kCloseBye.reason);
        remoteId = record->peerId;
    } else {
        std::lock_guard lock(m_lastRemoteIdMutex);
        remoteId = m_lastRemoteId;
    }
    {
        std::lock_guard lock(m_lastRemoteIdMutex);
        m_lastRemoteId.clear();
    }
    {
        std::lock_guard lock(m_lastRemoteNameMutex);
        m_lastRemoteName.clear();
    }
    emit("duet:disconnected", toJsonText(Json{{"remoteId", remoteId}, {"reason", reason}}));
}

void DuetState::disconnect(const std::optional<std::string>& reason)
{
    m_leaving = true;
    const bool byeSent = sendFrame(Bye{reason.value_or("left")}).ok();
    endSessionAfter("local", byeSent);
    m_leaving = false;
}

void DuetState::leave()
{
    if (m_leaveStarted.exchange(true))
        return;
    m_leaving = true;
    const bool byeSent = sendFrame(Bye{"left"}).ok();
    endSessionAfter("local", byeSent);
    {
        // Closing the endpoint below ends the accept loop.
        std::lock_guard lock(m_acceptTaskMutex);
        m_acceptTaskStarted = false;
    }
    std::shared_ptr<Endpoint> endpoint;
    {
        std::lock_guard lock(m_endpointMutex);
        endpoint = std::move(m_endpoint);
    }
    m_leaving = false;
    if (endpoint)
        endpoint->close();
}

void DuetState::leaveWithin(std::chrono::milliseconds budget)
{
    struct Done
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    const bool started = m_workers.start([self = shared_from_this(), done] {
        self->leave();
        {
            std::lock_guard lock(done->mutex);
            done->done = true;
        }
        done->changed.notify_all();
    });
    if (!started)
        return;
    std::unique_lock lock(done->mutex);
    done->changed.wait_for(lock, budget, [&] { return done->done; });
}

} // namespace vantrel::duet
