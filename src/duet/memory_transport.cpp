/*
 * Simulates a network of endpoints, connections and streams inside one process. Connecting creates
 * a shared Link with two sides, and a send stream writes straight into the InStream that the other
 * side reads. Nothing is moved by a background thread: data, ends and arrivals carry the time from
 * which they may be seen, and blocking calls wait until that time or until a change is notified.
 * The Network's single mutex guards all of this state, and its one condition variable wakes all
 * the waiters.
 */
#include "duet/memory_transport.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace vantrel::duet {
namespace memory_detail {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

// Declared ahead because Network refers to endpoint states before their definition.
struct EndpointState;

// The receiving half of one stream on one side of a link.
struct InStream
{
    // The bytes taken by one write, hidden from the reader until readyAt. A partial read advances
    // offset instead of moving the remaining bytes.
    struct Chunk
    {
        TimePoint readyAt;
        std::vector<std::uint8_t> bytes;
        std::size_t offset = 0;
    };
    std::deque<Chunk> chunks;
    std::size_t buffered = 0; // bytes in `chunks`, counted against the window
    // When the sender's finish becomes visible; read reports it only once chunks is empty.
    std::optional<TimePoint> finAt;
    // When a reset becomes visible, with its code. Unlike finAt it takes precedence over chunks
    // still unread.
    std::optional<std::pair<TimePoint, std::uint64_t>> resetAt;
    bool announced = false; // queued for the receiving side's accept
    bool stopped = false;   // the receiver gave up on it
    bool bidi = false;
};

// What one side of a link knows: the streams it reads, those waiting to be accepted, and how the
// connection ended from its point of view.
struct Side
{
    EndpointId remoteId{};
    // Keyed by stream id. Entries are not erased while the link lives, so an id taken from an
    // arrival queue can still be looked up after the lock was released in between.
    std::map<std::uint64_t, std::shared_ptr<InStream>> inbound;
    // Visibility time and stream id, in the order the streams were announced; accepting looks at
    // the front alone.
    std::deque<std::pair<TimePoint, std::uint64_t>> bidiArrivals;
    std::deque<std::pair<TimePoint, std::uint64_t>> uniArrivals;
    // Set when this side closes. It takes effect at once, while peerEnd counts only from its time
    // onward.
    std::optional<ConnectionEnd> localEnd;
    std::optional<std::pair<TimePoint, ConnectionEnd>> peerEnd;
    // How many streams of each kind this side has opened; the stream ids are computed from these
    // counts.
    std::uint64_t nextBidi = 0;
    std::uint64_t nextUni = 0;
};

// Both sides of one connection. Side 0 dialled, side 1 accepted.
struct Link
{
    Side sides[2];
    // The smaller timeout of the two endpoints. It plays a part only after a cut, counted from
    // cutAt; a quiet link that is not cut does not time out.
    std::chrono::milliseconds idleTimeout{0};
    bool cut = false;
    TimePoint cutAt{};
};

// The state shared by all endpoints of one network. Since waiters for different things share the
// condition variable, changes are announced with notify_all.
struct Network
{
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t streamWindow = 0;
    std::chrono::milliseconds delay{0};
    // Weak, so that being listed does not keep an endpoint alive; a lookup has to expect an
    // expired entry.
    std::map<EndpointId, std::weak_ptr<EndpointState>> endpoints;
    // Lets dropEverything reach the links, which are owned by connections and by endpoints'
    // incoming queues.
    std::vector<std::weak_ptr<Link>> links;

    TimePoint arrival(TimePoint now) const { return now + delay; }
};

// The part of an endpoint that other endpoints reach when they connect, kept apart from the
// MemoryEndpoint object that its user holds.
struct EndpointState
{
    EndpointConfig config;
    EndpointId id{};
    bool closed = false;
    // Dialled links not yet accepted. The pointers are strong, so a link waits here even if its
    // dialler lets go.
    std::deque<std::pair<TimePoint, std::shared_ptr<Link>>> incoming;
    std::vector<std::weak_ptr<Link>> links;
};

// Keeps the earliest moment a waiter has to look again.
struct Wake
{
    std::optional<TimePoint> at;
    void consider(TimePoint t)
    {
        if (!at || t < *at)
            at = t;
    }
};

// Waits on the network until `step` answers; `step` notes the next moment something changes.
template <typename Step>
auto waitUntilAnswered(Network& net, std::unique_lock<std::mutex>& lock, Step step)
{
    for (;;) {
        // Made anew each round, so a time noted for an earlier state does not cause a needless
        // wake-up. The step runs under the lock before each wait, so no change slips in between
        // and a spurious wake-up only repeats the check.
        Wake wake;
        if (auto answer = step(Clock::now(), wake))
            return std::move(*answer);
        if (wake.at)
            net.changed.wait_until(lock, *wake.at);
        else
            net.changed.wait(lock);
    }
}

// How side `s` of the link has ended by `now`, if it has.
std::optional<ConnectionEnd> endOf(const Link& link, int s, TimePoint now, Wake& wake)
{
    // The order matters: an own close wins over the peer's, and a peer's close that has arrived
    // wins over the timeout.
    const Side& side = link.sides[s];
    if (side.localEnd)
        return side.localEnd;
    if (side.peerEnd) {
        if (side.peerEnd->first <= now)
            return side.peerEnd->second;
        // A close still on its way is no answer yet, but the waiter must look again when it
        // arrives.
        wake.consider(side.peerEnd->first);
    }
    if (link.cut) {
        // With a cut at second 10 and a timeout of 30 seconds, the side reports TimedOut from
        // second 40 on.
        const TimePoint deadline = link.cutAt + link.idleTimeout;
        if (deadline <= now)
            return ConnectionEnd{ConnectionEnd::Cause::TimedOut, 0, {}};
        wake.consider(deadline);
    }
    return std::nullopt;
}

// Ends one side and lets the other learn of it after the delay. The first end stays: a side that
// has already ended is left unchanged, which makes repeated closes harmless. The caller holds the
// network lock.
void endLocally(Network& net, Link& link, int s, ConnectionEnd localEnd, ConnectionEnd peerSees)
{
    Wake ignored;
    if (endOf(link, s, Clock::now(), ignored))
        return;
    link.sides[s].localEnd = std::move(localEnd);
    Side& peer = link.sides[1 - s];
    // A cut link carries no news, and an end the peer already has is not replaced; on a cut link
    // the peer finds out through its own timeout.
    if (!link.cut && !peer.localEnd && !peer.peerEnd)
        peer.peerEnd = std::make_pair(net.arrival(Clock::now()), std::move(peerSees));
    net.changed.notify_all();
}

// Gives both sides the same code and reason, with the cause seen from each side. Requires the
// network lock.
void closeLink(Network& net, Link& link, int s, std::uint64_t code, std::string_view reason)
{
    endLocally(net, link, s, {ConnectionEnd::Cause::ClosedLocally, code, std::string(reason)},
               {ConnectionEnd::Cause::ClosedByPeer, code, std::string(reason)});
}

class MemoryConnection;

// The writing end of a stream. It shares ownership of its connection, so dropping the connection
// pointer does not run the closing destructor while a stream is still held.
class MemorySendStream final : public SendStream
{
public:
    MemorySendStream(std::shared_ptr<MemoryConnection> owner, std::shared_ptr<InStream> target,
                     std::uint64_t id);
    ~MemorySendStream() override;

    Result<std::size_t> write(std::span<const std::uint8_t> bytes) override;
    Result<void> finish() override;
    void reset(std::uint64_t code) override;

private:
    void announce(TimePoint readyAt);

    std::shared_ptr<MemoryConnection> m_owner;
    std::shared_ptr<InStream> m_target;
    std::uint64_t m_id;
    bool m_finished = false;
    bool m_reset = false;
};

// The reading end of a stream; like the sender, it keeps its connection alive.
class MemoryRecvStream final : public RecvStream
{
public:
    MemoryRecvStream(std::shared_ptr<MemoryConnection> owner, std::shared_ptr<InStream> source)
        : m_owner(std::move(owner)), m_source(std::move(source))
    {
    }
    ~MemoryRecvStream() override;

    Result<std::size_t> read(std::span<std::uint8_t> buffer) override;
    void stop(std::uint64_t code) override;

private:
    std::shared_ptr<MemoryConnection> m_owner;
    std::shared_ptr<InStream> m_source;
    // Set when read has reported the end of the stream, so that the destructor has nothing left to
    // stop.
    bool m_ended = false;
};

// One side's view of a link. m_side selects its own entry in sides, and 1 - m_side the peer's. It
// must be owned by a shared_ptr, because the streams it creates take shared ownership of it.
class MemoryConnection final : public Connection,
                               public std::enable_shared_from_this<MemoryConnection>
{
public:
    MemoryConnection(std::shared_ptr<Network> net, std::shared_ptr<Link> link, int side)
        : m_net(std::move(net)), m_link(std::move(link)), m_side(side)
    {
    }
    // Has no effect when this side has already ended, so an earlier code and reason are kept.
    ~MemoryConnection() override { close(0, ""); }

    const EndpointId& remoteId() const override { return m_link->sides[m_side].remoteId; }

    // Returns without waiting for the peer, which can accept the stream only after the first
    // write, finish or reset has announced it.
    Result<BiStream> openBi() override
    {
        std::lock_guard lock(m_net->mutex);
        if (auto ended = endNow())
            return fail(ended->text());
        Side& own = m_link->sides[m_side];
        // Side 0 gets 0, 4, 8 and side 1 gets 1, 5, 9, so both can open streams without agreeing
        // on ids.
        const std::uint64_t id = own.nextBidi++ * 4 + static_cast<std::uint64_t>(m_side);
        auto outgoing = std::make_shared<InStream>();
        outgoing->bidi = true;
        auto incoming = std::make_shared<InStream>();
        // The reply half: its opener holds it already, so the peer's writes announce nothing
        // (announced, it would reach the opener's acceptUni as a stream of its own).
        incoming->bidi = true;
        incoming->announced = true;
        // Each half is filed under the side that reads it, with the same id in both maps.
        m_link->sides[1 - m_side].inbound[id] = outgoing;
        own.inbound[id] = incoming;
        return BiStream{std::make_unique<MemorySendStream>(shared_from_this(), outgoing, id),
                        std::make_unique<MemoryRecvStream>(shared_from_this(), incoming)};
    }

    Result<std::unique_ptr<SendStream>> openUni() override
    {
        std::lock_guard lock(m_net->mutex);
        if (auto ended = endNow())
            return fail(ended->text());
        // Side 0 gets 2, 6, 10 and side 1 gets 3, 7, 11. These ids cannot collide with
        // bidirectional ones, which share the inbound map.
        const std::uint64_t id =
            m_link->sides[m_side].nextUni++ * 4 + 2 + static_cast<std::uint64_t>(m_side);
        auto outgoing = std::make_shared<InStream>();
        m_link->sides[1 - m_side].inbound[id] = outgoing;
        return std::unique_ptr<SendStream>(
            std::make_unique<MemorySendStream>(shared_from_this(), outgoing, id));
    }

    Result<BiStream> acceptBi() override
    {
        // waitArrival takes and releases the lock itself; the mutex is not recursive, so it is
        // locked again only afterwards.
        auto id = waitArrival(true);
        if (!id)
            return fail(id.error());
        std::lock_guard lock(m_net->mutex);
        // The opener made both halves; the reply half is the one it reads.
        auto reply = m_link->sides[1 - m_side].inbound.at(*id);
        auto arrived = m_link->sides[m_side].inbound.at(*id);
        return BiStream{std::make_unique<MemorySendStream>(shared_from_this(), reply, *id),
                        std::make_unique<MemoryRecvStream>(shared_from_this(), arrived)};
    }

    Result<std::unique_ptr<RecvStream>> acceptUni() override
    {
        auto id = waitArrival(false);
        if (!id)
            return fail(id.error());
        std::lock_guard lock(m_net->mutex);
        return std::unique_ptr<RecvStream>(std::make_unique<MemoryRecvStream>(
            shared_from_this(), m_link->sides[m_side].inbound[*id]));
    }

    void close(std::uint64_t code, std::string_view reason) override
    {
        std::lock_guard lock(m_net->mutex);
        closeLink(*m_net, *m_link, m_side, code, reason);
    }

    std::optional<ConnectionEnd> end() const override
    {
        std::lock_guard lock(m_net->mutex);
        Wake ignored;
        return endOf(*m_link, m_side, Clock::now(), ignored);
    }

    ConnectionEnd waitEnd() override
    {
        std::unique_lock lock(m_net->mutex);
        // Blocks for as long as the connection lives; a close on either side or a cut wakes it to
        // look again.
        return waitUntilAnswered(*m_net, lock, [&](TimePoint now, Wake& wake) {
            return endOf(*m_link, m_side, now, wake);
        });
    }

    // Helpers for the streams, called with the network lock held.
    Network& net() { return *m_net; }
    Link& link() { return *m_link; }
    int side() const { return m_side; }
    // Passing a wake also notes when a pending end will take effect, which a blocking caller needs
    // in order not to sleep past it.
    std::optional<ConnectionEnd> endNow(Wake* wake = nullptr) const
    {
        Wake ignored;
        return endOf(*m_link, m_side, Clock::now(), wake ? *wake : ignored);
    }

private:
    // Takes the next stream id of one kind. An own close fails the call at once, but streams that
    // have arrived are handed out before a peer's close or a timeout is reported.
    Result<std::uint64_t> waitArrival(bool bidi)
    {
        std::unique_lock lock(m_net->mutex);
        return waitUntilAnswered(
            *m_net, lock, [&](TimePoint now, Wake& wake) -> std::optional<Result<std::uint64_t>> {
                Side& own = m_link->sides[m_side];
                if (own.localEnd)
                    return Result<std::uint64_t>(fail(own.localEnd->text()));
                auto& arrivals = bidi ? own.bidiArrivals : own.uniArrivals;
                if (!arrivals.empty()) {
                    if (arrivals.front().first <= now) {
                        const std::uint64_t id = arrivals.front().second;
                        arrivals.pop_front();
                        return Result<std::uint64_t>(id);
                    }
                    // The front stream is still on its way, so look again when it lands.
                    wake.consider(arrivals.front().first);
                }
                if (auto ended = endOf(*m_link, m_side, now, wake))
                    return Result<std::uint64_t>(fail(ended->text()));
                return std::nullopt;
            });
    }

    std::shared_ptr<Network> m_net;
    std::shared_ptr<Link> m_link;
    int m_side;
};

MemorySendStream::MemorySendStream(std::shared_ptr<MemoryConnection> owner,
                                   std::shared_ptr<InStream> target, std::uint64_t id)
    : m_owner(std::move(owner)), m_target(std::move(target)), m_id(id)
{
}

// A sender dropped before finish resets the stream, so the reader gets an error and does not take
// partial data for the whole.
MemorySendStream::~MemorySendStream()
{
    if (!m_finished && !m_reset)
        reset(0);
}

// Queues the stream for the peer's accept on its first write, finish or reset, and does nothing
// afterwards. Reply halves are marked as announced from the start. Requires the network lock.
void MemorySendStream::announce(TimePoint readyAt)
{
    if (m_target->announced)
        return;
    m_target->announced = true;
    Side& peer = m_owner->link().sides[1 - m_owner->side()];
    (m_target->bidi ? peer.bidiArrivals : peer.uniArrivals).emplace_back(readyAt, m_id);
}

// Blocks while the window is full and may take fewer bytes than offered, so the caller must go on
// with the rest. Finished, reset and ended streams are checked on each round, so a waiting write
// fails when one of these happens.
Result<std::size_t> MemorySendStream::write(std::span<const std::uint8_t> bytes)
{
    Network& net = m_owner->net();
    std::unique_lock lock(net.mutex);
    return waitUntilAnswered(
        net, lock, [&](TimePoint now, Wake& wake) -> std::optional<Result<std::size_t>> {
            if (m_finished)
                return Result<std::size_t>(fail("stream already finished"));
            if (m_reset)
                return Result<std::size_t>(fail("stream was reset"));
            if (auto ended = m_owner->endNow(&wake))
                return Result<std::size_t>(fail(ended->text()));
            if (m_target->stopped)
                return Result<std::size_t>(fail("stream stopped by peer"));
            // An empty write succeeds without announcing the stream.
            if (bytes.empty())
                return Result<std::size_t>(std::size_t{0});
            // Reported as fully accepted, though nothing is stored. Since this precedes the window
            // check, a writer does not stay blocked by a window that nobody empties.
            if (m_owner->link().cut) // lost on the way
                return Result<std::size_t>(bytes.size());
            if (m_target->buffered >= net.streamWindow)
                return std::nullopt;
            // With a window of 10 and 7 bytes buffered, a write of 8 takes 3. Bytes still in
            // flight count as buffered too.
            const std::size_t n = std::min(bytes.size(), net.streamWindow - m_target->buffered);
            const TimePoint readyAt = net.arrival(now);
            m_target->chunks.push_back({readyAt, {bytes.begin(), bytes.begin() + n}, 0});
            m_target->buffered += n;
            announce(readyAt);
            net.changed.notify_all();
            return Result<std::size_t>(n);
        });
}

// Marks the end of the data. It adds no bytes, so it does not wait for the window, and on a stream
// without any writes it is also what announces it.
Result<void> MemorySendStream::finish()
{
    Network& net = m_owner->net();
    std::lock_guard lock(net.mutex);
    if (m_finished || m_reset)
        return fail(m_finished ? "stream already finished" : "stream was reset");
    if (auto ended = m_owner->endNow())
        return fail(ended->text());
    m_finished = true;
    // The finish is lost on a cut link, yet the call succeeds, as a write does.
    if (m_owner->link().cut)
        return {};
    const TimePoint readyAt = net.arrival(Clock::now());
    m_target->finAt = readyAt;
    announce(readyAt);
    net.changed.notify_all();
    return {};
}

void MemorySendStream::reset(std::uint64_t code)
{
    Network& net = m_owner->net();
    std::lock_guard lock(net.mutex);
    if (m_reset)
        return;
    // Set before the link is examined, so that later writes are refused even when the peer will
    // not hear of the reset.
    m_reset = true;
    if (m_owner->endNow() || m_owner->link().cut)
        return;
    const TimePoint readyAt = net.arrival(Clock::now());
    m_target->resetAt = std::make_pair(readyAt, code);
    announce(readyAt);
    net.changed.notify_all();
}

// Dropping a reader before the end stops the stream, which frees the window and makes the sender's
// next write fail.
MemoryRecvStream::~MemoryRecvStream()
{
    if (!m_ended)
        stop(0);
}

// Returns what has arrived, up to the buffer's size, and blocks when there is nothing yet. The
// checks are ordered: an own close, a stop or an arrived reset hides unread data, while the
// stream's end and the peer's close come after it.
Result<std::size_t> MemoryRecvStream::read(std::span<std::uint8_t> buffer)
{
    Network& net = m_owner->net();
    std::unique_lock lock(net.mutex);
    return waitUntilAnswered(
        net, lock, [&](TimePoint now, Wake& wake) -> std::optional<Result<std::size_t>> {
            InStream& in = *m_source;
            if (auto local = m_owner->link().sides[m_owner->side()].localEnd)
                return Result<std::size_t>(fail(local->text()));
            if (in.stopped)
                return Result<std::size_t>(fail("stream was stopped"));
            if (in.resetAt && in.resetAt->first <= now)
                return Result<std::size_t>(fail("stream reset by peer (code " +
                                                std::to_string(in.resetAt->second) + ")"));
            if (!in.chunks.empty() && in.chunks.front().readyAt <= now) {
                std::size_t copied = 0;
                // Drains several chunks in one call. A buffer of 5 with chunks of 3 and 4 bytes
                // takes 3 + 2; the second chunk stays with offset 2.
                while (copied < buffer.size() && !in.chunks.empty() &&
                       in.chunks.front().readyAt <= now) {
                    auto& chunk = in.chunks.front();
                    const std::size_t n =
                        std::min(buffer.size() - copied, chunk.bytes.size() - chunk.offset);
                    std::memcpy(buffer.data() + copied, chunk.bytes.data() + chunk.offset, n);
                    copied += n;
                    chunk.offset += n;
                    in.buffered -= n;
                    if (chunk.offset == chunk.bytes.size())
                        in.chunks.pop_front();
                }
                // The freed window may let a blocked writer go on.
                net.changed.notify_all();
                return Result<std::size_t>(copied);
            }
            if (!in.chunks.empty())
                wake.consider(in.chunks.front().readyAt);
            else if (in.finAt && *in.finAt <= now) {
                // Reached only with no chunks left, so the end cannot overtake data. It is
                // reported as a read of 0 bytes.
                m_ended = true;
                return Result<std::size_t>(std::size_t{0});
            }
            if (in.finAt)
                wake.consider(*in.finAt);
            // A reset still on its way must wake the reader even when no more data comes.
            if (in.resetAt)
                wake.consider(in.resetAt->first);
            // What arrived before the peer closed stays readable; after that the close shows.
            if (auto ended = m_owner->endNow(&wake))
                return Result<std::size_t>(fail(ended->text()));
            return std::nullopt;
        });
}

// Discards what is buffered and refuses more. The sender sees this at once, without the network
// delay, and the code is not passed on.
void MemoryRecvStream::stop(std::uint64_t)
{
    Network& net = m_owner->net();
    std::lock_guard lock(net.mutex);
    InStream& in = *m_source;
    if (in.stopped)
        return;
    in.stopped = true;
    in.chunks.clear();
    in.buffered = 0;
    // Wakes writers blocked on a full window, which then find the stream stopped.
    net.changed.notify_all();
}

// A dialled link waiting for a decision. Accepting it turns it into side 1 of the connection;
// destroying it unaccepted closes that side, so the dialler learns of the refusal.
class MemoryIncoming final : public Incoming
{
public:
    MemoryIncoming(std::shared_ptr<Network> net, std::shared_ptr<Link> link)
        : m_net(std::move(net)), m_link(std::move(link))
    {
    }
    ~MemoryIncoming() override
    {
        if (m_link) {
            std::lock_guard lock(m_net->mutex);
            closeLink(*m_net, *m_link, 1, 0, "");
        }
    }

    Result<std::shared_ptr<Connection>> accept() override
    {
        if (!m_link)
            return fail("connection already accepted");
        // The move leaves m_link empty, which makes a second accept fail and keeps the destructor
        // from closing the accepted link.
        std::shared_ptr<Link> link = std::move(m_link);
        return std::shared_ptr<Connection>(std::make_shared<MemoryConnection>(m_net, link, 1));
    }

private:
    std::shared_ptr<Network> m_net;
    std::shared_ptr<Link> m_link;
};

// The user's handle on an endpoint. It shares its state with the network's list, and destroying it
// closes the endpoint.
class MemoryEndpoint final : public Endpoint
{
public:
    MemoryEndpoint(std::shared_ptr<Network> net, std::shared_ptr<EndpointState> state)
        : m_net(std::move(net)), m_state(std::move(state))
    {
    }
    ~MemoryEndpoint() override { close(); }

    const EndpointId& id() const override { return m_state->id; }
    EndpointAddr address() const override { return EndpointAddr{m_state->id, {}}; }
    // Answers at once without using the timeout: an endpoint that is not closed counts as online.
    bool waitOnline(std::chrono::milliseconds) override { return !isClosed(); }

    // Checks the target and creates the link under the lock, then waits out a simulated round
    // trip. The connection is returned whether or not the peer has accepted it, so a refusal shows
    // up later as the connection's end.
    Result<std::shared_ptr<Connection>> connect(const EndpointAddr& addr,
                                                std::string_view alpn) override
    {
        std::shared_ptr<Link> link;
        std::chrono::milliseconds handshake{0};
        {
            std::lock_guard lock(m_net->mutex);
            if (m_state->closed)
                return fail("endpoint closed");
            auto found = m_net->endpoints.find(addr.id);
            std::shared_ptr<EndpointState> target =
                found == m_net->endpoints.end() ? nullptr : found->second.lock();
            // An unknown id, a destroyed endpoint and a closed one all give the same error.
            if (!target || target->closed)
                return fail("no endpoint " + endpointIdText(addr.id) + " is reachable");
            const auto& accepted = target->config.alpns;
            if (std::find(accepted.begin(), accepted.end(), alpn) == accepted.end())
                return fail("handshake failed: the peer does not accept protocol \"" +
                            std::string(alpn) + "\"");
            link = std::make_shared<Link>();
            link->sides[0].remoteId = target->id;
            link->sides[1].remoteId = m_state->id;
            link->idleTimeout = std::min(m_state->config.idleTimeout, target->config.idleTimeout);
            // Expired entries are pruned here, so the lists do not keep growing with dead links.
            // On a connection to oneself the last two are the same list and hold the link twice;
            // closing it twice does no harm.
            for (auto* links : {&m_net->links, &m_state->links, &target->links}) {
                std::erase_if(*links, [](const auto& weak) { return weak.expired(); });
                links->push_back(link);
            }
            target->incoming.emplace_back(m_net->arrival(Clock::now()), link);
            // With a delay of 50 ms the target can accept after 50 ms and the dialler returns
            // after 100 ms.
            handshake = 2 * m_net->delay;
            m_net->changed.notify_all();
        }
        // Slept outside the lock, as otherwise the whole network would stand still meanwhile.
        std::this_thread::sleep_for(handshake);
        return std::shared_ptr<Connection>(std::make_shared<MemoryConnection>(m_net, link, 0));
    }

    Result<std::unique_ptr<Incoming>> accept() override
    {
        std::unique_lock lock(m_net->mutex);
        return waitUntilAnswered(
            *m_net, lock,
            [&](TimePoint now, Wake& wake) -> std::optional<Result<std::unique_ptr<Incoming>>> {
                // Checked before the queue, so that a close also releases callers already waiting
                // in accept.
                if (m_state->closed)
                    return Result<std::unique_ptr<Incoming>>(fail("endpoint closed"));
                if (m_state->incoming.empty())
                    return std::nullopt;
                if (m_state->incoming.front().first > now) {
                    wake.consider(m_state->incoming.front().first);
                    return std::nullopt;
                }
                auto link = std::move(m_state->incoming.front().second);
                m_state->incoming.pop_front();
                return Result<std::unique_ptr<Incoming>>(
                    std::make_unique<MemoryIncoming>(m_net, std::move(link)));
            });
    }

    bool isClosed() const override
    {
        std::lock_guard lock(m_net->mutex);
        return m_state->closed;
    }

    void close() override
    {
        std::lock_guard lock(m_net->mutex);
        // The later call from the destructor must stop here: by then another endpoint may be bound
        // under the same id, and the erase below would remove it.
        if (m_state->closed)
            return;
        m_state->closed = true;
        for (const auto& weak : m_state->links) {
            auto link = weak.lock();
            if (!link)
                continue;
            // Side 1 accepted from us when side 0 names us as its peer, and the other way
            // round; a connection to oneself has both.
            for (int side : {0, 1})
                if (link->sides[1 - side].remoteId == m_state->id)
                    closeLink(*m_net, *link, side, 0, "endpoint closed");
        }
        // Links still queued were closed in the loop above, so their diallers hear of it.
        m_state->incoming.clear();
        m_net->endpoints.erase(m_state->id);
        m_net->changed.notify_all();
    }

private:
    std::shared_ptr<Network> m_net;
    std::shared_ptr<EndpointState> m_state;
};

} // namespace memory_detail

using namespace memory_detail;

MemoryNetwork::MemoryNetwork() : MemoryNetwork(Options{}) {}

MemoryNetwork::MemoryNetwork(Options options) : m_network(std::make_shared<Network>())
{
    // A window of 0 would count as full even when empty, and writes would wait until the stream or
    // connection ended.
    m_network->streamWindow = std::max<std::size_t>(options.streamWindow, 1);
}

// Endpoints and connections share ownership of the Network, so they keep working after this object
// is gone.
MemoryNetwork::~MemoryNetwork() = default;

// Registers a new endpoint under the id derived from its key. The id is free again once its former
// holder is closed or destroyed.
Result<std::shared_ptr<Endpoint>> MemoryNetwork::bind(const EndpointConfig& config)
{
    auto state = std::make_shared<EndpointState>();
    state->config = config;
    state->id = endpointIdOf(config.secretKey);
    std::lock_guard lock(m_network->mutex);
    auto& slot = m_network->endpoints[state->id];
    if (auto existing = slot.lock(); existing && !existing->closed)
        return fail("an endpoint with id " + endpointIdText(state->id) + " is already bound");
    slot = state;
    return std::shared_ptr<Endpoint>(std::make_shared<MemoryEndpoint>(m_network, state));
}

// Applies to what is sent from now on; whatever is already under way keeps the arrival time it was
// given.
void MemoryNetwork::setDelay(std::chrono::milliseconds delay)
{
    std::lock_guard lock(m_network->mutex);
    m_network->delay = delay;
}

// Cuts the existing links without telling either side. What has arrived stays readable, what is in
// flight is lost, and sides not yet ended time out later. Links made afterwards work normally.
void MemoryNetwork::dropEverything()
{
    std::lock_guard lock(m_network->mutex);
    const TimePoint now = Clock::now();
    for (const auto& weak : m_network->links) {
        auto link = weak.lock();
        if (!link || link->cut)
            continue;
        link->cut = true;
        link->cutAt = now;
        for (Side& side : link->sides) {
            // A close that has not arrived by now is lost as well, so this side has to wait for
            // the timeout.
            if (side.peerEnd && side.peerEnd->first > now)
                side.peerEnd.reset();
            for (auto* arrivals : {&side.bidiArrivals, &side.uniArrivals})
                std::erase_if(*arrivals, [&](const auto& a) { return a.first > now; });
            for (auto& [id, in] : side.inbound) {
                // Chunks are appended in sending order, so those in flight are removed from the
                // back; their bytes must also leave the window count.
                while (!in->chunks.empty() && in->chunks.back().readyAt > now) {
                    in->buffered -= in->chunks.back().bytes.size() - in->chunks.back().offset;
                    in->chunks.pop_back();
                }
                if (in->finAt && *in->finAt > now)
                    in->finAt.reset();
                if (in->resetAt && in->resetAt->first > now)
                    in->resetAt.reset();
            }
        }
    }
    // Waiters must look again, because the cut gives them a deadline they did not know when they
    // went to sleep.
    m_network->changed.notify_all();
}

} // namespace vantrel::duet
