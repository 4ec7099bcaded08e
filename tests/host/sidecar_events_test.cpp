// Event forwarding: the routing table, and the reader and pump against a fake sidecar that
// streams scripted lines over a real subscribe connection.

#include "platform/socket.h"
#include "sidecar/events.h"
#include "sidecar_test_support.h"

#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>

using namespace std::chrono_literals;
using namespace vantrel;
using namespace vantrel::sidecar;
using vantrel::sidecar::test_support::LogRecorder;

namespace {

// Feeds JSON lines to the event code and checks what comes out, first through the routing
// functions alone and then through a running `EventForwarder`. `FakeEventSource` is the sending
// end, `EventRecorder` the sink and `LogRecorder` keeps the log. Where the stream ends by itself,
// a test waits for the `kClosed` line, which shows that the whole script was read, then calls
// `stop`, which lets the queued events out, and only then looks at the results. The silent stream
// has no such line, so its test polls the recorder instead.
TEST(SidecarEventRouting, MapsEachLineToItsEventPayloadAndTargets)
{
    struct Case
    {
        const char* line;
        const char* name; // nullptr: dropped
        const char* payload;
        bool toPanelFloats;
        bool highRate;
    };
    // Python and terminal lines lose their `type`, while a media event keeps the whole line. Board
    // data is rebuilt from two keys, with null for a missing chunk and extras left out. Vedaved
    // and panel lines hand on their inner `event`, and without one the line is dropped. High rate
    // means the inner type `data` or the panel kind `value`. The largest unsigned 64-bit number
    // must come through exactly.
    const Case cases[] = {
        {R"({"type":"python-stdout","runId":"r1","data":"hi"})", "python-stdout",
         R"({"runId":"r1","data":"hi"})", false, false},
        {R"({"runId":"t","type":"terminal-exit","code":0})", "terminal-exit",
         R"({"runId":"t","code":0})", false, false},
        {R"({"type":"media-event","n":18446744073709551615})", "media-event",
         R"({"type":"media-event","n":18446744073709551615})", false, false},
        {R"({"type":"board-data","sessionId":"s"})", "board-data",
         R"({"sessionId":"s","chunk":null})", false, false},
        {R"({"type":"board-data","chunk":"x","sessionId":1,"extra":2})", "board-data",
         R"({"sessionId":1,"chunk":"x"})", false, false},
        {R"({"type":"vedaved-event","event":{"type":"data","v":[1,2.5]}})", "vedaved-event",
         R"({"type":"data","v":[1,2.5]})", false, true},
        {R"({"type":"vedaved-event","event":{"type":"started"}})", "vedaved-event",
         R"({"type":"started"})", false, false},
        {R"({"type":"panel-event","event":{"kind":"value","z":1,"a":2}})", "panel-event",
         R"({"kind":"value","z":1,"a":2})", true, true},
        {R"({"type":"panel-event","event":{"kind":"status"}})", "panel-event",
         R"({"kind":"status"})", true, false},
        {R"({"type":"vedaved-event"})", nullptr, nullptr, false, false},
        {R"({"type":"python","data":"x"})", nullptr, nullptr, false, false},
        {R"({"type":7})", nullptr, nullptr, false, false},
        {R"({"type":"other"})", nullptr, nullptr, false, false},
        {R"([1,2])", nullptr, nullptr, false, false},
    };
    for (const Case& c : cases) {
        const Json line = Json::parse(c.line);
        // Checked before the drop test, so lines that lead to no event, even an array, must also
        // get a plain false here.
        EXPECT_EQ(isHighRateLine(line), c.highRate) << c.line;
        const auto event = routeEventLine(line);
        if (!c.name) {
            EXPECT_FALSE(event.has_value()) << c.line;
            continue;
        }
        ASSERT_TRUE(event.has_value()) << c.line;
        EXPECT_EQ(event->name, c.name);
        EXPECT_EQ(event->payloadJson, c.payload);
        EXPECT_EQ(event->toPanelFloats, c.toPanelFloats) << c.line;
    }
}

// Serves one subscribe connection: records the request line, writes the script (calling
// `afterFirst`, when given, once the first line is out), and closes the stream unless told to
// hold it open.
class FakeEventSource
{
public:
    // The listener exists before the thread starts, so a forwarder may connect at once and wait in
    // the socket's queue until it is accepted.
    FakeEventSource(std::vector<std::string> lines, bool holdOpen = false,
                    std::function<void()> afterFirst = {})
    {
        auto listener = platform::listenLoopback();
        EXPECT_TRUE(listener.ok());
        m_port = platform::boundPort(listener->get());
        m_thread =
            std::thread([this, fd = std::move(*listener), lines, holdOpen, afterFirst]() mutable {
                platform::UniqueFd client(::accept(fd.get(), nullptr, nullptr));
                platform::LineReader reader(client.get(), 4096);
                std::string request;
                // Written without a lock; `request` joins the thread before it reads the value.
                if (reader.next(request) == platform::LineReader::Status::Line)
                    m_request = request + "\n";
                for (std::size_t i = 0; i < lines.size(); ++i) {
                    (void)platform::writeAll(client.get(), lines[i] + "\n");
                    // Runs on the sending thread, so the second line is not sent until the
                    // callback returns.
                    if (i == 0 && afterFirst)
                        afterFirst();
                }
                if (holdOpen) {
                    // Until the forwarder closes its end.
                    char byte;
                    // Returns 0 once the other end closes, which ends the loop. Bytes that arrive
                    // before that are thrown away.
                    while (::recv(client.get(), &byte, 1, 0) > 0) {
                    }
                }
            });
    }
    // Blocks until a client has connected and the script is out, and with `holdOpen` until that
    // client closes. A test therefore has to start a forwarder, and the source must be declared
    // before it so that it is destroyed later.
    ~FakeEventSource() { m_thread.join(); }

    Endpoint endpoint() const { return {m_port, "tok"}; }
    // Joining makes the recorded line complete and visible to this thread. The empty thread put in
    // its place gives the destructor, or a second call, something to join. With `holdOpen` this
    // waits until the forwarder has closed its end.
    std::string request()
    {
        m_thread.join();
        m_thread = std::thread([] {});
        return m_request;
    }

private:
    std::uint16_t m_port = 0;
    std::string m_request;
    std::thread m_thread;
};

// Records delivered events; can be held shut to stand for a window that does not keep up.
class EventRecorder
{
public:
    // The returned function refers to this recorder, which must outlive the forwarder that calls
    // it.
    EventForwarder::EmitSink sink()
    {
        return [this](const OutgoingEvent& event) -> Result<void> {
            std::unique_lock lock(m_mutex);
            if (m_held) {
                m_holding = true;
                m_changed.notify_all();
                // The wait gives the mutex up, so `release` and `events` can take it while the
                // pump is stuck. The held event is stored only after the release, so it is still
                // missing from `events` until then.
                m_changed.wait(lock, [this] { return !m_held; });
            }
            m_events.push_back(event);
            return {};
        };
    }
    // Sets the flag without the lock, so call it before the forwarder starts.
    void hold() { m_held = true; }
    // Until the pump is stuck in the held sink.
    void waitUntilHolding()
    {
        std::unique_lock lock(m_mutex);
        // The flag stays set once the sink has been held, so this returns at once if the pump got
        // there first.
        m_changed.wait(lock, [this] { return m_holding; });
    }
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_held = false;
        }
        m_changed.notify_all();
    }
    std::vector<OutgoingEvent> events()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_holding = false;
    std::vector<OutgoingEvent> m_events;
};

// Must equal the forwarder's log text exactly, since tests wait for this line and compare against
// it.
const std::string kClosed = "sidecar: subscribe socket closed";

TEST(SidecarEventForwarder, DeliversLinesAndSkipsBlankAndMalformedOnes)
{
    // Five lines give two events and two log entries: the blank ones pass in silence, the
    // malformed one is logged, and the stream goes on after it.
    FakeEventSource source({R"({"type":"python-stdout","runId":"r1","data":"hi"})", "", "  ",
                            "not json", R"({"type":"media-event","n":1})"});
    LogRecorder log;
    EventRecorder events;
    auto suppress = std::make_shared<SuppressHighRate>();
    EventForwarder forwarder(source.endpoint(), suppress, events.sink(), log.sink());
    forwarder.start();
    ASSERT_TRUE(log.waitFor(kClosed));
    forwarder.stop();

    EXPECT_EQ(source.request(), R"({"token":"tok","op":"subscribe"})"
                                "\n");
    const auto delivered = events.events();
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0].name, "python-stdout");
    EXPECT_EQ(delivered[0].payloadJson, R"({"runId":"r1","data":"hi"})");
    EXPECT_FALSE(delivered[0].toPanelFloats);
    EXPECT_EQ(delivered[1].name, "media-event");
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("sidecar: bad subscribe line: [json.exception.parse_error", 0), 0u)
        << lines[0];
    EXPECT_EQ(lines[1], kClosed);
}

TEST(SidecarEventForwarder, ControlLinesOvertakeABoundedHighRateBacklog)
{
    // A hundred numbered data lines come first and one control line last, so plain arrival order
    // would deliver the control line at the end.
    std::vector<std::string> script;
    for (int i = 0; i < 100; ++i)
        script.push_back(R"({"type":"vedaved-event","event":{"type":"data","i":)" +
                         std::to_string(i) + "}}");
    script.push_back(R"({"type":"vedaved-event","event":{"type":"started"}})");
    LogRecorder log;
    EventRecorder events;
    events.hold(); // the pump blocks on its first line; the rest arrives meanwhile
    FakeEventSource source(script, false, [&events] { events.waitUntilHolding(); });
    EventForwarder forwarder(source.endpoint(), std::make_shared<SuppressHighRate>(),
                             events.sink(), log.sink());
    forwarder.start();
    ASSERT_TRUE(log.waitFor(kClosed)); // everything has been read and sorted
    events.release();
    forwarder.stop();

    const auto delivered = events.events();
    ASSERT_GE(delivered.size(), 2u);
    // One data line was in the pump's hands; the control line comes next, then the backlog.
    EXPECT_EQ(delivered[1].payloadJson, R"({"type":"started"})");
    // Taking off the control line leaves the data lines: at most a full queue plus the one already
    // in the pump's hands.
    EXPECT_LE(delivered.size() - 1, EventQueues::kHighRateCapacity + 1);
    // Starts below the first index, 0. Lines may be missing where the queue overflowed, so the
    // indexes need not be consecutive, but they must rise, which also rules out duplicates.
    int last = -1;
    for (std::size_t i = 0; i < delivered.size(); ++i) {
        // Position 1 is the control line, which has no `i` to read.
        if (i == 1)
            continue;
        const int index = Json::parse(delivered[i].payloadJson).at("i").get<int>();
        EXPECT_GT(index, last) << "high-rate lines keep their order";
        last = index;
    }
}

TEST(SidecarEventForwarder, DropsHighRateLinesWhileSuppressed)
{
    FakeEventSource source({R"({"type":"panel-event","event":{"kind":"value","v":1}})",
                            R"({"type":"vedaved-event","event":{"type":"data"}})",
                            R"({"type":"panel-event","event":{"kind":"status"}})"});
    LogRecorder log;
    EventRecorder events;
    auto suppress = std::make_shared<SuppressHighRate>();
    // Set before the forwarder starts, so the first line already meets it. Of the three lines, the
    // panel status is the one that is not high rate.
    suppress->set(true);
    EventForwarder forwarder(source.endpoint(), suppress, events.sink(), log.sink());
    forwarder.start();
    ASSERT_TRUE(log.waitFor(kClosed));
    forwarder.stop();
    const auto delivered = events.events();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].payloadJson, R"({"kind":"status"})");
    EXPECT_TRUE(delivered[0].toPanelFloats);
}

TEST(SidecarEventForwarder, LogsFailedEmitsAtMostOnceEveryTwoSeconds)
{
    std::vector<std::string> script(10, R"({"type":"python-stdout","data":"x"})");
    FakeEventSource source(script);
    LogRecorder log;
    int attempts = 0;
    EventForwarder forwarder(
        source.endpoint(), std::make_shared<SuppressHighRate>(),
        [&attempts](const OutgoingEvent&) -> Result<void> {
            // A plain int is enough: the sink runs on the forwarder's side, and the test reads the
            // count after `stop`.
            ++attempts;
            return fail("refused");
        },
        log.sink());
    forwarder.start();
    ASSERT_TRUE(log.waitFor(kClosed));
    forwarder.stop();
    // A failed emit is neither retried nor does it end the pump, so ten lines make ten attempts.
    EXPECT_EQ(attempts, 10);
    std::size_t failures = 0;
    for (const auto& line : log.lines())
        failures += line == "sidecar: emit python-stdout failed: refused";
    // Ten quick failures fall within one two-second window, so the first is logged and the other
    // nine stay silent.
    EXPECT_EQ(failures, 1u);
}

TEST(SidecarEventForwarder, StopEndsASilentStreamWithoutReportingItClosed)
{
    FakeEventSource source({R"({"type":"python-exit","code":0})"}, /*holdOpen=*/true);
    LogRecorder log;
    EventRecorder events;
    EventForwarder forwarder(source.endpoint(), std::make_shared<SuppressHighRate>(),
                             events.sink(), log.sink());
    forwarder.start();
    // Polls for up to 2000 rounds of 5 ms, about ten seconds, because the stream stays open and no
    // closing line will be logged.
    for (int i = 0; i < 2000 && events.events().empty(); ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(events.events().size(), 1u);
    forwarder.stop(); // returns although the sidecar never closes the stream
    // The end of the stream was caused by `stop` itself, so it must not be logged as a socket that
    // closed.
    EXPECT_TRUE(log.lines().empty());
}

} // namespace
