// The Duet wire protocol: frame and blob-header JSON, the length-prefixed framing, the hello
// exchange and blob streams, over the in-memory transport so each case is quick.

#include "duet/blob_stream.h"
#include "duet/frame_io.h"
#include "duet/hello.h"
#include "duet_test_support.h"

#include <gmock/gmock.h>

using namespace vantrel;
using namespace vantrel::duet;
using namespace vantrel::duet::test_support;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Text id of the accepting side, whose key comes from seed 1; the dialling side uses seed 2. The
// hello tests rely on this pairing.
const std::string kIdA = endpointIdText(endpointIdOf(keyFrom(1)));

// ---- frames as JSON -------------------------------------------------------------------------

struct FrameCase
{
    Frame frame;
    // The exact text the encoder must write for the frame, and from which the decoder must give
    // back an equal frame.
    std::string json;
};

// Comparing whole texts pins the key order as well as the values. A payload keeps its own order,
// so "z" stays ahead of "a". The two optional fields differ: a missing blob_id is written as null,
// a missing invite_token is left out. The largest 64-bit sender_seq must survive without rounding.
TEST(DuetFrames, AreWrittenCompactWithTheirKeysInOrderAndReadBack)
{
    const std::vector<FrameCase> cases = {
        {Item{"n1", 0, std::nullopt, Json::object()},
         R"({"type":"item","item_id":"n1","sender_seq":0,"blob_id":null,"payload":{}})"},
        {Item{"n2", 18446744073709551615ull, "n2:7", Json::parse(R"({"z":1,"a":[true,null]})")},
         R"({"type":"item","item_id":"n2","sender_seq":18446744073709551615,"blob_id":"n2:7",)"
         R"("payload":{"z":1,"a":[true,null]}})"},
        {Hello{kIdA, "Ann", 1, "8.6.8"},
         R"({"type":"hello","endpoint_id":")" + kIdA +
             R"(","display_name":"Ann","revision":1,"app_version":"8.6.8"})"},
        {Signal{Json::parse(R"({"sdp":"v=0","kind":"offer"})")},
         R"({"type":"signal","payload":{"sdp":"v=0","kind":"offer"}})"},
        {ItemRemoved{"n1"}, R"({"type":"item_removed","item_id":"n1"})"},
        {Clear{}, R"({"type":"clear"})"},
        {Bye{"left"}, R"({"type":"bye","reason":"left"})"},
        // The invite token follows app_version, and only when there is one.
        {Hello{kIdA, "Ann", 1, "8.6.8", "0123456789abcdef0123456789abcdef"},
         R"({"type":"hello","endpoint_id":")" + kIdA +
             R"(","display_name":"Ann","revision":1,"app_version":"8.6.8",)"
             R"("invite_token":"0123456789abcdef0123456789abcdef"})"},
    };
    for (const auto& [frame, json] : cases) {
        EXPECT_EQ(toJsonText(encodeFrame(frame)), json);
        auto decoded = decodeFrame(json);
        ASSERT_TRUE(decoded.ok()) << json << ": " << decoded.error();
        EXPECT_TRUE(*decoded == frame) << json;
    }
}

TEST(DuetFrames, ReadersFindKeysByNameAndPassPayloadsThroughUnchanged)
{
    auto item =
        decodeFrame(R"({"payload":{"z":[1,{"y":null,"b":2.5}],"a":"é"},"extra":5,"item_id":"n1",)"
                    R"("type":"item","sender_seq":3})");
    ASSERT_TRUE(item.ok()) << item.error();
    // std::get throws when the variant holds another type, so a frame decoded as the wrong kind
    // fails here too.
    const auto& read = std::get<Item>(*item);
    EXPECT_EQ(read.blobId, std::nullopt) << "a missing blob_id reads as null";
    EXPECT_EQ(toJsonText(read.payload), R"({"z":[1,{"y":null,"b":2.5}],"a":"é"})");
    // Writing the frame again puts its own keys back in the fixed order, while the order inside
    // the payload stays as it was read.
    EXPECT_EQ(toJsonText(encodeFrame(*item)),
              R"({"type":"item","item_id":"n1","sender_seq":3,"blob_id":null,)"
              R"("payload":{"z":[1,{"y":null,"b":2.5}],"a":"é"}})")
        << "the unknown key is dropped, the payload kept as it came";
    EXPECT_TRUE(decodeFrame(" {\"type\":\"clear\"} \n").ok()) << "white space may follow";
}

// Whole messages are compared, so a change of wording fails here. "invalid type" means another
// kind of JSON value and "invalid value" an integer out of range: -1 does not fit u64, and
// 4294967296 is one more than u32 holds. A fraction such as 1.5 counts as the wrong type.
TEST(DuetFrames, DecodeFailuresDescribeTheFault)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"type":"bye"})", "missing field `reason`"},
        {R"({"type":"wave"})", "unknown variant `wave`, expected one of `hello`, `signal`, "
                               "`item`, `item_removed`, `clear`, `bye`"},
        {R"({"reason":"x"})", "missing field `type`"},
        {R"({"type":7})", "invalid type: integer `7`, expected variant identifier"},
        {R"([1])", "invalid type: sequence, expected internally tagged enum Frame"},
        {R"({"type":"signal"})", "missing field `payload`"},
        {R"({"type":"item_removed","item_id":5})", "invalid type: integer `5`, expected a string"},
        {R"({"type":"item","item_id":"n","sender_seq":-1,"payload":{}})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"type":"item","item_id":"n","sender_seq":1.5,"payload":{}})",
         "invalid type: floating point `1.5`, expected u64"},
        {R"({"type":"item","item_id":"n","sender_seq":0,"blob_id":3,"payload":{}})",
         "invalid type: integer `3`, expected a string"},
        {R"({"type":"hello","endpoint_id":"a","display_name":"b","revision":4294967296,)"
         R"("app_version":"c"})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"type":"bye","reason":"a","reason":"b"})", "duplicate field `reason`"},
    };
    for (const auto& [json, message] : cases) {
        auto decoded = decodeFrame(json);
        ASSERT_FALSE(decoded.ok()) << json;
        EXPECT_EQ(decoded.error(), message) << json;
    }
    // None of these is exactly one JSON value: a second value follows the first, the text breaks
    // off, or there is none. Only the start is compared, as the rest describes the position or
    // cause.
    for (const char* broken : {R"({"type":"clear"} {})", R"({"type":)", ""}) {
        auto decoded = decodeFrame(broken);
        ASSERT_FALSE(decoded.ok()) << broken;
        EXPECT_THAT(decoded.error(), StartsWith("parse error")) << broken;
    }
}

TEST(DuetFrames, BlobHeadersNeedAllSixFieldsInRange)
{
    // The byte length is 32 MiB, the most a blob may have. Decoding checks only that the number
    // fits u32; the blob limit itself is applied later by receiveBlob, so a header of 33554433
    // still decodes.
    const BlobHeader header{"n1:0", "n1", "image/png", 640, 480, 33554432};
    const std::string json = R"({"blob_id":"n1:0","item_id":"n1","mime":"image/png",)"
                             R"("width":640,"height":480,"byte_len":33554432})";
    EXPECT_EQ(toJsonText(encodeBlobHeader(header)), json);
    auto read = decodeBlobHeader(json);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_TRUE(*read == header);

    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"blob_id":"b","item_id":"i","mime":"m","width":-1,"height":0,"byte_len":0})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"blob_id":"b","item_id":"i","mime":"m","width":0,"height":0,)"
         R"("byte_len":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"blob_id":"b","item_id":"i","mime":"m","width":0,"height":0.5,"byte_len":0})",
         "invalid type: floating point `0.5`, expected u32"},
        {R"({"blob_id":"b","item_id":"i","width":0,"height":0,"byte_len":0})",
         "missing field `mime`"},
    };
    for (const auto& [text, message] : cases) {
        auto decoded = decodeBlobHeader(text);
        ASSERT_FALSE(decoded.ok()) << text;
        EXPECT_EQ(decoded.error(), message) << text;
    }
}

TEST(DuetFrames, RenderForMessagesWithTheVariantAndItsFields)
{
    EXPECT_EQ(describeFrame(Clear{}), "Clear");
    // The token is left out altogether, not masked, so the text does not even show that there was
    // one. The other fields appear in wire order.
    EXPECT_EQ(describeFrame(Hello{"e", "Ann", 1, "8.6.8", "secret-token"}),
              R"(Hello { endpoint_id: "e", display_name: "Ann", revision: 1, )"
              R"(app_version: "8.6.8" })")
        << "the token is a credential";
    EXPECT_EQ(describeFrame(Bye{"left"}), R"(Bye { reason: "left" })");
    EXPECT_EQ(describeFrame(Item{"n1", 4, std::nullopt, Json::parse(R"({"k":1})")}),
              R"(Item { item_id: "n1", sender_seq: 4, blob_id: null, payload: {"k":1} })");
}

// ---- framing on streams ---------------------------------------------------------------------

class DuetFraming : public ::testing::Test
{
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests can use both ends
    // without checking them again.
    void SetUp() override
    {
        m_pair = connectPair(m_rig);
        ASSERT_TRUE(m_pair.dialled && m_pair.accepted);
    }

    // A stream from the dialler carrying `bytes` (and its end when `finish`), as the acceptor
    // receives it.
    std::pair<std::unique_ptr<SendStream>, std::unique_ptr<RecvStream>>
    streamWith(std::string_view bytes, bool finish = true)
    {
        // Writes before anyone reads, on a single thread, so it relies on the transport to hold
        // the bytes. Tests that move a full-size frame or blob write from runAsync instead.
        auto send = m_pair.dialled->openUni();
        EXPECT_TRUE(send.ok());
        EXPECT_TRUE((*send)->writeAll(bytes).ok());
        if (finish) {
            EXPECT_TRUE((*send)->finish().ok());
        }
        auto recv = m_pair.accepted->acceptUni();
        EXPECT_TRUE(recv.ok());
        // Both halves are returned so that the sending one outlives this call. Tests that pass
        // finish = false go on to reset it.
        return {std::move(*send), std::move(*recv)};
    }

    // The length in four bytes, highest first: 1048577 is 0x00100001 and becomes 00 10 00 01. The
    // shifts bind tighter than the masks, so no brackets are needed.
    static std::string prefix(std::uint32_t n)
    {
        return {char(n >> 24), char(n >> 16 & 0xff), char(n >> 8 & 0xff), char(n & 0xff)};
    }

    // A Signal whose JSON body is exactly `size` bytes.
    static Frame signalOfSize(std::size_t size)
    {
        // The frame with an empty string takes 30 bytes, and each 's' adds exactly one because it
        // needs no escaping. A size of 1048576 therefore holds 1048546 letters. A size below the
        // overhead would wrap round in the unsigned subtraction.
        const std::size_t overhead = toJsonText(encodeFrame(Signal{""})).size();
        return Signal{std::string(size - overhead, 's')};
    }

    MemoryRig m_rig;
    Pair m_pair;
};

// The limit is inclusive: 1048576 bytes pass and 1048577 do not. The refusal must come before the
// length prefix is written, or the reader would take that prefix for the start of the next frame.
TEST_F(DuetFraming, TheWriterRefusesOneByteOverTheLimitBeforeSendingAnything)
{
    auto stream = m_pair.dialled->openUni();
    ASSERT_TRUE(stream.ok());
    auto tooLong = writeFrame(**stream, signalOfSize(1'048'577));
    ASSERT_FALSE(tooLong.ok());
    EXPECT_EQ(tooLong.error(), "frame of 1048577 bytes exceeds control limit");

    const Frame atLimit = signalOfSize(1'048'576);
    // Written from its own thread, so the reader below can take bytes while the rest is still
    // being sent and the test does not depend on the transport holding a whole megabyte.
    auto writing = runAsync([&] {
        auto written = writeFrame(**stream, atLimit);
        if (!written)
            return written.error();
        return (*stream)->finish().ok() ? std::string("written") : std::string("unfinished");
    });

    auto recv = m_pair.accepted->acceptUni();
    ASSERT_TRUE(recv.ok());
    auto first = readFrame(**recv, kControlLimit);
    ASSERT_TRUE(first.ok()) << first.error();
    // The result has two layers: the outer one tells whether reading failed, the inner one is
    // empty when the stream ended between frames. Both are checked before the double dereference.
    ASSERT_TRUE(first->has_value());
    EXPECT_TRUE(**first == atLimit) << "the refused frame left the stream clean";
    EXPECT_EQ(writing.get(), "written");
    auto end = readFrame(**recv, kControlLimit);
    ASSERT_TRUE(end.ok()) << end.error();
    EXPECT_FALSE(end->has_value()) << "a finish right after a frame reads as the end";
}

TEST_F(DuetFraming, ReadersRefuseAnOverLongPrefixAndStreamsThatEndEarly)
{
    const std::string bye = toJsonText(encodeFrame(Bye{"x"}));
    // The first row has no body, so the prefix alone must cause the refusal. The second stops
    // after two of the four prefix bytes, and the third promises ten bytes but brings four. The
    // last two have the right length but are no JSON; the final one lacks its opening brace. The
    // zero bytes need an explicit length, since a plain literal would end at the first.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {prefix(1'048'577), "frame of 1048577 bytes exceeds limit of 1048576"},
        {std::string("\0\0", 2), "stream ended mid-length-prefix"},
        {prefix(10) + "abcd", "read frame body: early eof"},
        {prefix(3) + "{x}", "decode frame: "},
        {prefix(static_cast<std::uint32_t>(bye.size() - 1)) + bye.substr(1), "decode frame: "},
    };
    for (const auto& [bytes, message] : cases) {
        auto [send, recv] = streamWith(bytes);
        auto read = readFrame(*recv, kControlLimit);
        ASSERT_FALSE(read.ok()) << message;
        EXPECT_THAT(read.error(), StartsWith(message));
    }
    // Ending before the first prefix byte is a normal end, while ending after the second, as
    // above, is an error.
    auto [send, recv] = streamWith("");
    auto empty = readFrame(*recv, kControlLimit);
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_FALSE(empty->has_value()) << "an empty stream is a clean end";

    // Twenty spaces are no JSON either, so a message about the size shows that the length is
    // checked before the body is decoded.
    auto [send2, recv2] = streamWith(prefix(20) + std::string(20, ' '));
    auto small = readFrame(*recv2, 19);
    ASSERT_FALSE(small.ok());
    EXPECT_EQ(small.error(), "frame of 20 bytes exceeds limit of 19") << "the caller's limit";
}

TEST_F(DuetFraming, StreamFailuresCarryTheTransportsDescription)
{
    // Left unfinished, so after four of the ten bytes the reader waits for more instead of seeing
    // an early end.
    auto [send, recv] = streamWith(prefix(10) + "abcd", false);
    auto reading = runAsync([&] {
        auto read = readFrame(*recv, kControlLimit);
        return read ? std::string("no failure") : read.error();
    });
    // If the reset came before the prefix was read, the error would name the frame length, as in
    // the next case, and not the body.
    std::this_thread::sleep_for(100ms); // lets the reader take the prefix first
    send->reset(3);
    EXPECT_EQ(reading.get(), "read frame body: stream reset by peer (code 3)");

    auto [send2, recv2] = streamWith(std::string("\0\0", 2), false);
    send2->reset(4);
    auto read = readFrame(*recv2, kControlLimit);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), "read frame length: stream reset by peer (code 4)");

    // The stream was already reset, and it keeps reporting that after the close. Only a newly
    // opened stream reports the closed connection.
    m_pair.dialled->close(0, "bye");
    auto written = writeFrame(*send2, Clear{});
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), "write frame length: stream was reset");
    auto fresh = m_pair.dialled->openUni();
    ASSERT_FALSE(fresh.ok());
    EXPECT_EQ(fresh.error(), "connection closed locally (code 0: bye)");
}

// ---- the hello exchange ---------------------------------------------------------------------

class DuetHello : public DuetFraming
{
protected:
    // The seed chooses the key whose id the Hello claims. It need not be the key the connection
    // proved, which lets a test claim another one.
    Hello ownHello(std::uint8_t seed, std::string name)
    {
        return makeHello(endpointIdOf(keyFrom(seed)), std::move(name), "8.6.8");
    }

    // What the accepting side makes of a dialler that writes `first` (nothing when empty).
    std::string acceptorSees(const std::optional<Frame>& first)
    {
        // Each call opens a new control stream on the same connection, so one test can try several
        // first frames in turn. With no frame the stream is finished at once, which the acceptor
        // reads as a peer that closed before its Hello. The Hello claims are checked against
        // remoteId(), the id the connection reports for the peer.
        auto control = m_pair.dialled->openBi();
        EXPECT_TRUE(control.ok());
        if (first)
            EXPECT_TRUE(writeFrame(*control->send, *first).ok());
        else
            EXPECT_TRUE(control->send->finish().ok());
        auto accepted = m_pair.accepted->acceptBi();
        EXPECT_TRUE(accepted.ok());
        auto hello = exchangeHelloAccepting(*accepted, ownHello(1, "Acceptor"),
                                            m_pair.accepted->remoteId());
        return hello ? "accepted " + hello->displayName : hello.error();
    }
};

TEST_F(DuetHello, EachSideLearnsThePeersIdAndName)
{
    // Both sides have to run at once, because each needs the other's Hello before its exchange can
    // complete.
    auto dialling = runAsync([&]() -> Result<PeerHello> {
        auto control = m_pair.dialled->openBi();
        if (!control)
            return fail(control.error());
        return exchangeHelloDialling(*control, ownHello(2, "Dee"), m_pair.dialled->remoteId());
    });
    auto accepted = m_pair.accepted->acceptBi();
    ASSERT_TRUE(accepted.ok());
    auto acceptorView =
        exchangeHelloAccepting(*accepted, ownHello(1, "Ace"), m_pair.accepted->remoteId());
    ASSERT_TRUE(acceptorView.ok()) << acceptorView.error();
    EXPECT_EQ(acceptorView->endpointId, endpointIdText(endpointIdOf(keyFrom(2))));
    EXPECT_EQ(acceptorView->displayName, "Dee");
    auto diallerView = dialling.get();
    ASSERT_TRUE(diallerView.ok()) << diallerView.error();
    EXPECT_EQ(diallerView->endpointId, kIdA);
    EXPECT_EQ(diallerView->displayName, "Ace");
}

TEST_F(DuetHello, RefusesAnythingButAHelloOfThisRevisionFromTheProvenKey)
{
    // The id is the right one, so the revision is the only thing that can cause the refusal.
    Hello revisionTwo = ownHello(2, "Dee");
    revisionTwo.revision = 2;
    EXPECT_EQ(acceptorSees(revisionTwo),
              "Peer speaks Duet revision 2, this build speaks 1. Update both to the same "
              "Vantrel version.");
    EXPECT_EQ(acceptorSees(Clear{}), "expected Hello, got Clear");
    EXPECT_EQ(acceptorSees(std::nullopt), "peer closed before Hello");
    // The Hello claims a key the handshake did not prove.
    EXPECT_THAT(acceptorSees(ownHello(3, "Mallory")),
                HasSubstr("Hello names endpoint " + endpointIdText(endpointIdOf(keyFrom(3)))));
    // A correct Hello passes through the same helper, so the refusals above come from what was
    // changed in them. It also shows that the connection outlasts the refused exchanges.
    EXPECT_EQ(acceptorSees(ownHello(2, "Dee")), "accepted Dee");
}

// ---- blob streams ---------------------------------------------------------------------------

TEST_F(DuetFraming, BlobsArriveWithTheirHeader)
{
    // The shifted part makes neighbouring 512-byte blocks differ: offset 0 holds 0 and offset 512
    // holds 1. With the low byte of the offset alone, swapped blocks would go unnoticed.
    std::vector<std::uint8_t> bytes(kBlobLimit);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i ^ (i >> 9));
    const BlobHeader header{"n1:0", "n1", "image/png", 3, 2, kBlobLimit};
    // Sends from its own thread so that 32 MiB can be read while it is still being written.
    auto sending = runAsync([&] {
        auto sent = sendBlob(*m_pair.dialled, header, bytes);
        return sent ? std::string("sent") : sent.error();
    });
    auto stream = m_pair.accepted->acceptUni();
    ASSERT_TRUE(stream.ok());
    auto blob = receiveBlob(**stream);
    ASSERT_TRUE(blob.ok()) << blob.error();
    ASSERT_TRUE(blob->has_value());
    EXPECT_TRUE((*blob)->header == header);
    EXPECT_TRUE((*blob)->bytes == bytes) << "the limit itself is allowed";
    EXPECT_EQ(sending.get(), "sent");

    // The header still announces the full 32 MiB, so the sender itself must compare it with the
    // five bytes given and not leave the difference to the receiver.
    auto mismatch = sendBlob(*m_pair.dialled, header, std::span(bytes).first(5));
    ASSERT_FALSE(mismatch.ok());
    EXPECT_EQ(mismatch.error(), "blob header announces 33554432 bytes, but 5 were given");
}

TEST_F(DuetFraming, BlobReceiversHoldToTheHeadersLimits)
{
    // A blob stream is a framed header followed by the raw body up to the end of the stream; the
    // body has no prefix of its own. The encoder does not check the blob limit, which allows a
    // header that the receiver has to refuse.
    const auto framedHeader = [](std::uint32_t byteLen) {
        const std::string json =
            toJsonText(encodeBlobHeader({"b", "i", "image/png", 0, 0, byteLen}));
        return prefix(static_cast<std::uint32_t>(json.size())) + json;
    };
    // The first row brings only three body bytes, so its refusal rests on the announced length.
    // The second brings twelve bytes where ten were announced. Faults in reading the header itself
    // carry the "blob header: " prefix in front of the frame reader's message.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {framedHeader(33'554'433) + "abc", "blob of 33554433 bytes rejected"},
        {framedHeader(10) + "0123456789ab", "blob body: stream is longer than 10 bytes"},
        {prefix(2) + "{}", "blob header: decode frame: missing field `blob_id`"},
        {std::string("\0", 1), "blob header: stream ended mid-length-prefix"},
    };
    for (const auto& [bytes, message] : refused) {
        auto [send, recv] = streamWith(bytes);
        auto blob = receiveBlob(*recv);
        ASSERT_FALSE(blob.ok()) << message;
        EXPECT_EQ(blob.error(), message);
    }

    // A cut-off picture is refused rather than shown half.
    auto [send, recv] = streamWith(framedHeader(10) + "01234567");
    auto shortBody = receiveBlob(*recv);
    ASSERT_FALSE(shortBody.ok());
    EXPECT_EQ(shortBody.error(), "blob body: stream ended after 8 of 10 bytes");

    // The declared length is a limit, not a size to set aside up front.
    auto [send2, recv2] = streamWith("abc");
    auto declaredLarge = recv2->readToEnd(kBlobLimit);
    ASSERT_TRUE(declaredLarge.ok()) << declaredLarge.error();
    EXPECT_EQ(declaredLarge->size(), 3u);
    // The size is three either way; only the capacity would show that memory for the whole limit
    // had been reserved.
    EXPECT_LT(declaredLarge->capacity(), 1024u * 1024u);

    // Pictures only: a peer's media type never shapes anything but an image data URL.
    for (const char* mime : {"text/html", "image/svg+xml", "image/png;x", ""}) {
        // The body has the announced three bytes, so the media type is the only fault. The match
        // is exact: a parameter after "image/png" is enough to be refused, and so is an image type
        // outside the four accepted below.
        const std::string json = toJsonText(encodeBlobHeader({"b", "i", mime, 0, 0, 3}));
        auto [send4, recv4] =
            streamWith(prefix(static_cast<std::uint32_t>(json.size())) + json + "abc");
        auto other = receiveBlob(*recv4);
        ASSERT_FALSE(other.ok()) << mime;
        EXPECT_EQ(other.error(), std::string("blob header: unsupported media type ") + mime);
    }
    for (const char* mime : {"image/png", "image/jpeg", "image/gif", "image/webp"}) {
        const std::string json = toJsonText(encodeBlobHeader({"b", "i", mime, 0, 0, 3}));
        auto [send5, recv5] =
            streamWith(prefix(static_cast<std::uint32_t>(json.size())) + json + "abc");
        auto picture = receiveBlob(*recv5);
        ASSERT_TRUE(picture.ok()) << mime << ": " << picture.error();
        EXPECT_EQ(textOf((*picture)->bytes), "abc");
    }

    // As with frames, an end before the first byte gives an empty optional and no error, whereas a
    // single prefix byte, as above, is an error.
    auto [send3, recv3] = streamWith("");
    auto nothing = receiveBlob(*recv3);
    ASSERT_TRUE(nothing.ok()) << nothing.error();
    EXPECT_FALSE(nothing->has_value()) << "a stream finished empty is no blob";
}

} // namespace
