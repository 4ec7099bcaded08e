// The QUIC transport over 127.0.0.1: the protocol end to end, and the handshake refusing a
// peer whose key is not the one dialled or that offers another application protocol.

#include "duet/blob_stream.h"
#include "duet/frame_io.h"
#include "duet/hello.h"
#include "duet_test_support.h"

#include <gmock/gmock.h>

using namespace vantrel;
using namespace vantrel::duet;
using namespace vantrel::duet::test_support;
using ::testing::HasSubstr;

namespace {

// Port 0 lets the system choose a free port, which address() then reports. A config without alpns
// counts as not given and is replaced as a whole, so a caller with settings of its own must fill
// alpns in or lose them all. On failure the result is null, which the tests check before use.
std::shared_ptr<Endpoint> bindLoopback(std::uint8_t seed, EndpointConfig config = {})
{
    if (config.alpns.empty())
        config = testConfig(seed);
    auto endpoint = bindQuicEndpoint({config, IpAddr(asio::ip::address_v4::loopback(), 0)});
    EXPECT_TRUE(endpoint.ok()) << endpoint.error();
    return endpoint ? *endpoint : nullptr;
}

// Accepts one connection attempt and answers how its handshake ended.
std::future<std::string> acceptOne(Endpoint& endpoint)
{
    // Accepting has two steps: the first waits for an attempt, the second finishes its handshake,
    // so either can supply the error. The endpoint is captured by reference and must outlive the
    // future. One call serves one attempt, so a second dial needs a second call.
    return runAsync([&endpoint] {
        auto incoming = endpoint.accept();
        if (!incoming)
            return incoming.error();
        auto conn = (*incoming)->accept();
        return conn ? std::string("accepted") : conn.error();
    });
}

TEST(DuetQuic, CarriesTheHelloAFullControlFrameAndAFullBlob)
{
    auto acceptor = bindLoopback(1);
    auto dialler = bindLoopback(2);
    ASSERT_TRUE(acceptor && dialler);

    // The accepting side: hello, then one control frame, then one blob.
    auto accepting = runAsync([&]() -> Result<std::pair<Frame, Blob>> {
        // Errors are returned, not asserted, because ASSERT_* works only in functions that return
        // void. The test thread reports them when it collects the result.
        auto incoming = acceptor->accept();
        if (!incoming)
            return fail(incoming.error());
        auto conn = (*incoming)->accept();
        if (!conn)
            return fail(conn.error());
        auto control = (*conn)->acceptBi();
        if (!control)
            return fail(control.error());
        auto hello = exchangeHelloAccepting(*control, makeHello(acceptor->id(), "Ace", "8.6.8"),
                                            (*conn)->remoteId());
        if (!hello)
            return fail(hello.error());
        auto frame = readFrame(*control->recv, kControlLimit);
        // An empty answer has two causes. Only a failed read carries an error; a stream that ended
        // between frames does not, so it gets a text of its own.
        if (!frame || !*frame)
            return fail(frame ? "no frame" : frame.error());
        auto stream = (*conn)->acceptUni();
        if (!stream)
            return fail(stream.error());
        auto blob = receiveBlob(**stream);
        if (!blob || !*blob)
            return fail(blob ? "no blob" : blob.error());
        return std::make_pair(std::move(**frame), std::move(**blob));
    });

    auto conn = dialler->connect(acceptor->address(), kAlpn);
    ASSERT_TRUE(conn.ok()) << conn.error();
    auto control = (*conn)->openBi();
    ASSERT_TRUE(control.ok()) << control.error();
    auto hello = exchangeHelloDialling(*control, makeHello(dialler->id(), "Dee", "8.6.8"),
                                       (*conn)->remoteId());
    ASSERT_TRUE(hello.ok()) << hello.error();
    EXPECT_EQ(hello->displayName, "Ace");
    EXPECT_EQ(hello->endpointId, endpointIdText(acceptor->id()));

    // An Item whose JSON is exactly the 1 MiB control limit.
    Item item{"n1", 0, "n1:0", Json::object()};
    // Measured with the same ids and an empty string as payload. Each 'p' then adds one byte, so
    // filling up the difference meets the limit exactly; the assertion below confirms it before
    // anything is sent.
    const std::size_t overhead = toJsonText(encodeFrame(Item{"n1", 0, "n1:0", ""})).size();
    item.payload = std::string(kControlLimit - overhead, 'p');
    ASSERT_EQ(toJsonText(encodeFrame(item)).size(), kControlLimit);
    auto written = writeFrame(*control->send, item);
    ASSERT_TRUE(written.ok()) << written.error();

    std::vector<std::uint8_t> picture(kBlobLimit);
    // Mixing in the shifted offset makes distant blocks differ: offset 0 holds 0 and offset 2048
    // holds 1, so misplaced data shows in the comparison.
    for (std::size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 11));
    const BlobHeader header{"n1:0", "n1", "image/png", 1600, 900, kBlobLimit};
    auto sent = sendBlob(**conn, header, picture);
    ASSERT_TRUE(sent.ok()) << sent.error();

    auto received = accepting.get();
    ASSERT_TRUE(received.ok()) << received.error();
    EXPECT_TRUE(received->first == Frame(item));
    EXPECT_TRUE(received->second.header == header);
    EXPECT_TRUE(received->second.bytes == picture);
}

TEST(DuetQuic, DiallingAnIdThatIsNotTheListeningKeyFails)
{
    auto acceptor = bindLoopback(1);
    auto dialler = bindLoopback(2);
    ASSERT_TRUE(acceptor && dialler);
    auto handshake = acceptOne(*acceptor);
    // The address is right and only the id is changed. The dial therefore reaches the acceptor,
    // and the failure comes from comparing the key it presents with the id that was dialled.
    EndpointAddr wrong = acceptor->address();
    wrong.id = endpointIdOf(keyFrom(3));
    auto conn = dialler->connect(wrong, kAlpn);
    ASSERT_FALSE(conn.ok());
    EXPECT_THAT(conn.error(),
                HasSubstr("not the dialled endpoint id " + endpointIdText(wrong.id)));
    EXPECT_THAT(handshake.get(), HasSubstr("TLS handshake failed"));
}

TEST(DuetQuic, APeerOfferingAnotherProtocolFailsTheHandshake)
{
    auto acceptor = bindLoopback(1);
    auto dialler = bindLoopback(2);
    ASSERT_TRUE(acceptor && dialler);
    auto handshake = acceptOne(*acceptor);
    auto conn = dialler->connect(acceptor->address(), "vantrel/duet/2");
    ASSERT_FALSE(conn.ok());
    EXPECT_THAT(conn.error(), HasSubstr("TLS handshake failed"));
    EXPECT_THAT(handshake.get(), HasSubstr("TLS handshake failed"));

    // The same endpoints agree on the registered protocol.
    auto next = acceptOne(*acceptor);
    auto agreed = dialler->connect(acceptor->address(), kAlpn);
    ASSERT_TRUE(agreed.ok()) << agreed.error();
    EXPECT_EQ(next.get(), "accepted");
}

TEST(DuetQuic, AnAddressRecordReadBackFromJsonReachesTheEndpoint)
{
    EndpointConfig config = testConfig(1);
    auto acceptor = bindQuicEndpoint({config, QuicConfig{}.bindAddress});
    ASSERT_TRUE(acceptor.ok()) << acceptor.error();
    auto dialler = bindLoopback(2);
    ASSERT_TRUE(dialler);

    const EndpointAddr addr = (*acceptor)->address();
    EXPECT_TRUE((*acceptor)->waitOnline(1s));
    const auto loopback = std::find_if(addr.addrs.begin(), addr.addrs.end(), [](const auto& a) {
        const auto* ip = std::get_if<IpAddr>(&a);
        return ip && ip->address() == asio::ip::make_address("127.0.0.1");
    });
    EXPECT_NE(loopback, addr.addrs.end()) << toJsonText(toJson(addr));
    auto read = parseEndpointAddr(toJsonText(toJson(addr)));
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, addr);

    auto handshake = acceptOne(**acceptor);
    auto conn = dialler->connect(*read, kAlpn);
    ASSERT_TRUE(conn.ok()) << conn.error();
    EXPECT_EQ((*conn)->remoteId(), (*acceptor)->id());
    EXPECT_EQ(handshake.get(), "accepted");

    // A record that holds only a relay address parses as a type but gives this transport nothing
    // to dial, so connecting must fail with a clear reason.
    auto none =
        dialler->connect(EndpointAddr{addr.id, {RelayAddr{"https://relay.example/"}}}, kAlpn);
    ASSERT_FALSE(none.ok());
    EXPECT_THAT(none.error(), HasSubstr("no direct address to dial"));
}

TEST(DuetQuic, StreamsBeyondThePeersAllowanceWaitForCredit)
{
    QuicRig rig;
    Pair pair = connectPair(rig);
    ASSERT_TRUE(pair.dialled && pair.accepted);
    // More blob streams than the peer lets be open at once, each one finished at once.
    constexpr int kStreams = 40;
    // Runs on its own thread because openUni may have to wait until the peer has read earlier
    // streams. With both loops on one thread, that wait would never end.
    auto sending = runAsync([&] {
        for (int i = 0; i < kStreams; ++i) {
            auto stream = pair.dialled->openUni();
            if (!stream)
                return stream.error();
            if (!(*stream)->writeAll(std::to_string(i)).ok() || !(*stream)->finish().ok())
                return std::string("write failed");
        }
        return std::string("all opened");
    });
    for (int i = 0; i < kStreams; ++i) {
        auto stream = pair.accepted->acceptUni();
        ASSERT_TRUE(stream.ok()) << stream.error();
        auto text = (*stream)->readToEnd(10);
        ASSERT_TRUE(text.ok()) << text.error();
        // The numbers must arrive in the order they were sent, so streams are accepted in the
        // order they were opened, even those that waited for credit.
        EXPECT_EQ(textOf(*text), std::to_string(i));
    }
    EXPECT_EQ(sending.get(), "all opened");
}

TEST(DuetQuic, AnUnansweredAddressAheadOfAGoodOneDoesNotHoldUpTheDial)
{
    auto acceptor = bindLoopback(1);
    EndpointConfig patient = testConfig(2);
    // Both limits are well above the 20 seconds allowed below, so the test cannot pass merely
    // because the silent address timed out.
    patient.handshakeTimeout = 60s;
    patient.idleTimeout = 60s;
    auto dialler = bindLoopback(2, patient);
    ASSERT_TRUE(acceptor && dialler);

    // A port nobody answers on: nothing comes back, so only the handshake time-out would end it.
    const int silent = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The port stays zero, so the system picks one and getsockname writes it back here. Keeping
    // the socket bound but unread matters: a port without a socket could be answered with an ICMP
    // error, which would end the attempt early.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(silent, reinterpret_cast<sockaddr*>(&local), sizeof local);
    socklen_t length = sizeof local;
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&local), &length);

    EndpointAddr addr = acceptor->address();
    // Goes in front of the good address, so a dialler that tried the list strictly in turn would
    // be stuck on it first. The port comes back in network byte order and is converted.
    addr.addrs.insert(addr.addrs.begin(),
                      IpAddr(asio::ip::address_v4::loopback(), ntohs(local.sin_port)));
    auto handshake = acceptOne(*acceptor);
    auto dialling = runAsync([&] { return dialler->connect(addr, kAlpn); });
    // Waits with a limit instead of calling get() directly, so a dial that hangs is reported after
    // 20 seconds.
    ASSERT_EQ(dialling.wait_for(20s), std::future_status::ready)
        << "the dial waited for the silent address";
    auto conn = dialling.get();
    ASSERT_TRUE(conn.ok()) << conn.error();
    EXPECT_EQ(handshake.get(), "accepted");
    ::close(silent);
}

} // namespace
