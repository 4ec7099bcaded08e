#pragma once

// The one Duet state of a run and the session service built on it: the endpoint bound on first
// use, invites, dialling an invite, the inbound accept loop, installing a session, the running
// session's control loop and blob receiver, which turn the peer's frames and pictures into
// `duet:*` events, the reconnect after a lost connection, ending a session, and what the
// commands send. No Qt here: the host gives a binder, an event sink and a log sink.
//
// Each slot has a mutex of its own. Two are held together only while binding (endpoint slot,
// then the accept-task slot) and in status() (session slot, then the last remote id, then the
// last remote name). None is held across a network wait, except a session's control send half,
// held while one frame is written.
//
// The generation counter changes whenever a session is installed, lost or ended: a reconnect
// task acts only while it still holds the value it was started with.

#include "core/result.h"
#include "duet/address.h"
#include "duet/identity.h"
#include "duet/identity_store.h"
#include "duet/invite_tokens.h"
#include "duet/protocol.h"
#include "duet/snapshot.h"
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
    // When set, takes each `duet:blob` of kBlobBesideFrom bytes or more: the payload without
    // its `dataUrl`, and that data URL as a text of its own, so it is never written into JSON.
    // Unset, every blob goes to `emit` whole.
    static constexpr std::size_t kBlobBesideFrom = std::size_t(1) << 20;
    std::function<void(std::string payloadJson, std::shared_ptr<const std::string> dataUrl)>
        emitBlob;
    LogSink log;
    // This computer's name for the "endpoint bound" line.
    std::string hostName;
    // How long each side waits for the other's Hello before closing the connection.
    std::chrono::milliseconds helloTimeout{10'000};
    // How long a lost session is re-dialled or awaited before it is over.
    std::chrono::milliseconds reconnectWindow{8'000};
    // How long a leave waits for the peer to close after its Bye.
    std::chrono::milliseconds byeWait{1'000};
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

// `duet_status`: the remote keys are present while connected or reconnecting.
struct DuetStatus
{
    std::optional<std::string> endpointId;
    bool connected = false;
    bool reconnecting = false;
    std::optional<std::string> remoteId;
    std::optional<std::string> remoteName;
};

// Its answer: `remoteId` and `remoteName` only when present.
Json statusJson(const DuetStatus& status);

inline constexpr std::string_view kNotInDuet = "Not in a Duet.";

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

    // One control frame to the peer ("Not in a Duet." without a session).
    Result<void> sendFrame(const Frame& frame);
    // `duet_push_item`: the `Item` frame and, with a snapshot, its blob; answers the sequence
    // number drawn for it.
    Result<std::uint64_t> pushItem(const std::string& itemId, const Json& payload,
                                   const std::optional<Snapshot>& snapshot);
    DuetStatus status() const;
    // `duet_disconnect`: Bye with the reason ("left" when absent), then the session ends here
    // with "local". The endpoint stays bound.
    void disconnect(const std::optional<std::string>& reason);
    // Ends whatever session there is and always emits `duet:disconnected` with the reason.
    void endSession(const std::string& reason);
    // The leave when the program goes: Bye "left", the session ended with "local", the accept
    // loop and the endpoint closed. Runs once; later calls return at once.
    void leave();
    // leave() on a thread of the state, waited for at most `budget`; shutdown() then ends
    // whatever it still waits on.
    void leaveWithin(std::chrono::milliseconds budget);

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
    bool isLastRemote(const std::string& peerId) const;
    // install(); with `onlyIn` only while that generation is current, the slot empty and
    // reconnecting still set (checked under the slot's lock), else false and nothing done.
    bool installRecord(std::shared_ptr<Connection> connection, BiStream control,
                       std::string peerId, std::string peerName, bool resume,
                       std::optional<std::uint64_t> onlyIn);
    // The control loop stopped: with the peer's Bye reason the session is over, without one
    // the connection was lost and a reconnect starts.
    void sessionLoss(std::uint64_t serial, const std::string& peerId,
                     const std::optional<std::string>& reason);
    void reconnectTask(std::uint64_t generation);
    // Ends the session with "reconnect failed" if the reconnect for `generation` is still the
    // situation; quiet otherwise.
    void giveUpReconnect(std::uint64_t generation);
    bool reconnectCurrent(std::uint64_t generation) const;
    void endSessionAfter(const std::string& reason, bool byeSent);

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
    mutable std::mutex m_lastRemoteNameMutex;
    std::string m_lastRemoteName;

    std::atomic<std::uint64_t> m_senderSeq{0};
    std::atomic<std::uint64_t> m_generation{0};
    std::atomic<std::uint64_t> m_serials{0};
    std::atomic<bool> m_reconnecting{false};
    std::atomic<bool> m_leaving{false};
    std::atomic<bool> m_leaveStarted{false};
};

} // namespace vantrel::duet
