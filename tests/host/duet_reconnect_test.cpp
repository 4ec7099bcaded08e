// Lost Duet sessions and their end, through the real state: a cut path reported as
// reconnecting on both sides, resumed when the path comes back in time and over once the
// waiting side's 8 s have passed; only the lost peer may come back; a leave while
// reconnecting ends it once; leaves always reach the peer as leaves, and a leave over a dead
// path never holds the exit.

#include "duet_state_support.h"

using namespace vantrel;
using namespace vantrel::duet;
using namespace vantrel::duet::test_support;

namespace {

class DuetReconnect : public DuetStateTest
{
protected:
    static std::string reconnecting(const std::string& id, const std::string& name)
    {
        return R"({"remoteId":")" + id + R"(","remoteName":")" + name + R"("})";
    }
    static std::string disconnected(const std::string& id, const std::string& reason)
    {
        return R"({"remoteId":")" + id + R"(","reason":")" + reason + R"("})";
    }
    static std::size_t countOf(Recorder& recorder, const std::string& name)
    {
        const auto events = recorder.all();
        return std::size_t(std::count_if(events.begin(), events.end(),
                                         [&](const Event& e) { return e.name == name; }));
    }
};

// The path comes back only along the QUIC rig's forwarders: in memory, a new connection
// could reach the waiting side before it noticed the loss.
class DuetReconnectQuic : public DuetReconnect
{
protected:
    void SetUp() override { m_rig = makeRig(Transport::Quic); }
};

TEST_P(DuetReconnect, TheWaitingSideTakesBackOnlyItsPeerAndGivesUpAfterItsWindow)
{
    Instance& a = instance(1);
    Peer probe = peer(2);
    ASSERT_TRUE(probe.dial(routedInvite(a)).ok());
    ASSERT_TRUE(a.events.find("duet:connected"));
    m_rig->cutPaths();
    auto lost = a.events.find("duet:reconnecting");
    ASSERT_TRUE(lost);
    EXPECT_TRUE(
        isEvent(a.events.at(*lost), "duet:reconnecting", reconnecting(probe.id(), "Probe")));
    auto status = a.state->status();
    EXPECT_TRUE(status.connected && status.reconnecting);
    EXPECT_EQ(status.remoteId, probe.id());
    EXPECT_EQ(status.remoteName, "Probe");

    // Someone else holding a fresh invite is turned away while the lost peer may come back.
    Peer third = peer(3);
    EXPECT_FALSE(third.dial(inviteOf(a)).ok());
    EXPECT_EQ(endOf(*third.connection), "1 busy");

    // Nobody comes back: over once, 8 s after the loss.
    auto over = a.events.find("duet:disconnected", *lost, 12s);
    ASSERT_TRUE(over);
    const auto events = a.events.all();
    EXPECT_TRUE(
        isEvent(events[*over], "duet:disconnected", disconnected(probe.id(), "reconnect failed")));
    const auto waited = events[*over].at - events[*lost].at;
    EXPECT_GE(waited, 8000ms);
    EXPECT_LE(waited, 8000ms + 500ms);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(countOf(a.events, "duet:disconnected"), 1u);
    EXPECT_EQ(toJsonText(statusJson(a.state->status())),
              R"({"endpointId":")" + a.id + R"(","connected":false,"reconnecting":false})");
}

TEST_P(DuetReconnect, TheLostPeerDiallingBackResumesAndALeaveEndsAReconnectOnce)
{
    Instance& a = instance(1, 10s, 1500ms);
    Peer probe = peer(2);
    ASSERT_TRUE(probe.dial(routedInvite(a)).ok());
    m_rig->cutPaths();
    ASSERT_TRUE(a.events.find("duet:reconnecting"));

    // The same peer dials back without a token: admitted as the resume.
    Peer back{probe.endpoint, nullptr, {}};
    ASSERT_TRUE(back.dial(inviteOf(a), "Probe", std::optional<std::string>()).ok());
    auto resumed = a.events.find("duet:connected", 1);
    ASSERT_TRUE(resumed);
    EXPECT_TRUE(
        isEvent(a.events.at(*resumed), "duet:connected", connected(probe.id(), "Probe", true)));

    // Lost again, and left locally while reconnecting: one "local" with the last remote id,
    // and the reconnect task stays quiet after its window.
    ASSERT_TRUE(back.control.send->finish().ok());
    auto again = a.events.find("duet:reconnecting", *resumed);
    ASSERT_TRUE(again);
    a.state->disconnect(std::nullopt);
    auto local = a.events.find("duet:disconnected", *again);
    ASSERT_TRUE(local);
    EXPECT_TRUE(
        isEvent(a.events.at(*local), "duet:disconnected", disconnected(probe.id(), "local")));
    std::this_thread::sleep_for(2000ms);
    EXPECT_EQ(countOf(a.events, "duet:disconnected"), 1u);
    EXPECT_FALSE(a.state->session());
}

TEST_P(DuetReconnect, TwentyLeavesInARowReachThePeerAsLeaves)
{
    Instance& a = instance(1);
    Instance& b = instance(2);
    for (int i = 0; i < 20; ++i) {
        auto answer = b.state->connect(inviteOf(a), std::string("Bea"));
        ASSERT_TRUE(answer.ok()) << i << ": " << answer.error();
        ASSERT_TRUE(a.events.find("duet:connected", std::size_t(2 * i))) << i;
        b.state->disconnect(std::nullopt);
        auto left = a.events.find("duet:disconnected", std::size_t(2 * i));
        ASSERT_TRUE(left) << i;
        ASSERT_TRUE(isEvent(a.events.at(*left), "duet:disconnected", disconnected(b.id, "left")))
            << i;
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(a.events.count(), 40u);
    EXPECT_EQ(countOf(a.events, "duet:reconnecting"), 0u);
    EXPECT_EQ(countOf(a.events, "duet:error"), 0u);
    EXPECT_EQ(countOf(b.events, "duet:reconnecting"), 0u);
    EXPECT_EQ(countOf(b.events, "duet:error"), 0u);
}

TEST_F(DuetReconnectQuic, ACutPathRestoredInTimeResumesBothSides)
{
    Instance& a = instance(1);
    Instance& b = instance(2);
    ASSERT_TRUE(b.state->connect(routedInvite(a), std::string("Bea")).ok());
    auto first = b.state->pushItem("n1", Json::object(), std::nullopt);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(*first, 0u);
    ASSERT_TRUE(a.events.find("duet:item"));

    m_rig->cutPaths();
    auto lostA = a.events.find("duet:reconnecting");
    auto lostB = b.events.find("duet:reconnecting");
    ASSERT_TRUE(lostA && lostB);
    EXPECT_TRUE(isEvent(a.events.at(*lostA), "duet:reconnecting", reconnecting(b.id, "Bea")));
    EXPECT_TRUE(isEvent(b.events.at(*lostB), "duet:reconnecting", reconnecting(a.id, "Vantrel")));
    auto pushLost = b.state->pushItem("n2", Json::object(), std::nullopt);
    ASSERT_FALSE(pushLost.ok());
    EXPECT_EQ(pushLost.error(), "Not in a Duet.");
    m_rig->restorePaths();

    auto backA = a.events.find("duet:connected", *lostA);
    auto backB = b.events.find("duet:connected", *lostB);
    ASSERT_TRUE(backA && backB);
    EXPECT_TRUE(isEvent(a.events.at(*backA), "duet:connected", connected(b.id, "Bea", true)));
    EXPECT_TRUE(isEvent(b.events.at(*backB), "duet:connected", connected(a.id, "Vantrel", true)));
    auto next = b.state->pushItem("n3", Json::object(), std::nullopt);
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_EQ(*next, 1u) << "a resumed session keeps counting";
    EXPECT_EQ(countOf(a.events, "duet:disconnected"), 0u);
    EXPECT_EQ(countOf(b.events, "duet:disconnected"), 0u);
}

TEST_F(DuetReconnectQuic, ACutPathNeverRestoredEndsBothSidesOnce)
{
    Instance& a = instance(1);
    Instance& b = instance(2);
    ASSERT_TRUE(b.state->connect(routedInvite(a), std::string("Bea")).ok());
    ASSERT_TRUE(b.state->pushItem("n1", Json::object(), std::nullopt).ok());
    m_rig->cutPaths();
    auto lostA = a.events.find("duet:reconnecting");
    auto lostB = b.events.find("duet:reconnecting");
    ASSERT_TRUE(lostA && lostB);

    auto overA = a.events.find("duet:disconnected", *lostA, 12s);
    auto overB = b.events.find("duet:disconnected", *lostB, 12s);
    ASSERT_TRUE(overA && overB);
    const auto eventsA = a.events.all();
    EXPECT_TRUE(
        isEvent(eventsA[*overA], "duet:disconnected", disconnected(b.id, "reconnect failed")));
    EXPECT_TRUE(
        isEvent(b.events.at(*overB), "duet:disconnected", disconnected(a.id, "reconnect failed")));
    const auto waited = eventsA[*overA].at - eventsA[*lostA].at;
    EXPECT_GE(waited, 8000ms);
    EXPECT_LE(waited, 8000ms + 500ms);
    // The dialling side's one attempt failed at its handshake and said so.
    const auto lines = b.events.logLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.starts_with("[duet] reconnect failed: reconnect "
                                                        "connect: ");
                            }),
              1);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(countOf(a.events, "duet:disconnected"), 1u);
    EXPECT_EQ(countOf(b.events, "duet:disconnected"), 1u);
}

TEST_P(DuetReconnect, ALeaveOverADeadPathNeverHoldsTheExit)
{
    Instance& a = instance(1);
    Instance& b = instance(2);
    ASSERT_TRUE(b.state->connect(routedInvite(a), std::string("Bea")).ok());
    m_rig->cutPaths();
    const auto started = std::chrono::steady_clock::now();
    b.state->leaveWithin(1500ms);
    b.state->shutdown();
    EXPECT_LE(std::chrono::steady_clock::now() - started, 2500ms);
    EXPECT_TRUE(isEvent(b.events.at(1), "duet:disconnected", disconnected(a.id, "local")));
    EXPECT_EQ(toJsonText(statusJson(b.state->status())),
              R"({"endpointId":null,"connected":false,"reconnecting":false})");
    b.state->leave(); // once only: nothing more happens
    EXPECT_EQ(b.events.count(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Both, DuetReconnect,
                         ::testing::Values(Transport::Memory, Transport::Quic), transportName);

} // namespace
