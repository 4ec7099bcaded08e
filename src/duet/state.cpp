/*
 * Holds one session with a peer and turns what that peer sends into `duet:*` events. connect()
 * dials an invite, while acceptLoop() passes inbound connections to takeInbound(); both exchange
 * hellos under a HelloWatchdog and end in installRecord(). That fills the slot guarded by
 * m_sessionMutex and starts two workers, controlLoop() for frames and blobReceiver() for pictures.
 * When the control loop stops, sessionLoss() ends the session if a Bye came and otherwise starts a
 * reconnect. Serials and the generation counter let work of an earlier session notice that it no
 * longer counts. shutdown() closes first and joins last.
 */
#include "duet/state.h"

#include "core/base64.h"
#include "core/json.h"
#include "core/large_text.h"
#include "duet/blob_stream.h"
#include "duet/display_name.h"
#include "duet/frame_io.h"
#include "duet/hello.h"
#include "duet/invite.h"

#include <condition_variable>
#include <thread>

namespace vantrel::duet {
namespace {

constexpr std::string_view kAlreadyInDuet = "Already in a Duet. Leave the current one first.";
constexpr std::string_view kSpentInvite =
    "That invite was already used or has expired. Ask for a new one.";

// Closes a connection when its hello has not been exchanged in time, so a silent peer holds
// neither the accept loop nor a dialling command.
class HelloWatchdog
{
public:
    HelloWatchdog(std::shared_ptr<Connection> connection, std::chrono::milliseconds timeout)
    {
        // Started in the body, after all members exist, because the thread uses the mutex, the
        // condition and both flags at once. It owns a reference to the connection, so the close
        // below has a live object whatever the caller does with its own.
        m_thread = std::thread([this, connection = std::move(connection), timeout] {
            std::unique_lock lock(m_mutex);
            // The predicate covers a disarm that comes before the wait begins as well as spurious
            // wake-ups. The outcome is decided under the lock, so exactly one of disarmed in time
            // or fired holds.
            if (m_changed.wait_for(lock, timeout, [this] { return m_disarmed; }))
                return;
            m_fired = true;
            // Released before closing, so that disarm() and fired() on the other thread are not
            // held up while the close runs.
            lock.unlock();
            connection->close(0, "hello timed out");
        });
    }
    ~HelloWatchdog()
    {
        // Without this, an early return in the guarded scope would sit in join() for the rest of
        // the timeout.
        disarm();
        m_thread.join();
    }
    HelloWatchdog(const HelloWatchdog&) = delete;
    HelloWatchdog& operator=(const HelloWatchdog&) = delete;

    // Stops the clock; false when it had already run out.
    bool disarm()
    {
        {
            std::lock_guard lock(m_mutex);
            m_disarmed = true;
        }
        m_changed.notify_all();
        // Once this returns true the answer is final, since the thread can then only find
        // m_disarmed set. With a 10 s timeout, a hello done after 9 s gives true; one done after
        // 11 s gives false, and the connection is being closed although the exchange itself
        // succeeded.
        std::lock_guard lock(m_mutex);
        return !m_fired;
    }
    bool fired()
    {
        std::lock_guard lock(m_mutex);
        return m_fired;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_disarmed = false;
    bool m_fired = false;
    std::thread m_thread;
};

// True only for the peer's own close with both the code and the reason of a refused invite. A
// connection that is still open has no end and gives false.
bool closedForInvite(const Connection& connection)
{
    const auto end = connection.end();
    return end && end->cause == ConnectionEnd::Cause::ClosedByPeer &&
           end->code == kCloseInvite.code && end->reason == kCloseInvite.reason;
}

std::string payload(const Json& value)
{
    return toJsonText(value);
}

// `duet:blob` without its data URL, which goes beside it.
std::string blobHeaderPayload(const BlobHeader& h)
{
    return payload(Json{
        {"blobId", h.blobId}, {"itemId", h.itemId}, {"width", h.width}, {"height", h.height}});
}

std::shared_ptr<const std::string> dataUrlOf(const Blob& blob)
{
    const std::string head = "data:" + blob.header.mime + ";base64,";
    // Sized once for the whole text, then filled in two steps: the head at offset 0, the Base64
    // right behind it. For image/png the head is 22 characters, so 3,000,000 bytes of picture make
    // a text of 4,000,022.
    auto out = std::make_shared<std::string>(
        core::largeText(head.size() + core::base64Length(blob.bytes.size())));
    head.copy(out->data(), head.size());
    core::base64EncodeTo(
        out->data() + head.size(),
        std::string_view(reinterpret_cast<const char*>(blob.bytes.data()), blob.bytes.size()));
    return out;
}

// `duet:blob` written directly: the data URL is tens of megabytes of Base64 that needs no
// escaping, and the media type is one of four fixed texts.
std::string blobPayload(const Blob& blob)
{
    const BlobHeader& h = blob.header;
    std::string out;
    // The fixed text with the quotes around the ids takes 70 characters, which leaves 90 of the
    // 160 for the two numbers and the media type. Ids that grow through escaping can at worst cost
    // a reallocation, not a wrong result.
    out.reserve(core::base64Length(blob.bytes.size()) + h.blobId.size() + h.itemId.size() + 160);
    out += R"({"blobId":)";
    // The ids go through the JSON writer, which adds the quotes and escapes what needs it; the
    // pieces appended by hand around them must supply only keys and commas.
    out += toJsonText(Json(h.blobId));
    out += R"(,"itemId":)";
    out += toJsonText(Json(h.itemId));
    out += R"(,"width":)";
    out += std::to_string(h.width);
    out += R"(,"height":)";
    out += std::to_string(h.height);
    out += R"(,"dataUrl":"data:)";
    out += h.mime;
    out += ";base64,";
    // Encoded in place: a second copy of tens of megabytes costs as much as the encoding.
    const std::size_t at = out.size();
    out.resize(at + core::base64Length(blob.bytes.size()));
    core::base64EncodeTo(
        out.data() + at,
        std::string_view(reinterpret_cast<const char*>(blob.bytes.data()), blob.bytes.size()));
    out += "\"}";
    return out;
}

} // namespace

std::shared_ptr<DuetState> DuetState::create(DuetEnvironment environment)
{
    // The constructor is private, so make_shared cannot reach it. Shared ownership is required,
    // because the workers are started with shared_from_this().
    return std::shared_ptr<DuetState>(new DuetState(std::move(environment)));
}

// The id is derived from m_env, not from the parameter, which has been moved from by then. This
// relies on m_env being declared before m_id.
DuetState::DuetState(DuetEnvironment environment)
    : m_env(std::move(environment)), m_id(endpointIdOf(m_env.identity))
{
}

DuetState::~DuetState()
{
    // The workers started in this file hold a shared_ptr to the state, so a running loop keeps it
    // from being destroyed. An owner that wants the loops to end has to call shutdown() itself
    // instead of just dropping its reference.
    shutdown();
}

void DuetState::emit(std::string_view name, std::string payloadJson) const
{
    // The sink is optional: calling an empty std::function would throw, so without one the event
    // is dropped.
    if (m_env.emit)
        m_env.emit(name, std::move(payloadJson));
}

Hello DuetState::ownHello(std::optional<std::string> inviteToken) const
{
    // The name is read afresh for each hello. The token is set only when dialling; the reply to an
    // inbound peer carries none.
    Hello hello = makeHello(m_id, presentedDisplayName(), m_env.appVersion);
    hello.inviteToken = std::move(inviteToken);
    return hello;
}

void DuetState::setDisplayName(std::string_view name)
{
    // Normalised before the lock is taken, which then covers just the assignment. A running
    // session's peer is not told: the new name shows in the next hello.
    std::string normalised = normalizeDisplayName(name);
    std::lock_guard lock(m_displayNameMutex);
    m_displayName = std::move(normalised);
}

std::string DuetState::presentedDisplayName() const
{
    std::lock_guard lock(m_displayNameMutex);
    return presentedName(m_displayName);
}

std::shared_ptr<const SessionRecord> DuetState::session() const
{
    // Hands out a shared reference, so the record stays valid for the caller even after the slot
    // is emptied or refilled. It may be out of date as soon as the lock is released; code that
    // must act on the current session has to check under m_sessionMutex.
    std::lock_guard lock(m_sessionMutex);
    return m_session;
}

// ---- endpoint and invites -------------------------------------------------------------------

Result<std::shared_ptr<Endpoint>> DuetState::ensureEndpoint()
{
    // Held through the bind, so a second caller waits and then finds the endpoint of the first in
    // the slot.
    std::lock_guard lock(m_endpointMutex);
    if (m_endpoint && !m_endpoint->isClosed())
        return m_endpoint;
    // Checked under the lock that shutdown() takes after setting the flag. A bind already under
    // way finishes first and its endpoint is then closed by shutdown(); a later one stops here.
    if (m_stopping)
        return fail("duet: failed to bind endpoint: the program is closing");
    auto bound = m_env.bind(m_env.identity);
    if (!bound)
        return fail("duet: failed to bind endpoint: " + bound.error());
    std::shared_ptr<Endpoint> endpoint = *bound;
    m_env.log("[duet] endpoint bound as " + endpointIdText(endpoint->id()) + " (host " +
              m_env.hostName + ")");
    {
        std::lock_guard task(m_acceptTaskMutex);
        // A loop of an earlier, closed endpoint has ended or is ending; it is not waited for.
        m_acceptTaskStarted =
            m_workers.start([self = shared_from_this(), endpoint] { self->acceptLoop(endpoint); });
    }
    // Reached with an endpoint in the slot only when that one already reported itself closed,
    // since an open one was returned at the top.
    if (m_endpoint)
        m_endpoint->close();
    m_endpoint = endpoint;
    return endpoint;
}

Result<std::string> DuetState::makeInvite()
{
    // Bound before the token is minted, so a failed bind leaves no token behind that nobody was
    // given.
    auto endpoint = ensureEndpoint();
    if (!endpoint)
        return fail(endpoint.error());
    (void)(*endpoint)->waitOnline(std::chrono::seconds(8)); // running out of time is no error
    return makeInviteText((*endpoint)->address(), m_tokens.mint());
}

// ---- dialling -------------------------------------------------------------------------------

Result<ConnectAnswer> DuetState::connect(std::string_view inviteText,
                                         const std::optional<std::string>& displayName)
{
    // Stored before any check, so the new name stays in force even when the connect itself fails.
    if (displayName)
        setDisplayName(*displayName);
    // A session waiting for its lost peer counts as running too, although its slot is empty.
    if (session() || m_reconnecting)
        return fail(std::string(kAlreadyInDuet));
    auto invite = readInvite(inviteText);
    if (!invite)
        return fail(invite.error());
    auto endpoint = ensureEndpoint();
    if (!endpoint)
        return fail(endpoint.error());
    if (invite->addr.id == m_id)
        return fail("That invite is this instance's own.");
    auto connection = (*endpoint)->connect(invite->addr, kAlpn);
    if (!connection)
        return fail("duet: connect failed: " + connection.error());
    std::shared_ptr<Connection> conn = *connection;
    auto control = conn->openBi();
    if (!control) {
        // Each failure from here on closes the connection explicitly, so the peer is not left
        // holding one that no session will use.
        conn->close(0, "");
        return fail("duet: open control stream failed: " + control.error());
    }
    Result<PeerHello> hello = fail("");
    {
        // The inner scope ends the watchdog, and joins its thread, before the result is judged.
        // From then on no late timeout can close a connection that is about to be installed.
        HelloWatchdog watchdog(conn, m_env.helloTimeout);
        hello = exchangeHelloDialling(*control, ownHello(invite->token), conn->remoteId());
        // An exchange that succeeded just as the clock ran out is turned into a failure, because
        // the watchdog is closing that connection. The empty text is replaced right below:
        // disarm() returns false only when fired() is true.
        if (hello && !watchdog.disarm())
            hello = fail("");
        if (!hello && watchdog.fired())
            hello = fail("duet: hello timed out");
    }
    if (!hello) {
        // A peer refuses an invite by closing the connection, not with a frame, so the exchange
        // just fails with a general error. The close code and reason are what allow the clearer
        // text.
        const std::string text =
            closedForInvite(*conn) ? std::string(kSpentInvite) : hello.error();
        conn->close(0, "");
        return fail(text);
    }
    {
        // Stored before install(), because the session's loops start there and can report a loss
        // at once. Only dialling records an address here; takeInbound() has none to record.
        std::lock_guard lock(m_lastPeerAddressMutex);
        m_lastPeerAddress = invite->addr;
    }
    ConnectAnswer answer{hello->endpointId, hello->displayName};
    install(std::move(conn), std::move(*control), hello->endpointId, hello->displayName, false);
    return answer;
}

// ---- the inbound accept loop ----------------------------------------------------------------

void DuetState::acceptLoop(std::shared_ptr<Endpoint> endpoint)
{
    // Inbound peers are taken one after another on this thread, so a slow hello delays the next
    // peer by up to the hello timeout. A failed handshake skips that peer only; the loop ends with
    // its endpoint.
    for (;;) {
        auto incoming = endpoint->accept();
        if (!incoming)
            return; // the endpoint was closed
        auto connection = (*incoming)->accept();
        if (!connection) {
            m_env.log("[duet] inbound handshake failed: " + connection.error());
            continue;
        }
        takeInbound(std::move(*connection));
    }
}

void DuetState::rejectInbound(const std::string& text)
{
    // Used for exchanges that broke or timed out, which the user gets to see. Busy and invite
    // refusals do not pass through here and raise no event.
    m_env.log("[duet] inbound session rejected: " + text);
    emit("duet:error", payload(Json{{"message", text}}));
}

void DuetState::takeInbound(std::shared_ptr<Connection> connection)
{
    const std::string peerId = endpointIdText(connection->remoteId());
    // A second peer while paired is turned away. The same peer dialling again proves that its
    // side of the session is gone (a peer dials only without a session), so it replaces it.
    if (auto running = session(); running && running->peerId != peerId) {
        connection->close(kCloseBusy.code, kCloseBusy.reason);
        return;
    }
    // While a lost session waits for its peer, only that peer (as its handshake proved it) may
    // come back; anyone else would take the resume meant for it.
    if (m_reconnecting && !isLastRemote(peerId)) {
        connection->close(kCloseBusy.code, kCloseBusy.reason);
        return;
    }

    // Covers all three steps that wait on the peer: accepting the control stream, reading its
    // hello and writing the reply. On each early return its destructor disarms and joins.
    HelloWatchdog watchdog(connection, m_env.helloTimeout);
    auto control = connection->acceptBi();
    if (!control) {
        // The timeout is asked about first, since a close by the watchdog makes the pending call
        // fail with an error that does not name the real cause.
        rejectInbound(watchdog.fired() ? "hello timed out"
                                       : "accept control stream: " + control.error());
        connection->close(0, "");
        return;
    }
    auto hello = readHello(*control->recv, connection->remoteId());
    if (!hello) {
        rejectInbound(watchdog.fired() ? "hello timed out" : hello.error());
        connection->close(0, "");
        return;
    }

    // Waiting for the hello can take seconds, in which a session may end or a reconnect begin or
    // finish. Session and flag are therefore read again, and the flag just once, so that the
    // decisions below share one value.
    const auto running = session();
    const bool replacing = running && running->peerId == peerId;
    const bool reconnecting = m_reconnecting.load();
    const bool resumingLost = reconnecting && isLastRemote(peerId);
    if (reconnecting && !resumingLost && !replacing) {
        connection->close(kCloseBusy.code, kCloseBusy.reason);
        return;
    }
    // Only tests the token. It is spent further down, after the reply has gone out in time, so an
    // exchange that breaks off does not use up the invite.
    const bool invited = hello->inviteToken && m_tokens.admits(*hello->inviteToken);
    if (!invited && !replacing && !resumingLost) {
        m_env.log("[duet] inbound session refused: no unspent invite");
        connection->close(kCloseInvite.code, kCloseInvite.reason);
        return;
    }

    // If the write fails, disarm() is not called. If the write succeeds but the clock had run out,
    // `written` holds no error, which is why fired() is asked before written.error() is touched.
    if (auto written = writeFrame(*control->send, ownHello()); !written || !watchdog.disarm()) {
        rejectInbound(watchdog.fired() ? "hello timed out" : written.error());
        connection->close(0, "");
        return;
    }
    if (invited)
        m_tokens.spend(*hello->inviteToken);
    // An invite does not decide this: a new peer with a token gets false and the sender sequence
    // starts at 0, while the peer of the running or lost session gets true and the count goes on,
    // even if it brought a token.
    const bool resume = replacing || resumingLost;
    install(std::move(connection), std::move(*control), hello->endpointId, hello->displayName,
            resume);
}

// ---- installing and running a session -------------------------------------------------------

void DuetState::install(std::shared_ptr<Connection> connection, BiStream control,
                        std::string peerId, std::string peerName, bool resume)
{
    installRecord(std::move(connection), std::move(control), std::move(peerId),
                  std::move(peerName), resume, std::nullopt);
}

bool DuetState::installRecord(std::shared_ptr<Connection> connection, BiStream control,
                              std::string peerId, std::string peerName, bool resume,
                              std::optional<std::uint64_t> onlyIn)
{
    auto record = std::make_shared<SessionRecord>();
    // Pre-increment, so serials start at 1 and the 0 of a fresh record matches no installed
    // session.
    record->serial = ++m_serials;
    record->peerId = peerId;
    record->peerName = peerName;
    record->connection = connection;
    record->control = std::make_shared<ControlSender>();
    record->control->stream = std::move(control.send);

    std::shared_ptr<const SessionRecord> replaced;
    {
        std::lock_guard lock(m_sessionMutex);
        // All three conditions are tested under the same lock as the swap, so nothing can slip in
        // between. Say a loss made the generation 2 and its task holds 2: if the peer dials in
        // first, that install makes it 3, and the task's own attempt finds 3 and returns false.
        if (onlyIn && (m_generation != *onlyIn || m_session || !m_reconnecting))
            return false;
        // Reset under the slot's lock, under which pushItem() also draws its numbers, so no push
        // can pair the new session with a number of the old count.
        if (!resume)
            m_senderSeq = 0;
        m_reconnecting = false;
        ++m_generation;
        replaced = std::exchange(m_session, record);
    }
    // Its loops see the close, find a newer session in the slot and stop without an event.
    if (replaced)
        replaced->connection->close(kCloseStale.code, kCloseStale.reason);
    {
        // Kept apart from the session so that they outlast it: while reconnecting, the id decides
        // who may come back, and status() reports both.
        std::lock_guard lock(m_lastRemoteIdMutex);
        m_lastRemoteId = peerId;
    }
    {
        std::lock_guard lock(m_lastRemoteNameMutex);
        m_lastRemoteName = peerName;
    }
    // Sent before the loops start, so no signal, item or blob event of this session can precede
    // its `duet:connected`.
    emit("duet:connected",
         payload(Json{{"remoteId", peerId}, {"remoteName", peerName}, {"resume", resume}}));

    auto self = shared_from_this();
    m_workers.start([self, connection] { self->blobReceiver(connection); });
    // A lambda that captures a unique_ptr directly cannot be copied. Wrapped in a shared_ptr it
    // can, and the stream can still be moved out inside a lambda that is not mutable.
    auto recv = std::make_shared<std::unique_ptr<RecvStream>>(std::move(control.recv));
    m_workers.start([self, record, recv] { self->controlLoop(record, std::move(*recv)); });
    return true;
}

bool DuetState::isLastRemote(const std::string& peerId) const
{
    std::lock_guard lock(m_lastRemoteIdMutex);
    // The id is empty before the first session and after a Bye; the explicit test keeps an empty
    // id from matching then.
    return !m_lastRemoteId.empty() && m_lastRemoteId == peerId;
}

bool DuetState::holdsSession(std::uint64_t serial) const
{
    std::lock_guard lock(m_sessionMutex);
    return m_session && m_session->serial == serial;
}

void DuetState::controlLoop(std::shared_ptr<const SessionRecord> record,
                            std::unique_ptr<RecvStream> recv)
{
    // A reference into the record, valid for the whole loop because the parameter holds a share of
    // it. It supplies `from` and `authorId` in the events, so the author is the session's peer and
    // not something read from a frame.
    const std::string& from = record->peerId;
    // Stays empty unless a Bye arrives. A read error and a plain end of the stream thus both reach
    // sessionLoss() as a lost connection.
    std::optional<std::string> reason;
    for (;;) {
        auto frame = readFrame(*recv, kControlLimit);
        if (!frame) {
            // A local end (a leave, a replacement, the program closing) is no error.
            if (!m_leaving && !m_stopping && holdsSession(record->serial))
                emit("duet:error", payload(Json{{"message", frame.error()}}));
            break;
        }
        if (!*frame)
            break; // the peer finished the stream without a Bye
        if (auto* bye = std::get_if<Bye>(&**frame)) {
            reason = bye->reason;
            break;
        }
        std::visit(
            [&](const auto& f) {
                using F = std::decay_t<decltype(f)>;
                if constexpr (std::is_same_v<F, Signal>) {
                    emit("duet:signal", payload(Json{{"from", from}, {"payload", f.payload}}));
                } else if constexpr (std::is_same_v<F, Item>) {
                    // A null `blobId` means that no picture follows. Otherwise the picture travels
                    // on a stream of its own, read by another worker, so `duet:blob` may come
                    // before or after this event.
                    emit("duet:item",
                         payload(Json{{"authorId", from},
                                      {"itemId", f.itemId},
                                      {"senderSeq", f.senderSeq},
                                      {"blobId", f.blobId ? Json(*f.blobId) : Json(nullptr)},
                                      {"payload", f.payload}}));
                } else if constexpr (std::is_same_v<F, ItemRemoved>) {
                    emit("duet:item-removed",
                         payload(Json{{"authorId", from}, {"itemId", f.itemId}}));
                } else if constexpr (std::is_same_v<F, Clear>) {
                    emit("duet:clear", payload(Json{{"authorId", from}}));
                } else if constexpr (std::is_same_v<F, Hello>) {
                    m_env.log("[duet] ignoring duplicate Hello from " + from);
                }
            },
            **frame);
    }
    // shutdown() empties the slot itself; no reconnect may start while it waits for the workers.
    if (m_stopping)
        return;
    sessionLoss(record->serial, from, reason);
}

void DuetState::sessionLoss(std::uint64_t serial, const std::string& peerId,
                            const std::optional<std::string>& reason)
{
    if (m_leaving)
        return; // a local leave reports the end itself
    std::shared_ptr<const SessionRecord> record;
    {
        std::lock_guard lock(m_sessionMutex);
        // Only this loop's own session; a newer one is not ours to end.
        if (!m_session || m_session->serial != serial)
            return;
        // Taking the record out under the lock makes this loop the only one to report the end of
        // this session.
        record = std::exchange(m_session, nullptr);
    }
    // Also ends the blob receiver, whose wait for the next stream fails once the connection is
    // closed.
    record->connection->close(kClosePeerLeft.code, kClosePeerLeft.reason);
    if (!reason) {
        // Set before the task starts, because installRecord() refuses a reconnect's session unless
        // the flag is set. The sender sequence and the peer's id, name and address are kept for
        // the resume.
        m_reconnecting = true;
        // The task gets exactly the value made here, so the next install, loss or end makes it out
        // of date.
        const std::uint64_t generation = ++m_generation;
        emit("duet:reconnecting",
             payload(Json{{"remoteId", peerId}, {"remoteName", record->peerName}}));
        m_workers.start(
            [self = shared_from_this(), generation] { self->reconnectTask(generation); });
        return;
    }
    // The peer said Bye, so nothing may be resumed: with the id cleared, isLastRemote() no longer
    // lets that peer in without an invite, and numbering starts over.
    m_reconnecting = false;
    ++m_generation;
    m_senderSeq = 0;
    {
        std::lock_guard lock(m_lastPeerAddressMutex);
        m_lastPeerAddress.reset();
    }
    {
        std::lock_guard lock(m_lastRemoteIdMutex);
        m_lastRemoteId.clear();
    }
    {
        std::lock_guard lock(m_lastRemoteNameMutex);
        m_lastRemoteName.clear();
    }
    emit("duet:disconnected", payload(Json{{"remoteId", peerId}, {"reason", *reason}}));
}

void DuetState::blobReceiver(std::shared_ptr<Connection> connection)
{
    // Blobs are taken one at a time. One that fails is reported and skipped, so a single bad
    // picture ends neither this loop nor the session.
    for (;;) {
        auto stream = connection->acceptUni();
        if (!stream)
            return; // the connection is gone
        auto blob = receiveBlob(**stream);
        if (!blob) {
            if (!m_stopping)
                emit("duet:error", payload(Json{{"message", blob.error()}}));
            continue;
        }
        if (!*blob)
            continue;
        const Blob& received = **blob;
        // Compares the raw size, not the longer Base64 text: 1,048,576 bytes go beside the JSON,
        // 1,048,575 go through emit() whole. Without emitBlob the size does not matter.
        if (m_env.emitBlob && received.bytes.size() >= DuetEnvironment::kBlobBesideFrom) {
            m_env.emitBlob(blobHeaderPayload(received.header), dataUrlOf(received));
            continue;
        }
        emit("duet:blob", blobPayload(received));
    }
}

// ---- the end of the run ---------------------------------------------------------------------

void DuetState::shutdown()
{
    // Set first: from here on ensureEndpoint() binds nothing new, and the loops take their failing
    // reads for a local end and send no events about them.
    m_stopping = true;
    std::shared_ptr<Endpoint> endpoint;
    {
        std::lock_guard lock(m_endpointMutex);
        endpoint = std::move(m_endpoint);
    }
    if (endpoint)
        endpoint->close();
    std::shared_ptr<const SessionRecord> record;
    {
        std::lock_guard lock(m_sessionMutex);
        // A moved-from shared_ptr is empty, so the slot reads as no session. The close then
        // happens outside the lock.
        record = std::move(m_session);
    }
    if (record)
        record->connection->close(kCloseBye.code, kCloseBye.reason);
    // Last, and with no lock held: the workers need the closes above to get out of their reads,
    // and may still take the session mutex on their way out.
    m_workers.stopAndJoin();
}

} // namespace vantrel::duet
