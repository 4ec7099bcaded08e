// What the Duet commands do through the real state, on the in-memory and the QUIC transport:
// snapshots read from data URLs before anything is sent, pushes numbered per session, the
// size limit checked before any frame goes out, display names, the status before any session,
// and leaving with or without a session.

#include "duet/snapshot.h"
#include "duet_state_support.h"

using namespace vantrel;
using namespace vantrel::duet;
using namespace vantrel::duet::test_support;

namespace {

// A 1x1 PNG.
const std::string kPngBase64 = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQ"
                               "DwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

TEST(DuetSnapshot, DataUrlsAreReadOrRefusedWithTheirMessage)
{
    struct Case
    {
        std::string url;
        std::string mimeOrError; // "!" starts an expected error
        // Left at 0 in the rows that expect an error, where it is not looked at.
        std::size_t bytes = 0;
    };
    // Four Base64 characters without padding give 3 bytes, and the 96 characters of the PNG with
    // two padding signs give 24 * 3 - 2 = 70. An empty type is read as `image/png`, extra
    // parameters before the final `;base64` are ignored, and an empty body is accepted as 0 bytes.
    // The `data:` prefix is case-sensitive. Symbols in the messages are character codes with
    // offsets counted from 0: 45 is `-`, and 66 is the `B` in `AB==`, whose low bits would be lost
    // in decoding.
    const std::vector<Case> cases = {
        {"data:image/png;base64," + kPngBase64, "image/png", 70},
        {"data:;base64,AAAA", "image/png", 3},
        {"data:image/jpeg;base64;base64,AAAA", "image/jpeg", 3},
        {"data:image/webp;x=y;base64,AAAA", "image/webp", 3},
        {"data:image/gif;base64,", "image/gif", 0},
        {"DATA:image/png;base64,AAAA", "!snapshot must be a data: URL"},
        {"image/png;base64,AAAA", "!snapshot must be a data: URL"},
        {"data:image/png,AAAA", "!snapshot data: URL must be base64"},
        {"data:image/png;base64", "!malformed data: URL"},
        {"data:image/png;base64,AAAAA", "!snapshot is not valid base64: Invalid input length: 5"},
        {"data:image/png;base64,AA-A",
         "!snapshot is not valid base64: Invalid symbol 45, offset 2."},
        {"data:image/png;base64,AB==",
         "!snapshot is not valid base64: Invalid last symbol 66, offset 1."},
        {"data:text/html;base64,PGI+", "!snapshot must be a PNG, JPEG, GIF or WebP image"},
        {"data:image/svg+xml;base64,AAAA", "!snapshot must be a PNG, JPEG, GIF or WebP image"},
    };
    for (const Case& c : cases) {
        auto read = readSnapshot(c.url, 64, 32);
        if (c.mimeOrError.starts_with('!')) {
            ASSERT_FALSE(read.ok()) << c.url;
            EXPECT_EQ(read.error(), c.mimeOrError.substr(1)) << c.url;
            continue;
        }
        ASSERT_TRUE(read.ok()) << c.url << ": " << read.error();
        EXPECT_EQ(read->mime, c.mimeOrError) << c.url;
        EXPECT_EQ(read->bytes.size(), c.bytes) << c.url;
        // The size is the one the caller passed in: the 1x1 PNG also comes back as 64 by 32, so
        // the picture itself is not measured.
        EXPECT_EQ(read->width, 64u);
        EXPECT_EQ(read->height, 32u);
    }
}

TEST(DuetSnapshot, TheSizeLimitIsCheckedFromTheTextBeforeDecoding)
{
    // Exactly `kBlobLimit` bytes, 33554432, are still accepted; the limit is inclusive.
    const std::string atLimit = core::base64Encode(std::string(kBlobLimit, '\x01'));
    auto fits = readSnapshot("data:image/png;base64," + atLimit, 0, 0);
    ASSERT_TRUE(fits.ok()) << fits.error();
    EXPECT_EQ(fits->bytes.size(), kBlobLimit);

    // One byte more; its last group is deliberately not Base64, so only a check made before
    // decoding gives the limit message.
    std::string over = core::base64Encode(std::string(kBlobLimit + 1, '\x01'));
    // 33554433 divides evenly by 3, so the text has no padding and this hits the first character
    // of the last group of four. The text at the limit is just as long, 44739244 characters, but
    // ends in one `=`, so a size worked out from the text has to take the padding into account.
    over[over.size() - 4] = '*';
    auto refused = readSnapshot("data:image/png;base64," + over, 0, 0);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "snapshot of 33554433 bytes exceeds the 33554432 byte limit");
}

class DuetCommands : public DuetStateTest
{
protected:
    // `EXPECT_TRUE` does not stop the test, so a failed read returns an empty snapshot instead of
    // reading a result that holds none.
    static Snapshot png()
    {
        auto read = readSnapshot("data:image/png;base64," + kPngBase64, 64, 32);
        EXPECT_TRUE(read.ok());
        return read ? *read : Snapshot{};
    }
};

TEST_P(DuetCommands, StatusNamesAndLeavingWithoutASession)
{
    Instance& a = instance(1);
    EXPECT_EQ(toJsonText(statusJson(a.state->status())),
              R"({"endpointId":null,"connected":false,"reconnecting":false})");
    // The null `endpointId` above goes with this: no endpoint has been bound yet, and a status
    // query must not cause it.
    EXPECT_EQ(a.binds.load(), 0) << "asking for the status binds nothing";

    // Only the first line is kept, blanks around it are trimmed, control characters such as `\b`
    // and `\x07` are dropped from the middle, and 50 letters are cut to 40. A name with nothing
    // left falls back to `Vantrel`.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"  Bea \r\nsecond line", "Bea"},
        {std::string(50, 'x'), std::string(40, 'x')},
        {"Be\ba", "Bea"},
        {"Ri\x07ng", "Ring"},
        {" \t ", "Vantrel"},
        {"", "Vantrel"},
    };
    for (const auto& [given, presented] : names) {
        a.state->setDisplayName(given);
        EXPECT_EQ(a.state->presentedDisplayName(), presented) << given;
    }

    auto outside = a.state->pushItem("n1", Json::object(), png());
    ASSERT_FALSE(outside.ok());
    EXPECT_EQ(outside.error(), "Not in a Duet.");
    auto cleared = a.state->sendFrame(Clear{});
    ASSERT_FALSE(cleared.ok());
    EXPECT_EQ(cleared.error(), "Not in a Duet.");

    // Leaving without a session still reports `duet:disconnected`, with an empty `remoteId` and
    // the reason `local`.
    a.state->disconnect(std::nullopt);
    EXPECT_TRUE(
        isEvent(a.events.at(0), "duet:disconnected", R"({"remoteId":"","reason":"local"})"));
    // One event in total, so the status query, the name changes and the two refused sends above
    // raised none.
    EXPECT_EQ(a.events.count(), 1u);
    EXPECT_EQ(a.state->senderSeq().load(), 0u) << "a refused push draws no number";
}

TEST_P(DuetCommands, PushesAreNumberedPerSessionAndCarryTheirPicture)
{
    Instance& a = instance(1);
    Instance& b = instance(2);
    // `a` gives the invite and `b` joins with it. `b` does the pushing, so what arrives is looked
    // up in the events of `a`.
    ASSERT_TRUE(b.state->connect(inviteOf(a), std::string("Bea")).ok());
    ASSERT_TRUE(a.events.find("duet:connected"));

    auto first = b.state->pushItem("n1", Json::parse(R"({"w":64})"), png());
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(*first, 0u);
    auto plain = b.state->pushItem("n2", Json::object(), std::nullopt);
    ASSERT_TRUE(plain.ok()) << plain.error();
    EXPECT_EQ(*plain, 1u);
    // Over the limit: refused before the session is looked at, so no frame and no number.
    Snapshot huge = png();
    // One byte over the limit. Only the length matters here; the bytes no longer form a PNG.
    huge.bytes.assign(kBlobLimit + 1, '\0');
    auto tooBig = b.state->pushItem("n3", Json::object(), huge);
    ASSERT_FALSE(tooBig.ok());
    EXPECT_EQ(tooBig.error(), "snapshot of 33554433 bytes exceeds the 33554432 byte limit");
    auto next = b.state->pushItem("n4", Json::object(), std::nullopt);
    ASSERT_TRUE(next.ok()) << next.error();
    // The numbers so far are 0 and 1. Getting 2 here shows that the refused `n3` used none up.
    EXPECT_EQ(*next, 2u);
    // Sending the removal succeeds for an id that was never pushed, and `a` is expected to report
    // it all the same.
    ASSERT_TRUE(b.state->sendFrame(ItemRemoved{"never-pushed"}).ok());
    ASSERT_TRUE(b.state->sendFrame(Signal{Json::parse(R"({"k":[1]})")}).ok());

    const std::string from = b.id;
    // `blob` and `body` are inserted as raw JSON, so the caller passes quotes for a string and
    // none for `null`.
    auto item = [&](std::string id, int seq, std::string blob, std::string body) {
        return R"({"authorId":")" + from + R"(","itemId":")" + id + R"(","senderSeq":)" +
               std::to_string(seq) + R"(,"blobId":)" + blob + R"(,"payload":)" + body + "}";
    };
    std::vector<std::string> items;
    std::size_t at = 0;
    // Each search starts one past the previous match, so the items are collected in order of
    // arrival. Had `n3` been sent, it would turn up in the third place, where `n4` is expected.
    for (int i = 0; i < 3; ++i) {
        auto index = a.events.find("duet:item", at);
        ASSERT_TRUE(index);
        items.push_back(a.events.at(*index).payload);
        at = *index + 1;
    }
    // The blob id is the item id, a colon and the item's number, here `n1:0`. Items pushed without
    // a picture carry `null`.
    EXPECT_EQ(items[0], item("n1", 0, R"("n1:0")", R"({"w":64})"));
    EXPECT_EQ(items[1], item("n2", 1, "null", "{}"));
    EXPECT_EQ(items[2], item("n4", 2, "null", "{}"));
    auto removed = a.events.find("duet:item-removed");
    ASSERT_TRUE(removed);
    EXPECT_EQ(a.events.at(*removed).payload,
              R"({"authorId":")" + from + R"(","itemId":"never-pushed"})");
    auto blob = a.events.find("duet:blob");
    ASSERT_TRUE(blob);
    // The picture arrives in an event of its own, tied to its item by `blobId` and `itemId`. The
    // width and height are those given to `readSnapshot`, and the data URL holds the same Base64
    // text that was read.
    EXPECT_EQ(a.events.at(*blob).payload,
              R"({"blobId":"n1:0","itemId":"n1","width":64,"height":32,)"
              R"("dataUrl":"data:image/png;base64,)" +
                  kPngBase64 + R"("})");

    // Status on both sides while paired.
    auto status = a.state->status();
    EXPECT_TRUE(status.connected);
    EXPECT_FALSE(status.reconnecting);
    EXPECT_EQ(status.remoteId, b.id);
    EXPECT_EQ(status.remoteName, "Bea");

    // A Bye's reason arrives as written; a new session counts from 0 again.
    b.state->disconnect(std::string("x y"));
    auto gone = a.events.find("duet:disconnected");
    ASSERT_TRUE(gone);
    EXPECT_EQ(a.events.at(*gone).payload, R"({"remoteId":")" + from + R"(","reason":"x y"})");
    auto local = b.events.find("duet:disconnected");
    ASSERT_TRUE(local);
    // The side that leaves reports `local` whatever reason it gave; the reason `x y` is seen only
    // by the other side.
    EXPECT_EQ(b.events.at(*local).payload, R"({"remoteId":")" + a.id + R"(","reason":"local"})");
    // The endpoint id stays in the status after the session ends, unlike the null before anything
    // was bound.
    EXPECT_EQ(toJsonText(statusJson(b.state->status())),
              R"({"endpointId":")" + b.id + R"(","connected":false,"reconnecting":false})");

    ASSERT_TRUE(b.state->connect(inviteOf(a), std::nullopt).ok());
    auto again = b.state->pushItem("n5", Json::object(), std::nullopt);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(*again, 0u);

    // An empty reason is sent as it is.
    b.state->disconnect(std::string());
    // Starts behind the first disconnect, which would otherwise be found again.
    auto second = a.events.find("duet:disconnected", *gone + 1);
    ASSERT_TRUE(second);
    // An empty string is a reason of its own and is not replaced by a default, in contrast to
    // `std::nullopt`, which gave `local` in the test without a session.
    EXPECT_EQ(a.events.at(*second).payload, R"({"remoteId":")" + from + R"(","reason":""})");
    // Checked over the whole run: leaving on purpose, twice, must not look to `a` like a lost
    // connection to be restored.
    for (const Event& event : a.events.all())
        EXPECT_NE(event.name, "duet:reconnecting");
}

// Runs each `TEST_P` above once per transport, so an expectation added there has to hold on both.
INSTANTIATE_TEST_SUITE_P(Both, DuetCommands, ::testing::Values(Transport::Memory, Transport::Quic),
                         transportName);

} // namespace
