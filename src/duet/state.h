#pragma once

// The one Duet state of a run and the session service built on it: the endpoint bound on first
// use, invites, dialling an invite, the inbound accept loop, installing a session, and the
// running session's control loop and blob receiver, which turn the peer's frames and pictures
// into `duet:*` events. No Qt and no reply JSON here: the host gives a binder, an event sink
// and a log sink.
//
// Each slot has a mutex of its own. Two are held together only while binding (endpoint slot,
// then the accept-task slot). None is held across a network wait, except a session's control
// send half, held while one frame is written.

#include "core/result.h"
#include "duet/address.h"
#include "duet/identity.h"
#include "duet/identity_store.h"
#include "duet/invite_tokens.h"
#include "duet/protocol.h"
#include "duet/transport.h"
#include "duet/workers.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::duet {

// What the host hands the state.
struct DuetEnvironment
{
    SecretKey identity{};
    std::string appVersion;
    // Binds an endpoint for the key (the program: QUIC on [::]:0 with kAlpn).
    std::function<Result<std::shared_ptr<Endpoint>>(const SecretKey&)> bind;
    // Sends one event to the user interface; never fails towards its caller. The payload is
    // compact JSON text with its keys in their documented order.
    std::function<void(std::string_view name, std::string payloadJson)> emit;
    LogSink log;
    // This computer's name for the "endpoint bound" line.
    std::string hostName;
    // How long each side waits for the other's Hello before closing the connection.
    std::chrono::milliseconds helloTimeout{10'000};
};

// The control stream's send half, shared by the commands and the session's own tasks; each
// writes one whole frame under its lock.
struct ControlSender
{
    std::mutex mutex;
    std::unique_ptr<SendStream> stream;
};

struct SessionRecord
{
    std::uint64_t serial = 0; // tells a session's loops apart from a later session's
    std::string peerId;
    std::string peerName;
    std::shared_ptr<Connection> connection;
    std::shared_ptr<ControlSender> control;
};

struct ConnectAnswer
{
    std::string remoteId;
    std::string remoteName;
};

class DuetState : public std::enable_shared_from_this<DuetState>
{
public:
    static std::shared_ptr<DuetState> create(DuetEnvironment environment);
    ~DuetState();
    DuetState(const DuetState&) = delete;
    DuetState& operator=(const DuetState&) = delete;

    const EndpointId& endpointId() const { return m_id; }

    // The bound endpoint, binding it (and starting the accept loop) on first use or when the
    // one in the slot was closed. Concurrent callers bind once.
    Result<std::shared_ptr<Endpoint>> ensureEndpoint();
    // `duet_get_invite`: a new one-time token with the endpoint's current address.
    Result<std::string> makeInvite();
    // `duet_connect`.
    Result<ConnectAnswer> connect(std::string_view invite,
                                  const std::optional<std::string>& displayName);

    // Stores the normalised name; an empty one presents "Vantrel".
    void setDisplayName(std::string_view name);
    std::string presentedDisplayName() const;

    // Installs a session: resets the sender sequence unless resuming, replaces (and closes as
    // stale) any session still in the slot, emits `duet:connected` and starts the blob
    // receiver and the control loop.
    void install(std::shared_ptr<Connection> connection, BiStream control, std::string peerId,
                 std::string peerName, bool resume);

    // The running session, if any.
    std::shared_ptr<const SessionRecord> session() const;
    std::atomic<std::uint64_t>& senderSeq() { return m_senderSeq; }
    std::uint64_t generation() const { return m_generation.load(); }
    std::atomic<bool>& reconnecting() { return m_reconnecting; }
    std::atomic<bool>& leaving() { return m_leaving; }

    // Closes the endpoint, which ends every loop, and joins the state's threads. Later calls
    // to bind fail.
    void shutdown();

private:
    explicit DuetState(DuetEnvironment environment);

    Hello ownHello(std::optional<std::string> inviteToken = std::nullopt) const;
    void emit(std::string_view name, std::string payloadJson) const;
    void acceptLoop(std::shared_ptr<Endpoint> endpoint);
    void takeInbound(std::shared_ptr<Connection> connection);
    void rejectInbound(const std::string& text);
    void controlLoop(std::shared_ptr<const SessionRecord> record,
                     std::unique_ptr<RecvStream> recv);
    void blobReceiver(std::shared_ptr<Connection> connection);
    bool holdsSession(std::uint64_t serial) const;
    // The session ended by the peer (its Bye's reason) or lost ("reconnect failed").
    void sessionLoss(std::uint64_t serial, const std::string& peerId, const std::string& reason);

    const DuetEnvironment m_env;
    const EndpointId m_id;
    InviteTokens m_tokens;
    Workers m_workers;
    std::atomic<bool> m_stopping{false};

    mutable std::mutex m_endpointMutex;
    std::shared_ptr<Endpoint> m_endpoint;
    std::mutex m_acceptTaskMutex;
    bool m_acceptTaskStarted = false;
    mutable std::mutex m_sessionMutex;
    std::shared_ptr<const SessionRecord> m_session;
    mutable std::mutex m_displayNameMutex;
    std::string m_displayName;
    std::mutex m_lastPeerAddressMutex;
    std::optional<EndpointAddr> m_lastPeerAddress;
    mutable std::mutex m_lastRemoteIdMutex;
    std::string m_lastRemoteId;
    std::mutex m_lastRemoteNameMutex;
    std::string m_lastRemoteName;

    std::atomic<std::uint64_t> m_senderSeq{0};
    std::atomic<std::uint64_t> m_generation{0};
    std::atomic<std::uint64_t> m_serials{0};
    std::atomic<bool> m_reconnecting{false};
    std::atomic<bool> m_leaving{false};
};

} // namespace vantrel::duet
