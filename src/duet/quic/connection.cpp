/*
 * Runs one QUIC connection on ngtcp2, shared by the endpoint's I/O thread and user threads that
 * block. Datagrams enter through onDatagram(); ngtcp2 calls back into Callbacks, which record
 * bytes, acknowledgements and stream events in the stream states. flush() then sends what is due
 * and wakes the waiters. User calls take the same mutex, change a stream's state and post a flush,
 * or wait on m_changed and check again. The first cause of the end is kept in m_end and releases
 * the waiters, while the phase goes on through closing or draining until the routes are removed.
 */
#include "duet/quic/connection.h"

#include "core/utf8.h"

#include <algorithm>
#include <array>
#include <asio/post.hpp>
#include <cstring>
#include <ngtcp2/ngtcp2_crypto.h>
#include <sodium.h>

namespace vantrel::duet::quic {
namespace {

// Flow control. Each stream may run ahead of its reader by its window; the connection window
// is larger than several stream windows together, so unread blob streams that the receiver
// takes one at a time never starve the stream it is reading.
constexpr std::uint64_t kStreamWindow = 1 << 20;
// The ceilings up to which ngtcp2 may widen a window by itself: a stream starts at 1 MiB and may
// reach 6 MiB, the connection starts at 16 MiB and may reach 32 MiB.
constexpr std::uint64_t kMaxStreamWindow = 6 << 20;
constexpr std::uint64_t kConnectionWindow = 16 << 20;
constexpr std::uint64_t kMaxConnectionWindow = 32 << 20;
// Streams the peer may have open at once. The count is refilled one by one in
// returnStreamCredit(); a stream whose credit isn't returned keeps its place taken.
constexpr std::uint64_t kMaxBidiStreams = 4;
constexpr std::uint64_t kMaxUniStreams = 16;
// Bytes a stream keeps unacknowledged before its writer waits.
constexpr std::uint64_t kSendBuffer = 8 << 20;
// Datagrams written in one go before the I/O thread looks at its socket again.
constexpr std::size_t kMaxBurst = 64;
constexpr std::size_t kTxBufferSize = 64 * 1024;
constexpr ngtcp2_tstamp kTimerSlack = NGTCP2_MILLISECONDS;

ngtcp2_tstamp nanoseconds(std::chrono::milliseconds ms)
{
    // 30 ms becomes 30,000,000. The count must not be negative, as the cast to an unsigned type
    // would turn it into a huge time.
    return static_cast<ngtcp2_tstamp>(ms.count()) * NGTCP2_MILLISECONDS;
}

ngtcp2_cid randomCid()
{
    ngtcp2_cid cid{};
    cid.datalen = kCidLength;
    randombytes_buf(cid.data, cid.datalen);
    return cid;
}

std::vector<std::uint8_t> cidBytes(const ngtcp2_cid& cid)
{
    return {cid.data, cid.data + cid.datalen};
}

std::string hex(std::uint64_t n)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), kDigits[n & 0xf]);
        n >>= 4;
    } while (n);
    return "0x" + out;
}

} // namespace

// ngtcp2 calls these from inside its own functions, which run under the connection's lock.
struct Callbacks
{
    static QuicConn& self(void* user) { return *static_cast<QuicConn*>(user); }

    static void rand(std::uint8_t* dest, std::size_t length, const ngtcp2_rand_ctx*)
    {
        randombytes_buf(dest, length);
    }

    static int newConnectionId(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token,
                               std::size_t length, void* user)
    {
        QuicConn& c = self(user);
        cid->datalen = length;
        randombytes_buf(cid->data, length);
        // The token is computed from the endpoint's secret and the id, so it can be worked out
        // again from the id alone, without this connection's state.
        const auto& secret = c.m_core->resetSecret();
        if (ngtcp2_crypto_generate_stateless_reset_token(token, secret.data(), secret.size(),
                                                         cid) != 0)
            return NGTCP2_ERR_CALLBACK_FAILURE;
        // Kept here as well as in the endpoint, so that die() can take back the routes still in
        // use.
        c.m_routes.push_back(cidBytes(*cid));
        c.m_core->addRoute(c.m_routes.back(), c.shared_from_this());
        return 0;
    }

    static int removeConnectionId(ngtcp2_conn*, const ngtcp2_cid* cid, void* user)
    {
        QuicConn& c = self(user);
        const std::vector<std::uint8_t> bytes = cidBytes(*cid);
        c.m_core->removeRoute(bytes);
        std::erase(c.m_routes, bytes);
        return 0;
    }

    static int handshakeCompleted(ngtcp2_conn*, void* user)
    {
        QuicConn& c = self(user);
        // The peer's key is checked before the protocol, and both before the connection counts as
        // open. The text left in m_callbackFailure is what onDatagram() reports, as ngtcp2 itself
        // passes on just a general callback error.
        if (!c.m_tls.provenPeer) {
            c.m_callbackFailure = "TLS handshake failed: the peer proved no key";
            return NGTCP2_ERR_CALLBACK_FAILURE;
        }
        const std::string alpn = c.m_session->selectedAlpn();
        const auto& accepted = c.m_core->config().endpoint.alpns;
        // A server takes any protocol from its own list; a client takes just the one it offered,
        // and an empty answer is no agreement.
        const bool agreed =
            c.m_server ? std::find(accepted.begin(), accepted.end(), alpn) != accepted.end()
                       : !alpn.empty() && alpn == c.m_alpn;
        if (!agreed) {
            c.m_callbackFailure = "TLS handshake failed: no application protocol was agreed";
            return NGTCP2_ERR_CALLBACK_FAILURE;
        }
        c.m_alpn = alpn;
        c.m_remoteId = *c.m_tls.provenPeer;
        c.m_handshakeDone = true;
        c.m_phase = QuicConn::Phase::Open;
        c.m_wake = true;
        return 0;
    }

    static int recvStreamData(ngtcp2_conn* conn, std::uint32_t flags, std::int64_t id,
                              std::uint64_t, const std::uint8_t* data, std::size_t length,
                              void* user, void*)
    {
        QuicConn& c = self(user);
        const auto it = c.m_streams.find(id);
        if (it == c.m_streams.end() || it->second->stoppedLocally || it->second->resetByPeer) {
            // Nobody will read these (the stream was given up or already released); give the
            // credit straight back.
            ngtcp2_conn_extend_max_stream_offset(conn, id, length);
            ngtcp2_conn_extend_max_offset(conn, length);
            return 0;
        }
        StreamState& s = *it->second;
        if (length > 0) {
            // No credit is given back here: read() does that as bytes are consumed, so a slow
            // reader holds up the sender once the window is full.
            s.received.emplace_back(data, data + length);
            s.receivedBytes += length;
        }
        if (flags & NGTCP2_STREAM_DATA_FLAG_FIN)
            s.finReceived = true;
        c.m_wake = true;
        return 0;
    }

    static int ackedStreamDataOffset(ngtcp2_conn*, std::int64_t id, std::uint64_t offset,
                                     std::uint64_t length, void* user, void*)
    {
        QuicConn& c = self(user);
        const auto it = c.m_streams.find(id);
        if (it == c.m_streams.end())
            return 0;
        StreamState& s = *it->second;
        // Chunks stay in place until fully acknowledged, because ngtcp2 may send from the same
        // memory again. With chunks of 100 and 50 bytes and 120 acknowledged, the first goes,
        // chunksBase becomes 100, and the second stays whole.
        s.acked = std::max(s.acked, offset + length);
        while (!s.chunks.empty() && s.chunksBase + s.chunks.front().size() <= s.acked) {
            s.chunksBase += s.chunks.front().size();
            s.chunks.pop_front();
        }
        c.m_wake = true;
        return 0;
    }

    static int streamOpen(ngtcp2_conn*, std::int64_t id, void* user)
    {
        QuicConn& c = self(user);
        // The state is made on arrival, before acceptStream() takes the id; without it
        // recvStreamData() would discard the bytes as those of a released stream.
        c.stream(id);
        (ngtcp2_is_bidi_stream(id) ? c.m_arrivedBidi : c.m_arrivedUni).push_back(id);
        c.m_wake = true;
        return 0;
    }

    static int streamClose(ngtcp2_conn* conn, std::uint32_t, std::int64_t id, std::uint64_t,
                           void* user, void*)
    {
        QuicConn& c = self(user);
        const bool local = ngtcp2_conn_is_local_stream(conn, id);
        const bool bidi = ngtcp2_is_bidi_stream(id);
        const auto it = c.m_streams.find(id);
        // A stream missing here was released and its credit already given back.
        if (it == c.m_streams.end())
            return 0;
        StreamState& s = *it->second;
        if (!local)
            c.returnStreamCredit(s);
        // From here on stream calls into ngtcp2 for this id are skipped, while bytes already
        // received stay readable.
        s.closedInLibrary = true;
        const bool sends = local || bidi;
        // A stream closed with its FIN sent and its bytes acknowledged was delivered. Otherwise,
        // unless this side reset it, it is treated as stopped by the peer, so that a writer is
        // told.
        const bool delivered = s.finSent && s.acked >= s.written;
        if (sends && !delivered && !s.resetLocally)
            s.stoppedByPeer = true;
        c.m_wake = true;
        // A stream still held by a reader or writer, or not yet accepted, stays in the map; the
        // last release() drops it.
        if (s.handedOut && s.handles <= 0)
            c.m_streams.erase(it);
        return 0;
    }

    static int streamReset(ngtcp2_conn* conn, std::int64_t id, std::uint64_t, std::uint64_t code,
                           void* user, void*)
    {
        QuicConn& c = self(user);
        const auto it = c.m_streams.find(id);
        if (it == c.m_streams.end())
            return 0;
        StreamState& s = *it->second;
        s.resetByPeer = code;
        // What arrived but will never be read still counts against the connection window.
        ngtcp2_conn_extend_max_offset(conn, s.receivedBytes);
        s.received.clear();
        // receivedBytes counts the unread bytes alone, as read() has returned credit for the rest;
        // clearing it keeps the same credit from being given twice.
        s.receivedBytes = 0;
        s.receivedFront = 0;
        c.m_wake = true;
        return 0;
    }

    static int extendMaxLocalStreams(ngtcp2_conn*, std::uint64_t, void* user)
    {
        self(user).m_wake = true;
        return 0;
    }
};

// The timer takes its I/O context from the member, since the parameter has been moved from by
// then; m_core must stay declared before m_timer.
QuicConn::QuicConn(std::shared_ptr<EndpointCore> core, bool server, const SocketAddress& local,
                   const SocketAddress& remote)
    : m_core(std::move(core)), m_server(server), m_local(local), m_remote(remote),
      m_txBuffer(kTxBufferSize), m_timer(m_core->io())
{
}

QuicConn::~QuicConn()
{
    // The connection refers to the TLS session, so it goes first.
    if (m_conn)
        ngtcp2_conn_del(m_conn);
    m_session.reset();
}

Result<std::shared_ptr<QuicConn>> QuicConn::createClient(std::shared_ptr<EndpointCore> core,
                                                         const SocketAddress& local,
                                                         const SocketAddress& remote,
                                                         const EndpointId& expected,
                                                         std::string_view alpn)
{
    std::shared_ptr<QuicConn> conn(new QuicConn(std::move(core), false, local, remote));
    conn->m_tls.expectedPeer = expected;
    // The client makes up the server's first id too; the server answers with one of its own later.
    // Just scid becomes a route, because it is the one the peer addresses.
    const ngtcp2_cid dcid = randomCid();
    const ngtcp2_cid scid = randomCid();
    if (auto ready = conn->setUp(dcid, scid, nullptr, NGTCP2_PROTO_VER_V1, alpn); !ready)
        return fail(ready.error());
    conn->m_initialRoutes.push_back(cidBytes(scid));
    return conn;
}

Result<std::shared_ptr<QuicConn>> QuicConn::createServer(std::shared_ptr<EndpointCore> core,
                                                         const ngtcp2_pkt_hd& initial,
                                                         const SocketAddress& local,
                                                         const SocketAddress& remote)
{
    std::shared_ptr<QuicConn> conn(new QuicConn(std::move(core), true, local, remote));
    const ngtcp2_cid scid = randomCid();
    // The client's source id is where replies go, and the destination id it made up is passed on
    // as the original one, which the server must echo in its transport parameters.
    if (auto ready = conn->setUp(initial.scid, scid, &initial.dcid, initial.version, {}); !ready)
        return fail(ready.error());
    // Until the client learns our id it keeps addressing the one it chose.
    conn->m_initialRoutes.push_back(cidBytes(scid));
    conn->m_initialRoutes.push_back(cidBytes(initial.dcid));
    return conn;
}

Result<void> QuicConn::setUp(const ngtcp2_cid& dcid, const ngtcp2_cid& scid,
                             const ngtcp2_cid* odcid, std::uint32_t version, std::string_view alpn)
{
    const EndpointConfig& config = m_core->config().endpoint;

    ngtcp2_callbacks callbacks{};
    if (m_server) {
        callbacks.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    } else {
        callbacks.client_initial = ngtcp2_crypto_client_initial_cb;
        callbacks.recv_retry = ngtcp2_crypto_recv_retry_cb;
    }
    callbacks.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    callbacks.encrypt = ngtcp2_crypto_encrypt_cb;
    callbacks.decrypt = ngtcp2_crypto_decrypt_cb;
    callbacks.hp_mask = ngtcp2_crypto_hp_mask_cb;
    callbacks.update_key = ngtcp2_crypto_update_key_cb;
    callbacks.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    callbacks.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    callbacks.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    callbacks.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    callbacks.rand = Callbacks::rand;
    callbacks.get_new_connection_id = Callbacks::newConnectionId;
    callbacks.remove_connection_id = Callbacks::removeConnectionId;
    callbacks.handshake_completed = Callbacks::handshakeCompleted;
    callbacks.recv_stream_data = Callbacks::recvStreamData;
    callbacks.acked_stream_data_offset = Callbacks::ackedStreamDataOffset;
    callbacks.stream_open = Callbacks::streamOpen;
    callbacks.stream_close = Callbacks::streamClose;
    callbacks.stream_reset = Callbacks::streamReset;
    callbacks.extend_max_local_streams_bidi = Callbacks::extendMaxLocalStreams;
    callbacks.extend_max_local_streams_uni = Callbacks::extendMaxLocalStreams;

    ngtcp2_settings settings;
    ngtcp2_settings_default(&settings);
    settings.initial_ts = timestampNow();
    settings.max_window = kMaxConnectionWindow;
    settings.max_stream_window = kMaxStreamWindow;
    settings.handshake_timeout = nanoseconds(config.handshakeTimeout);

    ngtcp2_transport_params params;
    ngtcp2_transport_params_default(&params);
    params.initial_max_stream_data_bidi_local = kStreamWindow;
    params.initial_max_stream_data_bidi_remote = kStreamWindow;
    params.initial_max_stream_data_uni = kStreamWindow;
    params.initial_max_data = kConnectionWindow;
    params.initial_max_streams_bidi = kMaxBidiStreams;
    params.initial_max_streams_uni = kMaxUniStreams;
    params.max_idle_timeout = nanoseconds(config.idleTimeout);
    // Server alone: QUIC lets just the server state the original id and a reset token in its
    // transport parameters.
    if (odcid) {
        params.original_dcid = *odcid;
        params.stateless_reset_token_present = 1;
        const auto& secret = m_core->resetSecret();
        if (ngtcp2_crypto_generate_stateless_reset_token(params.stateless_reset_token,
                                                         secret.data(), secret.size(), &scid) != 0)
            return fail("QUIC set-up: stateless reset token");
    }

    const ngtcp2_path p = path();
    // `this` goes in as the user pointer of the callbacks, so the object must stay at its address
    // for the life of m_conn.
    const int rv = m_server
                       ? ngtcp2_conn_server_new(&m_conn, &dcid, &scid, &p, version, &callbacks,
                                                &settings, &params, nullptr, this)
                       : ngtcp2_conn_client_new(&m_conn, &dcid, &scid, &p, version, &callbacks,
                                                &settings, &params, nullptr, this);
    if (rv != 0)
        return fail(std::string("QUIC set-up: ") + ngtcp2_strerror(rv));

    m_alpn = std::string(alpn);
    const std::vector<std::string> offered =
        m_server ? config.alpns : std::vector<std::string>{m_alpn};
    // The ngtcp2 connection has to exist before the TLS session, which reaches it through m_tls,
    // and then gets the session as its native handle. If a step fails, the destructor frees what
    // was made so far.
    m_tls.conn = m_conn;
    auto session = TlsSession::create(m_server ? TlsRole::Server : TlsRole::Client,
                                      m_core->credentials(), offered, m_tls);
    if (!session)
        return fail(session.error());
    m_session = std::move(*session);
    ngtcp2_conn_set_tls_native_handle(m_conn, m_session->get());
    if (config.keepAlive.count() > 0)
        ngtcp2_conn_set_keep_alive_timeout(m_conn, nanoseconds(config.keepAlive));
    return {};
}

ngtcp2_path QuicConn::path()
{
    return ngtcp2_path{
        {m_local.get(), m_local.length}, {m_remote.get(), m_remote.length}, nullptr};
}

std::vector<std::vector<std::uint8_t>> QuicConn::initialRoutes() const
{
    return m_initialRoutes;
}

// Makes a blank state for an unknown id, so user calls must come with an id they still hold: after
// release() the same id could get a new, empty stream.
StreamState& QuicConn::stream(std::int64_t id)
{
    auto& slot = m_streams[id];
    if (!slot) {
        slot = std::make_shared<StreamState>();
        slot->id = id;
    }
    return *slot;
}

// ---- I/O thread ----------------------------------------------------------------------------

void QuicConn::onDatagram(std::span<const std::uint8_t> datagram, const SocketAddress& local,
                          const SocketAddress& from)
{
    // A packet read without error sends nothing by itself: acknowledgements, window updates and
    // the waking of waiters follow in the next flush(), which can thus serve several datagrams.
    std::lock_guard lock(m_mutex);
    const ngtcp2_path p{{const_cast<sockaddr*>(local.get()), local.length},
                        {const_cast<sockaddr*>(from.get()), from.length},
                        nullptr};
    // The peer may have lost the close packet, so what still arrives is answered with the same
    // bytes again.
    if (m_phase == Phase::Closing) {
        if (!m_closePacket.empty())
            m_core->send(p, m_closePacket);
        return;
    }
    if (!live())
        return;
    const ngtcp2_pkt_info info{};
    const ngtcp2_tstamp now = timestampNow();
    const int rv = ngtcp2_conn_read_pkt(m_conn, &p, &info, datagram.data(), datagram.size(), now);
    switch (rv) {
    case 0:
        return;
    case NGTCP2_ERR_DRAINING:
        endWith(endFromPeer());
        enterDrain(now);
        return;
    case NGTCP2_ERR_DROP_CONN:
        endWith({ConnectionEnd::Cause::Failed, 0, "the connection was dropped"});
        die();
        return;
    case NGTCP2_ERR_CRYPTO: {
        // m_tls.refusal holds this side's own reason and is preferred to the alert's description;
        // the peer is sent the alert either way.
        const std::uint8_t alert = ngtcp2_conn_get_tls_alert(m_conn);
        endWith({ConnectionEnd::Cause::Failed, 0,
                 "TLS handshake failed: " +
                     (m_tls.refusal.empty() ? describeTlsAlert(alert) : m_tls.refusal)});
        ngtcp2_connection_close_error error;
        ngtcp2_connection_close_error_set_transport_error_tls_alert(&error, alert, nullptr, 0);
        sendClose(error);
        return;
    }
    default:
        failAndClose(rv, m_callbackFailure.empty() ? ngtcp2_strerror(rv) : m_callbackFailure);
        return;
    }
}

void QuicConn::flush()
{
    std::lock_guard lock(m_mutex);
    if (live()) {
        // The timer is armed after writing, because sending changes when ngtcp2 next needs to act.
        writeLoop(timestampNow());
        armTimer();
    }
    wakeWaiters();
}

void QuicConn::wakeWaiters()
{
    // Callbacks only note that something changed; waiters are woken once per batch of
    // datagrams rather than once per packet.
    if (m_wake) {
        m_wake = false;
        m_changed.notify_all();
    }
}

void QuicConn::closeFromEndpoint()
{
    std::lock_guard lock(m_mutex);
    // If close() came first and its posted part hasn't run, its own code and reason are still the
    // ones sent.
    if (!m_end) {
        m_end = ConnectionEnd{ConnectionEnd::Cause::ClosedLocally, 0, "endpoint closed"};
        m_pendingClose = std::make_pair(std::uint64_t{0}, std::string("endpoint closed"));
        m_changed.notify_all();
    }
    closeNow();
}

// Needs the lock held. Fills datagrams from the streams in turn until nothing more can be sent,
// credit or congestion stops it, or kMaxBurst is reached; in the last case a posted flush goes on
// with the rest.
void QuicConn::writeLoop(ngtcp2_tstamp now)
{
    if (!live())
        return;
    ngtcp2_path_storage storage;
    ngtcp2_path_storage_zero(&storage);
    ngtcp2_pkt_info info{};
    const std::size_t maxPayload =
        std::min(m_txBuffer.size(), ngtcp2_conn_get_path_max_tx_udp_payload_size(m_conn));

    std::vector<StreamState*> pending;
    for (auto& [id, s] : m_streams)
        if (s->hasUnsent())
            pending.push_back(s.get());
    std::size_t turn = 0;

    std::size_t packets = 0;
    for (; packets < kMaxBurst;) {
        StreamState* s = nullptr;
        // Round robin over the streams that still have something for this burst.
        while (!pending.empty() && !s) {
            // The turn moves on after a finished datagram, so one stream with much to send can't
            // hold up the others. Erasing an entry leaves the turn pointing at the one behind it,
            // and the modulo wraps past the end.
            turn %= pending.size();
            if (pending[turn]->hasUnsent())
                s = pending[turn];
            else
                pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(turn));
        }

        std::array<ngtcp2_vec, 16> vecs{};
        std::size_t vecCount = 0;
        std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_NONE;
        if (s) {
            // Asks ngtcp2 to leave the packet open while there is room, so data of another stream
            // can join it. The packet is completed by a later call, if need be one without a
            // stream (id -1).
            flags |= NGTCP2_WRITE_STREAM_FLAG_MORE;
            std::uint64_t offset = s->chunksBase;
            std::uint64_t covered = s->sent;
            for (auto& chunk : s->chunks) {
                const std::uint64_t end = offset + chunk.size();
                // With chunksBase 100, chunks of 50 and 30 bytes and sent at 120, the first gives
                // its last 30 bytes (skip 20) and the second all 30; covered is then 180.
                if (end > s->sent && vecCount < vecs.size()) {
                    const std::uint64_t skip = s->sent > offset ? s->sent - offset : 0;
                    vecs[vecCount++] = {chunk.data() + skip, chunk.size() - skip};
                    covered = end;
                }
                offset = end;
            }
            // FIN goes along just when this call covers the stream's last byte; with more than 16
            // chunks waiting it is left to a later call. A finished stream with no bytes left
            // sends a bare FIN.
            if (s->finRequested && covered == s->written)
                flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
        }

        ngtcp2_ssize consumed = -1;
        const ngtcp2_ssize n = ngtcp2_conn_writev_stream(
            m_conn, &storage.path, &info, m_txBuffer.data(), maxPayload, &consumed, flags,
            s ? s->id : -1, vecs.data(), vecCount, now);

        // This comes before the error check because NGTCP2_ERR_WRITE_MORE is negative and yet the
        // bytes were taken. -1 means no stream data was accepted, while 0 can be a bare FIN.
        if (s && consumed >= 0) {
            s->sent += static_cast<std::uint64_t>(consumed);
            if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && s->sent == s->written)
                s->finSent = true;
        }
        if (n < 0) {
            switch (n) {
            case NGTCP2_ERR_WRITE_MORE:
                continue;
            case NGTCP2_ERR_STREAM_DATA_BLOCKED:
                // Out of credit for now: a later flush tries again once the peer extends it.
                pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(turn));
                continue;
            case NGTCP2_ERR_STREAM_SHUT_WR:
            case NGTCP2_ERR_STREAM_NOT_FOUND:
                // The peer sent STOP_SENDING and ngtcp2 reset the stream in answer.
                if (!s->resetLocally)
                    s->stoppedByPeer = true;
                m_changed.notify_all();
                continue;
            default:
                failAndClose(static_cast<int>(n), ngtcp2_strerror(static_cast<int>(n)));
                return;
            }
        }
        if (s)
            ++turn;
        // Nothing to send, or congestion control holds it back; an acknowledgement or the timer
        // starts the writing again.
        if (n == 0)
            break;
        m_core->send(storage.path, std::span(m_txBuffer.data(), static_cast<std::size_t>(n)));
        ++packets;
    }
    // Lets ngtcp2 pace the next burst from what this one sent.
    ngtcp2_conn_update_pkt_tx_time(m_conn, now);
    if (packets == kMaxBurst)
        scheduleFlush(); // more to send once the socket has been looked at
}

void QuicConn::armTimer()
{
    ngtcp2_tstamp at = UINT64_MAX;
    if (m_phase == Phase::Closing || m_phase == Phase::Draining)
        at = m_deathAt;
    else if (live())
        at = ngtcp2_conn_get_expiry(m_conn);
    // A timer already armed no more than a millisecond after the new expiry fires and arms
    // the next one then; that spares re-arming the system timer for every datagram.
    if (at == UINT64_MAX || (m_timerAt != UINT64_MAX && m_timerAt <= at + kTimerSlack))
        return;
    m_timerAt = at;
    m_timer.expires_at(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(at)));
    m_timer.async_wait([weak = weak_from_this()](const asio::error_code& error) {
        // Setting a new expiry cancels the old wait, which then ends here with an error; m_timerAt
        // already belongs to the new one.
        if (error)
            return;
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->m_mutex);
            self->m_timerAt = UINT64_MAX;
            self->onTimer();
        }
    });
}

void QuicConn::onTimer()
{
    const ngtcp2_tstamp now = timestampNow();
    if (m_phase == Phase::Closing || m_phase == Phase::Draining) {
        if (now >= m_deathAt)
            die();
        else
            armTimer();
        return;
    }
    if (!live())
        return;
    const int rv = ngtcp2_conn_handle_expiry(m_conn, now);
    if (rv == NGTCP2_ERR_IDLE_CLOSE) {
        // A time-out ends without a close packet: QUIC drops an idle connection silently.
        endWith({ConnectionEnd::Cause::TimedOut, 0, {}});
        die();
        return;
    }
    if (rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
        endWith({ConnectionEnd::Cause::Failed, 0, "handshake timed out"});
        die();
        return;
    }
    if (rv != 0) {
        failAndClose(rv, ngtcp2_strerror(rv));
        return;
    }
    writeLoop(now);
    armTimer();
    wakeWaiters();
}

void QuicConn::scheduleFlush()
{
    // m_flushPosted keeps one flush in the queue however many writes ask for it. It is cleared
    // before flush() runs, so a write that arrives meanwhile posts the next one.
    if (m_core->isClosed() || m_flushPosted.exchange(true))
        return;
    asio::post(m_core->io(), [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->m_flushPosted = false;
            self->flush();
        }
    });
}

void QuicConn::closeNow()
{
    if (!live())
        return;
    const auto [code, reason] =
        m_pendingClose.value_or(std::make_pair(std::uint64_t{0}, std::string()));
    // What was written before the close still goes out first, as far as credit allows.
    writeLoop(timestampNow());
    // Writing can itself fail and close the connection, so its state is checked again before a
    // second close goes out.
    if (!live())
        return;
    ngtcp2_connection_close_error error;
    ngtcp2_connection_close_error_set_application_error(
        &error, code, reinterpret_cast<const std::uint8_t*>(reason.data()), reason.size());
    sendClose(error);
    wakeWaiters();
}

void QuicConn::endWith(ConnectionEnd end)
{
    // The first cause stands: a peer's close that arrives after our own doesn't replace it.
    if (m_end)
        return;
    m_end = std::move(end);
    m_changed.notify_all();
}

void QuicConn::failAndClose(int liberr, std::string reason)
{
    endWith({ConnectionEnd::Cause::Failed, 0, std::move(reason)});
    ngtcp2_connection_close_error error;
    ngtcp2_connection_close_error_set_transport_error_liberr(&error, liberr, nullptr, 0);
    sendClose(error);
}

void QuicConn::sendClose(const ngtcp2_connection_close_error& error)
{
    ngtcp2_path_storage storage;
    ngtcp2_path_storage_zero(&storage);
    ngtcp2_pkt_info info{};
    const ngtcp2_tstamp now = timestampNow();
    m_closePacket.resize(m_txBuffer.size());
    const ngtcp2_ssize n = ngtcp2_conn_write_connection_close(
        m_conn, &storage.path, &info, m_closePacket.data(), m_closePacket.size(), &error, now);
    if (n <= 0) {
        m_closePacket.clear();
        die();
        return;
    }
    m_closePacket.resize(static_cast<std::size_t>(n));
    m_core->send(storage.path, m_closePacket);
    m_phase = Phase::Closing;
    // Three probe time-outs give late packets time to arrive and be answered while the routes
    // still lead here.
    m_deathAt = now + 3 * ngtcp2_conn_get_pto(m_conn);
    armTimer();
}

void QuicConn::enterDrain(ngtcp2_tstamp now)
{
    m_phase = Phase::Draining;
    m_deathAt = now + 3 * ngtcp2_conn_get_pto(m_conn);
    armTimer();
}

// Needs the lock held. The callers have set m_end before, so the woken waiters find a reason and
// don't go back to waiting.
void QuicConn::die()
{
    m_phase = Phase::Dead;
    m_timer.cancel();
    m_timerAt = UINT64_MAX;
    for (const auto& route : m_routes)
        m_core->removeRoute(route);
    for (const auto& route : m_initialRoutes)
        m_core->removeRoute(route);
    m_routes.clear();
    m_initialRoutes.clear();
    m_wake = false;
    m_changed.notify_all();
}

ConnectionEnd QuicConn::endFromPeer()
{
    ngtcp2_connection_close_error error;
    ngtcp2_conn_get_connection_close_error(m_conn, &error);
    const std::string reason = core::sanitizeUtf8(
        std::string_view(reinterpret_cast<const char*>(error.reason), error.reasonlen));
    if (error.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION)
        return {ConnectionEnd::Cause::ClosedByPeer, error.error_code, reason};
    // QUIC carries a TLS alert as 0x100 plus the alert number: 0x178 is alert 120,
    // no_application_protocol.
    if (error.error_code >= 0x100 && error.error_code < 0x200)
        return {ConnectionEnd::Cause::Failed, 0,
                "TLS handshake failed: the peer sent " +
                    describeTlsAlert(static_cast<std::uint8_t>(error.error_code - 0x100))};
    return {ConnectionEnd::Cause::Failed, 0,
            "the peer closed the connection with transport error " + hex(error.error_code) +
                (reason.empty() ? "" : ": " + reason)};
}

// ---- user threads --------------------------------------------------------------------------

Result<void> QuicConn::waitHandshake()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_handshakeDone || m_end; });
    // Tests the handshake and not m_end, so a connection that was set up and has ended since
    // counts as success here; later calls report the end.
    if (!m_handshakeDone)
        return fail(m_end->text());
    return {};
}

Result<std::int64_t> QuicConn::openStream(bool bidi)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_end)
            return fail(m_end->text());
        std::int64_t id = -1;
        const int rv = bidi ? ngtcp2_conn_open_bidi_stream(m_conn, &id, nullptr)
                            : ngtcp2_conn_open_uni_stream(m_conn, &id, nullptr);
        if (rv == 0) {
            // The id is taken locally; the peer learns of the stream from the first frame sent on
            // it. A bidirectional stream counts two handles and so needs two calls of release().
            StreamState& s = stream(id);
            s.handedOut = true;
            s.handles = bidi ? 2 : 1;
            wakeWaiters();
            return id;
        }
        if (rv != NGTCP2_ERR_STREAM_ID_BLOCKED)
            return fail(std::string("open stream: ") + ngtcp2_strerror(rv));
        m_changed.wait(lock); // the peer has not granted another stream yet
    }
}

Result<std::int64_t> QuicConn::acceptStream(bool bidi)
{
    std::unique_lock lock(m_mutex);
    auto& arrived = bidi ? m_arrivedBidi : m_arrivedUni;
    for (;;) {
        // A local close wins over streams that are waiting. After a close by the peer, a failure
        // or a time-out, streams that had arrived are still handed out, and the end shows once the
        // queue is empty.
        if (m_end && m_end->cause == ConnectionEnd::Cause::ClosedLocally)
            return fail(m_end->text());
        if (!arrived.empty()) {
            const std::int64_t id = arrived.front();
            arrived.pop_front();
            StreamState& s = stream(id);
            s.handedOut = true;
            s.handles = bidi ? 2 : 1;
            return id;
        }
        if (m_end)
            return fail(m_end->text());
        m_changed.wait(lock);
    }
}

Result<std::size_t> QuicConn::write(std::int64_t id, std::span<const std::uint8_t> bytes)
{
    std::unique_lock lock(m_mutex);
    StreamState& s = stream(id);
    for (;;) {
        if (m_end)
            return fail(m_end->text());
        if (s.finRequested)
            return fail("stream already finished");
        if (s.resetLocally)
            return fail("stream was reset");
        if (s.stoppedByPeer)
            return fail("stream stopped by peer");
        if (bytes.empty())
            return std::size_t{0};
        const std::uint64_t unacked = s.written - s.acked;
        if (unacked < kSendBuffer) {
            // May take less than was offered: with 8,388,600 bytes unacknowledged and 100 offered,
            // 8 fit and 8 is returned, so the caller has to go on with the rest. A full buffer
            // waits until acknowledgements free some of it.
            const std::size_t n = static_cast<std::size_t>(
                std::min<std::uint64_t>(bytes.size(), kSendBuffer - unacked));
            s.chunks.emplace_back(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
            s.written += n;
            scheduleFlush();
            return n;
        }
        m_changed.wait(lock);
    }
}

Result<void> QuicConn::finish(std::int64_t id)
{
    std::lock_guard lock(m_mutex);
    StreamState& s = stream(id);
    if (m_end)
        return fail(m_end->text());
    if (s.finRequested)
        return fail("stream already finished");
    if (s.resetLocally)
        return fail("stream was reset");
    if (s.stoppedByPeer)
        return fail("stream stopped by peer");
    // Marks the end; writeLoop() adds the FIN once the buffered bytes are covered. Success doesn't
    // mean the peer has them.
    s.finRequested = true;
    scheduleFlush();
    return {};
}

void QuicConn::resetStream(std::int64_t id, std::uint64_t code)
{
    std::lock_guard lock(m_mutex);
    StreamState& s = stream(id);
    if (s.resetLocally)
        return;
    s.resetLocally = true;
    // After close() the peer is to see the close, not resets of streams dropped meanwhile.
    if (live() && !m_pendingClose && !s.closedInLibrary)
        ngtcp2_conn_shutdown_stream_write(m_conn, id, code);
    // ngtcp2 forgets unacknowledged data on reset, so the buffer can go.
    s.chunks.clear();
    s.chunksBase = s.written;
    m_wake = true;
    wakeWaiters();
    scheduleFlush();
}

void QuicConn::creditConsumed(StreamState& s, std::size_t n)
{
    if (!live())
        return;
    // A closed stream has no window of its own left, but its bytes still count against the
    // connection's, so that part is returned either way.
    if (!s.closedInLibrary)
        ngtcp2_conn_extend_max_stream_offset(m_conn, s.id, n);
    ngtcp2_conn_extend_max_offset(m_conn, n);
    scheduleFlush();
}

Result<std::size_t> QuicConn::read(std::int64_t id, std::span<std::uint8_t> buffer)
{
    std::unique_lock lock(m_mutex);
    StreamState& s = stream(id);
    for (;;) {
        if (m_end && m_end->cause == ConnectionEnd::Cause::ClosedLocally)
            return fail(m_end->text());
        if (s.stoppedLocally)
            return fail("stream was stopped");
        if (s.resetByPeer)
            return fail("stream reset by peer (code " + std::to_string(*s.resetByPeer) + ")");
        // What arrived before the peer closed stays readable; after that the close shows.
        if (s.receivedBytes > 0) {
            std::size_t copied = 0;
            // With chunks of 100 and 50 bytes and a buffer of 120, the first chunk is used up and
            // dropped, 20 bytes of the second are copied, receivedFront is 20 and receivedBytes
            // falls from 150 to 30.
            while (copied < buffer.size() && !s.received.empty()) {
                auto& chunk = s.received.front();
                const std::size_t n =
                    std::min(buffer.size() - copied, chunk.size() - s.receivedFront);
                std::memcpy(buffer.data() + copied, chunk.data() + s.receivedFront, n);
                copied += n;
                s.receivedFront += n;
                if (s.receivedFront == chunk.size()) {
                    s.received.pop_front();
                    s.receivedFront = 0;
                }
            }
            s.receivedBytes -= copied;
            creditConsumed(s, copied);
            return copied;
        }
        // A return of 0 stands for the clean end; callers need a buffer of at least one byte, as
        // an empty one gets 0 while data is waiting.
        if (s.finReceived)
            return std::size_t{0};
        if (m_end)
            return fail(m_end->text());
        m_changed.wait(lock);
    }
}

void QuicConn::stopStream(std::int64_t id, std::uint64_t code)
{
    std::lock_guard lock(m_mutex);
    StreamState& s = stream(id);
    if (s.stoppedLocally)
        return;
    // From now on recvStreamData() hands back the credit of what still arrives, and the unread
    // bytes are credited below, so the connection's other streams aren't starved.
    s.stoppedLocally = true;
    if (live() && !m_pendingClose) {
        if (!s.finReceived && !s.resetByPeer && !s.closedInLibrary)
            ngtcp2_conn_shutdown_stream_read(m_conn, id, code);
        ngtcp2_conn_extend_max_offset(m_conn, s.receivedBytes);
        scheduleFlush();
    }
    s.received.clear();
    s.receivedBytes = 0;
    s.receivedFront = 0;
    m_wake = true;
    wakeWaiters();
}

void QuicConn::returnStreamCredit(StreamState& s)
{
    // Both streamClose() and release() come here for a peer's stream; the flag keeps one stream
    // from earning two places.
    if (s.creditReturned || !live())
        return;
    s.creditReturned = true;
    if (ngtcp2_is_bidi_stream(s.id))
        ngtcp2_conn_extend_max_streams_bidi(m_conn, 1);
    else
        ngtcp2_conn_extend_max_streams_uni(m_conn, 1);
}

void QuicConn::release(std::int64_t id)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_streams.find(id);
    // A bidirectional stream goes from 2 to 1 here and stays; the second release brings 0 and goes
    // on. If ngtcp2 hasn't closed the stream, an entry kept below remains until streamClose()
    // removes it, because buffered data may still have to be sent.
    if (it == m_streams.end() || --it->second->handles > 0)
        return;
    StreamState& s = *it->second;
    // The ngtcp2 0.12 in Debian 12 never closes a stream the peer opened for sending only, so
    // such a stream is done with, and the peer may open another, once its reader lets go.
    const bool peerSendOnly =
        !ngtcp2_is_bidi_stream(id) && !ngtcp2_conn_is_local_stream(m_conn, id);
    if (peerSendOnly) {
        returnStreamCredit(s);
        scheduleFlush();
    }
    if (s.closedInLibrary || peerSendOnly)
        m_streams.erase(it);
}

void QuicConn::close(std::uint64_t code, std::string_view reason)
{
    std::lock_guard lock(m_mutex);
    if (m_end)
        return;
    // The end is visible at once, so blocked calls return without waiting for the network; the
    // close packet goes out later from the I/O thread, after data written before.
    m_end = ConnectionEnd{ConnectionEnd::Cause::ClosedLocally, code, std::string(reason)};
    m_pendingClose = std::make_pair(code, std::string(reason));
    m_changed.notify_all();
    if (m_core->isClosed())
        return;
    asio::post(m_core->io(), [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->m_mutex);
            self->closeNow();
        }
    });
}

std::optional<ConnectionEnd> QuicConn::end() const
{
    std::lock_guard lock(m_mutex);
    return m_end;
}

ConnectionEnd QuicConn::waitEnd()
{
    std::unique_lock lock(m_mutex);
    // Returns when the cause is known, which may be before the closing phase is over.
    m_changed.wait(lock, [&] { return m_end.has_value(); });
    return *m_end;
}

} // namespace vantrel::duet::quic
