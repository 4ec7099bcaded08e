// Duet sessions end to end inside one process, on the in-memory and the QUIC transport: the
// endpoint bound once, invites that admit their holder once, dialling, the accept loop's
// refusals, installing and replacing a session, and the running session's frames and blobs
// as the events the user interface receives.

#include "duet_state_support.h"

using namespace vantrel;
using namespace vantrel::duet;
using namespace vantrel::duet::test_support;
using ::testing::HasSubstr;

namespace {

// An empty fixture that gives these tests their own suite name, so the instantiation at the end
// can run each of them once per transport. The instances, raw peers and the rig all come from
// DuetStateTest.
class DuetSession : public DuetStateTest
{
};

// Event positions count from 0 over the whole test, so each index also asserts that nothing else
// was reported in between. The two invites are spent at different points: the first by the probe,
// the second only after several refusals.
TEST_P(DuetSession, InvitesBindOnceAndAdmitTheirHolderOnce)
{
    Instance& a = instance(1);
    // Both calls are started before either result is awaited, so they can meet while no endpoint
    // is bound yet. Awaiting the first before starting the second would only test calls made in
    // sequence.
    auto first = runAsync([&] { return a.state->makeInvite(); });
    auto second = runAsync([&] { return a.state->makeInvite(); });
    auto inviteOne = first.get();
    auto inviteTwo = second.get();
    ASSERT_TRUE(inviteOne.ok() && inviteTwo.ok());
    EXPECT_EQ(a.binds.load(), 1) << "two callers at once bind one endpoint";
    EXPECT_TRUE(a.events.waitForLog("[duet] endpoint bound as " + a.id + " (host testhost)"));
    auto readOne = readInvite(*inviteOne);
    auto readTwo = readInvite(*inviteTwo);
    ASSERT_TRUE(readOne.ok() && readTwo.ok());
    EXPECT_EQ(endpointIdText(readOne->addr.id), a.id);
    EXPECT_NE(readOne->token, readTwo->token) << "each invite has its own token";

    // This refusal must not spend the token, because the probe is admitted with the same invite
    // just below.
    auto own = a.state->connect(*inviteOne, std::nullopt);
    ASSERT_FALSE(own.ok());
    EXPECT_EQ(own.error(), "That invite is this instance's own.");

    Peer probe = peer(2);
    auto hello = probe.dial(*inviteOne);
    ASSERT_TRUE(hello.ok()) << hello.error();
    EXPECT_EQ(hello->endpointId, a.id);
    EXPECT_EQ(hello->displayName, "Vantrel");
    EXPECT_TRUE(isEvent(a.events.at(0), "duet:connected", connected(probe.id(), "Probe", false)));

    // The reason inside the Bye becomes the reason in the event, while the connection itself is
    // closed by the instance with code 0 and its own text, "peer left".
    ASSERT_TRUE(probe.send(Bye{"left"}).ok());
    EXPECT_TRUE(isEvent(a.events.at(1), "duet:disconnected",
                        R"({"remoteId":")" + probe.id() + R"(","reason":"left"})"));
    EXPECT_EQ(endOf(*probe.connection), "0 peer left");

    // The spent token admits nobody, not even its first holder; the other invite still does.
    std::vector<Peer> callers;
    callers.push_back(peer(3));
    // Built on the probe's endpoint, so this caller has the same id as the first holder. With that
    // session over, a known id alone no longer admits it.
    callers.push_back(Peer{probe.endpoint, nullptr, {}});
    for (Peer& again : callers) {
        auto refused = again.dial(*inviteOne);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(endOf(*again.connection), "2 invite");
    }
    // This refusal has to leave the second invite unspent, since the fresh peer below still needs
    // its token.
    auto noToken = peer(4).dial(*inviteTwo, "Probe", std::optional<std::string>());
    EXPECT_FALSE(noToken.ok()) << "an invite's address without its token";
    Peer fresh = peer(5);
    ASSERT_TRUE(fresh.dial(*inviteTwo).ok());
    // Index 2 directly follows the disconnect at 1, so none of the three refused dials showed up
    // as an event.
    EXPECT_TRUE(isEvent(a.events.at(2), "duet:connected", connected(fresh.id(), "Probe", false)));
    EXPECT_EQ(a.binds.load(), 1);
}

TEST_P(DuetSession, FramesAndPicturesReachTheUserInterfaceUnchanged)
{
    Instance& a = instance(1);
    Peer probe = peer(2);
    ASSERT_TRUE(probe.dial(inviteOf(a)).ok());
    const std::string from = probe.id();
    // The largest 64-bit unsigned value, kept as text so that the comparison is exact. A detour
    // through a double would round it to 18446744073709551616.
    const std::string max = "18446744073709551615";

    // The key z comes before a, and the expected event keeps that order, so a JSON type that sorts
    // its keys would fail here. The null, the fraction and the non-ASCII letter must survive as
    // well.
    ASSERT_TRUE(probe.send(Signal{Json::parse(R"({"z":1,"a":{"y":[null,2.5],"b":"é"}})")}).ok());
    ASSERT_TRUE(probe
                    .send(Item{"n1", 18446744073709551615ull, std::nullopt,
                               Json::parse(R"({"w":10,"h":5})")})
                    .ok());
    // The sequence number drops from the maximum to 0 and the item is still passed on: the
    // receiver reports the sender's numbers without ordering or filtering by them.
    ASSERT_TRUE(probe.send(Item{"n2", 0, "n2:0", Json::object()}).ok());
    // A second Hello adds no entry to the expected list, only a log line, and the frames sent
    // after it must still arrive.
    ASSERT_TRUE(probe.send(makeHello(probe.endpoint->id(), "Again", "8.6.8")).ok());
    ASSERT_TRUE(probe.send(ItemRemoved{"n1"}).ok());
    ASSERT_TRUE(probe.send(Clear{}).ok());

    const std::vector<std::pair<std::string, std::string>> expected = {
        {"duet:connected", connected(from, "Probe", false)},
        {"duet:signal",
         R"({"from":")" + from + R"(","payload":{"z":1,"a":{"y":[null,2.5],"b":"é"}}})"},
        {"duet:item", R"({"authorId":")" + from + R"(","itemId":"n1","senderSeq":)" + max +
                          R"(,"blobId":null,"payload":{"w":10,"h":5}})"},
        {"duet:item", R"({"authorId":")" + from +
                          R"(","itemId":"n2","senderSeq":0,"blobId":"n2:0","payload":{}})"},
        {"duet:item-removed", R"({"authorId":")" + from + R"(","itemId":"n1"})"},
        {"duet:clear", R"({"authorId":")" + from + R"("})"},
    };
    // Frames share one control stream, so their events come in sending order and can be compared
    // by position.
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(isEvent(a.events.at(i), expected[i].first, expected[i].second)) << i;
    EXPECT_TRUE(a.events.waitForLog("[duet] ignoring duplicate Hello from " + from));

    // Blobs, one stream after the other: refused ones say why and the next still arrives.
    const std::string png = "\x89PNG\r\n\x1a\n-not-really-";
    // Only the media type and the declared length vary between the blobs. The first one declares
    // 33,554,433 bytes, one more than 32 MiB, but sends just three, so it is the declared length
    // that gets it rejected.
    const auto header = [](std::string mime, std::uint32_t byteLen) {
        return BlobHeader{"n2:0", "n2", std::move(mime), 3, 2, byteLen};
    };
    // The receiver stops a refused stream at once, so the writer may see that stop.
    (void)probe.rawBlob(header("image/png", 33'554'433), "abc");
    // Declares 10 bytes and sends 8. Writing succeeds, so the shortage can only be noticed by the
    // reader when the stream ends.
    ASSERT_TRUE(probe.rawBlob(header("image/png", 10), "01234567").ok());
    (void)probe.rawBlob(header("text/html", 3), "<b>");
    // A length of 0 is valid: it yields a blob event whose data URL ends right after the comma.
    ASSERT_TRUE(probe.rawBlob(header("image/png", 0), "").ok());
    ASSERT_TRUE(
        sendBlob(*probe.connection, header("image/png", std::uint32_t(png.size())), bytesOf(png))
            .ok());
    // Continues after the six frame events: the three errors are at 6 to 8, the two accepted blobs
    // at 9 and 10, and the lost connection at 11.
    std::size_t next = expected.size();
    EXPECT_TRUE(isEvent(a.events.at(next++), "duet:error",
                        R"({"message":"blob of 33554433 bytes rejected"})"));
    EXPECT_TRUE(isEvent(a.events.at(next++), "duet:error",
                        R"({"message":"blob body: stream ended after 8 of 10 bytes"})"));
    EXPECT_TRUE(isEvent(a.events.at(next++), "duet:error",
                        R"({"message":"blob header: unsupported media type text/html"})"));
    EXPECT_TRUE(isEvent(a.events.at(next++), "duet:blob",
                        R"({"blobId":"n2:0","itemId":"n2","width":3,"height":2,)"
                        R"("dataUrl":"data:image/png;base64,"})"));
    EXPECT_TRUE(isEvent(a.events.at(next++), "duet:blob",
                        R"({"blobId":"n2:0","itemId":"n2","width":3,"height":2,)"
                        R"("dataUrl":"data:image/png;base64,)" +
                            core::base64Encode(png) + R"("})"));

    // A control stream finished without a Bye is a lost connection, not a leave.
    ASSERT_TRUE(probe.control.send->finish().ok());
    EXPECT_TRUE(isEvent(a.events.at(next++), "duet:reconnecting",
                        R"({"remoteId":")" + from + R"(","remoteName":"Probe"})"));
    EXPECT_FALSE(a.state->session());
}

TEST_P(DuetSession, AThirdCallerIsTurnedAwayBusyAndTheSessionGoesOn)
{
    Instance& a = instance(1);
    const std::string invite = inviteOf(a);
    Peer probe = peer(2);
    ASSERT_TRUE(probe.dial(invite).ok());
    Peer third = peer(3);
    // The third caller brings a fresh invite, so the refusal is about the running session and not
    // the token; a bad token would end with code 2 instead of 1.
    EXPECT_FALSE(third.dial(inviteOf(a)).ok());
    EXPECT_EQ(endOf(*third.connection), "1 busy");

    // A frame sent after the refusal shows that the first session's loop is still reading.
    ASSERT_TRUE(probe.send(Clear{}).ok());
    EXPECT_TRUE(isEvent(a.events.at(1), "duet:clear", R"({"authorId":")" + probe.id() + R"("})"));
    EXPECT_EQ(a.events.count(), 2u) << "nothing about the caller that was turned away";
    ASSERT_TRUE(a.state->session());
    EXPECT_EQ(a.state->session()->peerId, probe.id());
}

TEST_P(DuetSession, TheSamePeerDiallingAgainReplacesItsSession)
{
    Instance& a = instance(1);
    Peer probe = peer(2);
    ASSERT_TRUE(probe.dial(inviteOf(a)).ok());
    EXPECT_TRUE(isEvent(a.events.at(0), "duet:connected", connected(probe.id(), "Probe", false)));
    // Set by hand so the two outcomes can be told apart: a resume has to leave 5 in place, while a
    // fresh session starts at 0.
    a.state->senderSeq() = 5;

    // The peer lost its side and dials again, without a token: its call proves its side gone.
    auto old = probe.connection;
    // The same endpoint gives the same id, which is what admits this call. The invite passed to
    // the dial serves only for its address, as the token is explicitly left out.
    Peer again{probe.endpoint, nullptr, {}};
    auto hello = again.dial(inviteOf(a), "Probe", std::optional<std::string>());
    ASSERT_TRUE(hello.ok()) << hello.error();
    EXPECT_TRUE(isEvent(a.events.at(1), "duet:connected", connected(probe.id(), "Probe", true)));
    EXPECT_EQ(endOf(*old), "0 stale");
    EXPECT_EQ(a.state->senderSeq().load(), 5u) << "a resumed session keeps counting";

    ASSERT_TRUE(again.send(Clear{}).ok());
    EXPECT_TRUE(isEvent(a.events.at(2), "duet:clear", R"({"authorId":")" + probe.id() + R"("})"));
    // An event that must not come can only be checked after giving it time to arrive.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(a.events.count(), 3u) << "the replaced loop stopped without an event";
    ASSERT_TRUE(a.state->session());
    EXPECT_EQ(a.state->session()->connection->end(), std::nullopt) << "the new one runs";

    // A fresh session (after the peer left) counts from zero again.
    ASSERT_TRUE(again.send(Bye{"left"}).ok());
    EXPECT_TRUE(isEvent(a.events.at(3), "duet:disconnected",
                        R"({"remoteId":")" + probe.id() + R"(","reason":"left"})"));
    // Set to something other than 0 again, so that the reset by the next session is visible.
    a.state->senderSeq() = 7;
    Peer later = peer(3);
    ASSERT_TRUE(later.dial(inviteOf(a)).ok());
    EXPECT_TRUE(isEvent(a.events.at(4), "duet:connected", connected(later.id(), "Probe", false)));
    EXPECT_EQ(a.state->senderSeq().load(), 0u);
}

TEST_P(DuetSession, HellosAreBoundedOnBothSides)
{
    Instance& a = instance(1, 1000ms);
    const std::string invite = inviteOf(a);
    // A caller that connects and says nothing is closed and does not hold the loop.
    Peer silent = peer(2);
    auto readInviteAddr = readInvite(invite);
    ASSERT_TRUE(readInviteAddr.ok());
    // Connects on the endpoint directly, because the dial helper would go on to exchange the Hello
    // that must be missing here.
    auto conn = silent.endpoint->connect(readInviteAddr->addr, kAlpn);
    ASSERT_TRUE(conn.ok()) << conn.error();
    EXPECT_TRUE(a.events.waitForLog("[duet] inbound session rejected: hello timed out"));
    EXPECT_TRUE(isEvent(a.events.at(0), "duet:error", R"({"message":"hello timed out"})"));
    EXPECT_EQ(endOf(**conn), "0 hello timed out");
    Peer probe = peer(3);
    // The silent caller never presented the token, so the same invite still admits this one.
    ASSERT_TRUE(probe.dial(invite).ok());
    EXPECT_TRUE(isEvent(a.events.at(1), "duet:connected", connected(probe.id(), "Probe", false)));

    // Dialling a peer that never answers the Hello.
    Instance& b = instance(4, 1000ms);
    // A bare endpoint with no Duet state behind it, so nothing ever reads or answers the Hello.
    auto mute = m_rig->bind(testConfig(5));
    // Accepting runs beside the test because the connect below blocks until it fails. The control
    // stream is held in a local until the connection has ended, so that dropping it early cannot
    // be what ends the attempt.
    auto accepting = runAsync([&] {
        auto incoming = mute->accept();
        if (!incoming)
            return std::string("no caller");
        auto accepted = (*incoming)->accept();
        if (!accepted)
            return accepted.error();
        auto control = (*accepted)->acceptBi();
        return endOf(**accepted);
    });
    // The token can be any text, as this peer never gets as far as checking it.
    auto dialled = b.state->connect(makeInviteText(m_rig->route(*mute), "t"), "Bea");
    ASSERT_FALSE(dialled.ok());
    EXPECT_EQ(dialled.error(), "duet: hello timed out");
    // The dialling side closes the connection with the reason for giving up, so the other end sees
    // the timeout too.
    EXPECT_EQ(accepting.get(), "0 hello timed out");
    EXPECT_FALSE(b.state->session());
}

TEST_P(DuetSession, TwoInstancesPairThroughAnInvite)
{
    Instance& a = instance(1);
    Instance& b = instance(2);
    const std::string invite = inviteOf(a);
    // White space around the invite is ignored. Of the name " Bea \nx" the peer receives "Bea":
    // the outer spaces and everything from the line break on are dropped.
    auto answer = b.state->connect("  " + invite + "\n", std::string(" Bea \nx"));
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer->remoteId, a.id);
    EXPECT_EQ(answer->remoteName, "Vantrel");
    EXPECT_TRUE(isEvent(a.events.at(0), "duet:connected", connected(b.id, "Bea", false)));
    EXPECT_TRUE(isEvent(b.events.at(0), "duet:connected", connected(a.id, "Vantrel", false)));

    // Refused before the invite is even read, but the given name is kept.
    auto again = b.state->connect("not an invite", std::string("Bee"));
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "Already in a Duet. Leave the current one first.");
    EXPECT_EQ(b.state->presentedDisplayName(), "Bee");

    // Once the pair is over, a third instance with the spent invite is told so.
    b.state->disconnect(std::nullopt);
    EXPECT_TRUE(isEvent(a.events.at(1), "duet:disconnected",
                        R"({"remoteId":")" + b.id + R"(","reason":"left"})"));
    EXPECT_TRUE(isEvent(b.events.at(1), "duet:disconnected",
                        R"({"remoteId":")" + a.id + R"(","reason":"local"})"));
    Instance& c = instance(3);
    auto spent = c.state->connect(invite, std::nullopt);
    ASSERT_FALSE(spent.ok());
    EXPECT_EQ(spent.error(), "That invite was already used or has expired. Ask for a new one.");
    auto unreadable = c.state->connect("abc=", std::nullopt);
    ASSERT_FALSE(unreadable.ok());
    EXPECT_EQ(unreadable.error(), "That does not look like a Duet invite.");
    EXPECT_EQ(c.binds.load(), 1) << "an unreadable invite binds nothing";
}

// Without this instantiation the TEST_P bodies above would have no parameter to run with.
INSTANTIATE_TEST_SUITE_P(Both, DuetSession, ::testing::Values(Transport::Memory, Transport::Quic),
                         transportName);

} // namespace
