// What Duet relies on from its transport, checked against both implementations: the in-memory
// one the protocol tests use must behave like QUIC where it matters.

#include "duet_test_support.h"

using namespace vantrel;
using namespace vantrel::duet;
using namespace vantrel::duet::test_support;

namespace {

// Runs each TEST_P body against both transports, on a rig built afresh for that run, so no
// endpoint or cut path carries over. The bodies take a connected pair and play both ends from the
// test thread; where one end would block until the other acts, that end moves to its own thread
// through runAsync.
class DuetTransport : public ::testing::TestWithParam<Transport>
{
protected:
    void SetUp() override { m_rig = makeRig(GetParam()); }
    Rig& rig() { return *m_rig; }

    // Outlives the locals of a test body, so the forwarders a QUIC rig owns still relay while the
    // pair's connections are torn down.
    std::unique_ptr<Rig> m_rig;
};

// Writes until a write fails (a stopped stream may still take bytes for a while).
Result<void> writeUntilFailure(SendStream& stream)
{
    const std::string block(16 * 1024, 'x');
    // Checked only between writes: it bounds the number of rounds, not a single writeAll that
    // blocks.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto written = stream.writeAll(block); !written)
            return written;
        std::this_thread::sleep_for(5ms);
    }
    // Running out of time answers success, which the caller's ASSERT_FALSE turns into a test
    // failure instead of an endless loop.
    return {};
}

TEST_P(DuetTransport, BothSidesKnowThePeerByItsKey)
{
    Pair pair = connectPair(rig());
    // connectPair leaves these pointers null when binding, dialling or accepting failed, so they
    // are checked before any use.
    ASSERT_TRUE(pair.dialled && pair.accepted);
    EXPECT_EQ(pair.dialled->remoteId(), pair.acceptor->id());
    EXPECT_EQ(pair.accepted->remoteId(), pair.dialler->id());
    // The id follows from the secret key alone, so a test can name a peer from its seed;
    // connectPair gives the acceptor seed 1 and the dialler seed 2.
    EXPECT_EQ(pair.acceptor->id(), endpointIdOf(keyFrom(1)));
    EXPECT_FALSE(pair.dialled->end().has_value());
}

TEST_P(DuetTransport, StreamsCarryBytesBothWaysAndEndCleanly)
{
    Pair pair = connectPair(rig());
    ASSERT_TRUE(pair.dialled && pair.accepted);

    auto control = pair.dialled->openBi();
    ASSERT_TRUE(control.ok()) << control.error();
    // The write comes before acceptBi because a QUIC peer learns of a stream only when something
    // is sent on it; accepting first on this thread would wait for good.
    ASSERT_TRUE(control->send->writeAll("ping").ok());
    auto accepted = pair.accepted->acceptBi();
    ASSERT_TRUE(accepted.ok()) << accepted.error();
    std::array<std::uint8_t, 4> got{};
    std::size_t have = 0;
    // One read may return fewer bytes than asked for. If the first brings 1 byte, the next gets
    // the remaining 3 through subspan(1).
    while (have < got.size()) {
        auto n = accepted->recv->read(std::span(got).subspan(have));
        ASSERT_TRUE(n.ok()) << n.error();
        // Zero means the end of the stream. It would add nothing to `have`, so without this check
        // the loop would spin.
        ASSERT_GT(*n, 0u);
        have += *n;
    }
    EXPECT_EQ(std::string(got.begin(), got.end()), "ping");
    ASSERT_TRUE(accepted->send->writeAll("pong").ok());
    // Ends only the acceptor's sending direction; readToEnd on the other side needs this end to
    // return.
    ASSERT_TRUE(accepted->send->finish().ok());
    auto reply = control->recv->readToEnd(100);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(textOf(*reply), "pong");
    std::array<std::uint8_t, 8> more{};
    auto after = control->recv->read(more);
    ASSERT_TRUE(after.ok()) << after.error();
    EXPECT_EQ(*after, 0u) << "the end reads as the end again";

    // A unidirectional stream that is finished without a byte still reaches the peer.
    auto empty = pair.accepted->openUni();
    ASSERT_TRUE(empty.ok()) << empty.error();
    ASSERT_TRUE((*empty)->finish().ok());
    auto arrived = pair.dialled->acceptUni();
    ASSERT_TRUE(arrived.ok()) << arrived.error();
    auto nothing = (*arrived)->readToEnd(10);
    ASSERT_TRUE(nothing.ok()) << nothing.error();
    EXPECT_TRUE(nothing->empty());
    EXPECT_FALSE((*empty)->writeAll("late").ok()) << "no writes after finish";
}

TEST_P(DuetTransport, WritersWaitForTheReaderAndEveryByteArrives)
{
    Pair pair = connectPair(rig());
    ASSERT_TRUE(pair.dialled && pair.accepted);
    std::vector<std::uint8_t> payload(12 * 1024 * 1024);
    // 131 is odd, so the product's low byte repeats only every 256 bytes, and the shift adds one
    // for each 8192-byte block. Bytes 0, 1 and 2 are 0, 131 and 6, while byte 8192 is 1, not 0, so
    // neighbouring blocks that were swapped or repeated show up.
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<std::uint8_t>(i * 131 + (i >> 13));

    // The lambda holds `payload` and `pair` by reference. The future is declared after them and
    // its destructor waits for the thread, so they stay valid even when an assertion returns
    // early.
    auto writer = runAsync([&]() -> Result<void> {
        auto stream = pair.dialled->openUni();
        if (!stream)
            return fail(stream.error());
        if (auto written = (*stream)->writeAll(payload); !written)
            return written;
        return (*stream)->finish();
    });
    // The reader starts late, so the writer has to wait for credit rather than fail.
    std::this_thread::sleep_for(300ms);
    auto stream = pair.accepted->acceptUni();
    ASSERT_TRUE(stream.ok()) << stream.error();
    // The limit equals the stream's length exactly, so this also checks that the limit itself is
    // still allowed.
    auto got = (*stream)->readToEnd(payload.size());
    ASSERT_TRUE(got.ok()) << got.error();
    auto wrote = writer.get();
    ASSERT_TRUE(wrote.ok()) << wrote.error();
    EXPECT_TRUE(*got == payload);

    // readToEnd refuses a stream longer than its limit.
    auto longer = runAsync([&] {
        // Sends 12 bytes against the limit of 10 below. The writer still succeeds, as the refusal
        // belongs to the reader.
        auto s = pair.dialled->openUni();
        return s ? (*s)->writeAll("0123456789ab").ok() && (*s)->finish().ok() : false;
    });
    auto next = pair.accepted->acceptUni();
    ASSERT_TRUE(next.ok()) << next.error();
    auto limited = (*next)->readToEnd(10);
    ASSERT_FALSE(limited.ok());
    EXPECT_EQ(limited.error(), "stream is longer than 10 bytes");
    EXPECT_TRUE(longer.get());
}

TEST_P(DuetTransport, ResetsAndStopsReachTheOtherSide)
{
    Pair pair = connectPair(rig());
    ASSERT_TRUE(pair.dialled && pair.accepted);

    auto reset = pair.dialled->openUni();
    ASSERT_TRUE(reset.ok());
    ASSERT_TRUE((*reset)->writeAll("abc").ok());
    auto resetArrived = pair.accepted->acceptUni();
    ASSERT_TRUE(resetArrived.ok()) << resetArrived.error();
    std::array<std::uint8_t, 3> first{};
    // Reads before the reset, since a QUIC reset may discard bytes that have not been delivered
    // yet.
    ASSERT_TRUE((*resetArrived)->read(first).ok());
    (*reset)->reset(7);
    auto read = (*resetArrived)->readToEnd(100);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), "stream reset by peer (code 7)");

    auto stopped = pair.dialled->openUni();
    ASSERT_TRUE(stopped.ok());
    ASSERT_TRUE((*stopped)->writeAll("abc").ok());
    auto stopArrived = pair.accepted->acceptUni();
    ASSERT_TRUE(stopArrived.ok()) << stopArrived.error();
    (*stopArrived)->stop(9);
    // The stop has to travel back to the writer, so the first writes may still succeed. Unlike a
    // reset, the error carries no code.
    auto written = writeUntilFailure(**stopped);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), "stream stopped by peer");
}

TEST_P(DuetTransport, ThePeerSeesTheCloseCodeAndReason)
{
    Pair pair = connectPair(rig());
    ASSERT_TRUE(pair.dialled && pair.accepted);
    auto control = pair.dialled->openBi();
    ASSERT_TRUE(control.ok());

    pair.accepted->close(1, "busy");

    // Waits until the close has arrived; the checks after it would otherwise race with its
    // delivery.
    const ConnectionEnd seen = pair.dialled->waitEnd();
    EXPECT_EQ(seen.cause, ConnectionEnd::Cause::ClosedByPeer);
    EXPECT_EQ(seen.code, 1u);
    EXPECT_EQ(seen.reason, "busy");
    auto accepting = pair.dialled->acceptUni();
    ASSERT_FALSE(accepting.ok());
    EXPECT_EQ(accepting.error(), "connection closed by peer (code 1: busy)");
    // A stream opened before the close fails with the same words as a new accept.
    auto writing = control->send->writeAll("x");
    ASSERT_FALSE(writing.ok());
    EXPECT_EQ(writing.error(), "connection closed by peer (code 1: busy)");

    // The closing side fails at once, with its own words.
    auto opening = pair.accepted->openUni();
    ASSERT_FALSE(opening.ok());
    EXPECT_EQ(opening.error(), "connection closed locally (code 1: busy)");
    pair.accepted->close(2, "again");
    EXPECT_EQ(pair.accepted->end()->code, 1u) << "the first close stands";
}

TEST_P(DuetTransport, WhatWasSentBeforeACloseIsStillRead)
{
    Pair pair = connectPair(rig());
    ASSERT_TRUE(pair.dialled && pair.accepted);
    auto stream = pair.dialled->openUni();
    ASSERT_TRUE(stream.ok());
    ASSERT_TRUE((*stream)->writeAll("last words").ok());
    ASSERT_TRUE((*stream)->finish().ok());
    pair.dialled->close(0, "bye");

    // Waiting for the end first makes sure the stream is accepted from a connection that is
    // already over. QUIC alone does not promise that data sent just before a close is delivered,
    // so this is a demand on the transport.
    ASSERT_EQ(pair.accepted->waitEnd().reason, "bye");
    auto arrived = pair.accepted->acceptUni();
    ASSERT_TRUE(arrived.ok()) << arrived.error();
    auto words = (*arrived)->readToEnd(100);
    ASSERT_TRUE(words.ok()) << words.error();
    EXPECT_EQ(textOf(*words), "last words");
    // The end is reported only once the streams that arrived before it have been taken.
    auto more = pair.accepted->acceptUni();
    ASSERT_FALSE(more.ok());
    EXPECT_EQ(more.error(), "connection closed by peer (code 0: bye)");
}

TEST_P(DuetTransport, ReleasingEveryHandleClosesTheConnection)
{
    Pair pair = connectPair(rig());
    ASSERT_TRUE(pair.dialled && pair.accepted);
    auto opened = pair.dialled->openUni();
    ASSERT_TRUE(opened.ok());
    // Moving the stream out leaves `opened` empty, so `stream` becomes the one handle whose
    // release the test controls.
    std::unique_ptr<SendStream> stream = std::move(*opened);
    pair.dialled.reset();
    // A stream still in use keeps its connection open.
    ASSERT_TRUE(stream->writeAll("still open").ok());
    ASSERT_TRUE(stream->finish().ok());
    auto arrived = pair.accepted->acceptUni();
    ASSERT_TRUE(arrived.ok()) << arrived.error();
    auto text = (*arrived)->readToEnd(100);
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(textOf(*text), "still open");

    stream.reset(); // the last handle
    // No close was called, yet the peer sees one with code 0. An abandoned connection would have
    // ended as TimedOut instead.
    const ConnectionEnd seen = pair.accepted->waitEnd();
    EXPECT_EQ(seen.cause, ConnectionEnd::Cause::ClosedByPeer);
    EXPECT_EQ(seen.code, 0u);
}

TEST_P(DuetTransport, AClosedEndpointEndsItsConnectionsAndRefusesMore)
{
    Pair pair = connectPair(rig());
    ASSERT_TRUE(pair.dialled && pair.accepted);
    // The accept may start before or after the close below; both orders must give the same error.
    auto waiting = runAsync([&] { return pair.acceptor->accept(); });
    pair.acceptor->close();
    EXPECT_TRUE(pair.acceptor->isClosed());
    auto accepted = waiting.get();
    ASSERT_FALSE(accepted.ok());
    EXPECT_EQ(accepted.error(), "endpoint closed");
    const ConnectionEnd seen = pair.dialled->waitEnd();
    EXPECT_EQ(seen.cause, ConnectionEnd::Cause::ClosedByPeer);
    EXPECT_EQ(seen.reason, "endpoint closed");
}

TEST_P(DuetTransport, ACutPathIsDetectedByTheIdleTimeOut)
{
    EndpointConfig acceptor = testConfig(1);
    EndpointConfig dialler = testConfig(2);
    // Both ends get the same values because QUIC applies the smaller of the two idle time-outs. A
    // keep-alive every 200 ms leaves room for several within each 1000 ms.
    for (EndpointConfig* config : {&acceptor, &dialler}) {
        config->idleTimeout = 1000ms;
        config->keepAlive = 200ms;
    }
    Pair pair = connectPair(rig(), acceptor, dialler);
    ASSERT_TRUE(pair.dialled && pair.accepted);
    // Keep-alives hold a quiet connection open well past the idle time-out.
    std::this_thread::sleep_for(2500ms);
    // The text after << is evaluated only when the assertion fails, which is when end() holds a
    // value to dereference.
    ASSERT_FALSE(pair.dialled->end().has_value()) << pair.dialled->end()->text();
    ASSERT_FALSE(pair.accepted->end().has_value()) << pair.accepted->end()->text();

    auto control = pair.dialled->openBi();
    ASSERT_TRUE(control.ok());
    // From here nothing crosses, not even a close, so each side has to notice the loss by its own
    // timer.
    rig().cutPaths();
    auto reading = runAsync([&] {
        auto read = control->recv->readToEnd(100);
        return read ? std::string("no failure") : read.error();
    });
    for (auto* conn : {&pair.dialled, &pair.accepted}) {
        const ConnectionEnd seen = (*conn)->waitEnd();
        EXPECT_EQ(seen.cause, ConnectionEnd::Cause::TimedOut);
        EXPECT_EQ(seen.text(), "connection lost: idle time-out");
    }
    EXPECT_EQ(reading.get(), "connection lost: idle time-out");
}

INSTANTIATE_TEST_SUITE_P(Both, DuetTransport,
                         ::testing::Values(Transport::Memory, Transport::Quic), transportName);

TEST(DuetMemoryTransport, DelayedDeliveryKeepsOrderUpToTheClose)
{
    // Uses the concrete rig, since the delay is set on the network, which the Rig interface does
    // not expose.
    MemoryRig rig;
    rig.network().setDelay(30ms);
    Pair pair = connectPair(rig);
    ASSERT_TRUE(pair.dialled && pair.accepted);
    auto stream = pair.dialled->openUni();
    ASSERT_TRUE(stream.ok());
    for (const char* piece : {"one ", "two ", "three"})
        ASSERT_TRUE((*stream)->writeAll(piece).ok());
    ASSERT_TRUE((*stream)->finish().ok());
    pair.dialled->close(0, "bye");
    // Holds only while less than the 30 ms delay has passed since the close, so nothing slow may
    // come between the two.
    EXPECT_FALSE(pair.accepted->end().has_value()) << "the close is still on its way";
    auto arrived = pair.accepted->acceptUni();
    ASSERT_TRUE(arrived.ok()) << arrived.error();
    auto text = (*arrived)->readToEnd(100);
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(textOf(*text), "one two three");
    EXPECT_EQ(pair.accepted->waitEnd().reason, "bye");
}

TEST(DuetMemoryTransport, RefusesUnknownPeersAndOtherProtocols)
{
    MemoryRig rig;
    auto a = rig.bind(testConfig(1));
    auto b = rig.bind(testConfig(2));
    // No endpoint was bound with seed 9, and the address list is empty, so the id is all there is
    // to look up.
    auto unknown = b->connect(EndpointAddr{endpointIdOf(keyFrom(9)), {}}, kAlpn);
    ASSERT_FALSE(unknown.ok());
    EXPECT_NE(unknown.error().find("is reachable"), std::string::npos) << unknown.error();
    // testConfig offers kAlpn alone, so a known peer still refuses this protocol.
    auto other = b->connect(a->address(), "other/1");
    ASSERT_FALSE(other.ok());
    EXPECT_NE(other.error().find("\"other/1\""), std::string::npos) << other.error();
    // Goes to the network directly because rig.bind would itself record a test failure when the
    // bind is refused. `a` still holds the key of seed 1 here.
    EXPECT_FALSE(rig.network().bind(testConfig(1)).ok()) << "one endpoint per key";
}

} // namespace
