// Large Duet snapshots uploaded on the loopback: a slot takes one upload of its length from
// the app's own origin with the per-run token, the text is taken once by its id, and slots are
// capped in size and number and go after a while.

#include "duet/snapshot_uploads.h"
#include "loopback_client.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>

using namespace vantrel;
using namespace vantrel::duet;

namespace {

// Used both as the origin the uploads are configured with and as the Origin header of a valid
// request; accepted replies must name it back.
const std::string kOrigin = "vantrel://app";

std::uint16_t portOf(const UploadSlot& slot)
{
    const std::string head = "http://127.0.0.1:";
    return std::uint16_t(std::stoi(slot.url.substr(head.size())));
}

std::string pathOf(const UploadSlot& slot)
{
    return slot.url.substr(slot.url.find('/', std::string("http://").size()));
}

// One request as data, which a test can spoil in a single place. An empty origin, token or length
// leaves that header out, and the length is kept apart from the body so that the two can disagree.
struct Upload
{
    std::string method = "POST";
    std::string path;
    std::string origin = kOrigin;
    std::string token;
    std::string length; // Content-Length; empty: none
    std::string body;
    bool closeEarly = false; // the sender stops writing after the body it has
};

// Sends one request on its own connection and blocks until the server closes it, so a server that
// kept the connection open would hang the test.
test::HttpReply send(std::uint16_t port, const Upload& upload)
{
    std::string request = upload.method + " " + upload.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!upload.origin.empty())
        request += "Origin: " + upload.origin + "\r\n";
    if (!upload.token.empty())
        request += "X-Upload-Token: " + upload.token + "\r\n";
    if (!upload.length.empty())
        request += "Content-Length: " + upload.length + "\r\n";
    request += "\r\n" + upload.body;
    platform::UniqueFd socket = test::openTo(port);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
    // used in a function that returns a reply.
    EXPECT_TRUE(platform::writeAll(socket.get(), request));
    // Closes only the writing half: the server sees the end of the body, and the reply can still
    // be read.
    if (upload.closeEarly)
        ::shutdown(socket.get(), SHUT_WR);
    return test::splitReply(test::readUntilClosed(socket.get()));
}

Upload validUpload(const UploadSlot& slot, const std::string& text)
{
    Upload upload;
    upload.path = pathOf(slot);
    upload.token = slot.token;
    upload.length = std::to_string(text.size());
    upload.body = text;
    return upload;
}

// The clock is replaced by a plain function, which cannot capture anything, so the time it returns
// lives in a global. A test has to set it before installing fakeNow.
SnapshotUploads::Clock::time_point g_now;
SnapshotUploads::Clock::time_point fakeNow()
{
    return g_now;
}

TEST(DuetSnapshotUpload, TheUploadedTextIsTakenOnceByItsId)
{
    SnapshotUploads uploads(kOrigin);
    const std::string text = "data:image/png;base64," + std::string(3 << 20, 'A');
    auto slot = uploads.open(text.size());
    ASSERT_TRUE(slot) << slot.error();
    EXPECT_EQ(slot->id.size(), 32u);
    EXPECT_EQ(slot->token.size(), 32u);
    // Asking too early fails but does not use up the slot, as the upload below still succeeds.
    EXPECT_FALSE(uploads.take(slot->id)) << "nothing uploaded yet";

    const auto reply = send(portOf(*slot), validUpload(*slot, text));
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), kOrigin);
    auto taken = uploads.take(slot->id);
    ASSERT_TRUE(taken) << taken.error();
    // Compared inside EXPECT_TRUE, so a mismatch does not print two texts of about 3 MB each.
    EXPECT_TRUE(*taken == text);
    auto again = uploads.take(slot->id);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "snapshot upload not found or expired");
}

TEST(DuetSnapshotUpload, UploadsOutsideTheRulesAreRefusedAndLeaveNothingToTake)
{
    struct Case
    {
        const char* name;
        // A plain function pointer is enough, since none of the lambdas below captures anything.
        void (*change)(Upload&);
        std::string status;
        bool allowOrigin; // the reply carries our CORS lines
        bool kept;        // the slot still takes its own upload afterwards
    };
    // The cases follow the stages of refusal. A wrong origin or token gets 403 without CORS lines;
    // a bad path, method or missing length is answered with them but leaves the slot alone; a
    // wrong length or a broken body ends the slot.
    const std::vector<Case> cases = {
        {"wrong token", [](Upload& u) { u.token[0] = u.token[0] == 'a' ? 'b' : 'a'; },
         "403 Forbidden", false, true},
        {"no token", [](Upload& u) { u.token.clear(); }, "403 Forbidden", false, true},
        {"no origin", [](Upload& u) { u.origin.clear(); }, "403 Forbidden", false, true},
        {"another origin", [](Upload& u) { u.origin = "http://evil.example"; }, "403 Forbidden",
         false, true},
        {"unknown id", [](Upload& u) { u.path += "0"; }, "404 Not Found", true, true},
        {"GET", [](Upload& u) { u.method = "GET"; }, "404 Not Found", true, true},
        {"no length", [](Upload& u) { u.length.clear(); }, "400 Bad Request", true, true},
        {"another length",
         [](Upload& u) {
             // Length and body agree with each other at 99,999 bytes, so only the slot's 100,000
             // can be what they violate.
             u.length = std::to_string(u.body.size() - 1);
             u.body.pop_back();
         },
         "413 Payload Too Large", true, false},
        {"body cut short",
         [](Upload& u) {
             // Sends 50,000 of the 100,000 declared bytes. Without the early close the server
             // would wait for the rest while the client waits for its reply.
             u.body.resize(u.body.size() / 2);
             u.closeEarly = true;
         },
         "400 Bad Request", true, false},
    };
    SnapshotUploads uploads(kOrigin);
    const std::string text(100000, 'B');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto slot = uploads.open(text.size());
        ASSERT_TRUE(slot) << slot.error();
        Upload upload = validUpload(*slot, text);
        c.change(upload);
        const auto reply = send(portOf(*slot), upload);
        EXPECT_EQ(reply.statusLine, "HTTP/1.1 " + c.status);
        EXPECT_EQ(reply.header("Access-Control-Allow-Origin").has_value(), c.allowOrigin);
        // Holds for the slots that are kept as well, because no text has arrived in them yet.
        EXPECT_FALSE(uploads.take(slot->id));
        // Refused before the slot was looked at, it still takes its own upload; refused for
        // what was sent to it, it is gone.
        const bool kept = c.kept;
        const auto own = send(portOf(*slot), validUpload(*slot, text));
        EXPECT_EQ(own.statusLine, kept ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found");
        // For a kept slot this take also removes the text, so no upload is left over for the next
        // case.
        EXPECT_EQ(bool(uploads.take(slot->id)), kept);
    }
    // A slot takes one upload.
    auto slot = uploads.open(text.size());
    ASSERT_TRUE(slot);
    EXPECT_EQ(send(portOf(*slot), validUpload(*slot, text)).statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(send(portOf(*slot), validUpload(*slot, text)).statusLine, "HTTP/1.1 404 Not Found");
}

// The offset goes into the path as a further segment and the Content-Length is that of the part
// alone. substr shortens a part that runs past the end, which is how the last one gets its size.
Upload partUpload(const UploadSlot& slot, const std::string& text, std::size_t at,
                  std::size_t length)
{
    Upload upload = validUpload(slot, text.substr(at, length));
    upload.path += "/" + std::to_string(at);
    return upload;
}

TEST(DuetSnapshotUpload, PartsSentAtOnceInAnyOrderMakeTheWholeText)
{
    SnapshotUploads uploads(kOrigin);
    std::string text = "data:image/png;base64,";
    // Stops at exactly 5 MiB + 7 bytes. The letters repeat every 26 while 1 MiB leaves a remainder
    // of 22, so the parts begin with different characters and a swapped pair would show in the
    // comparison.
    while (text.size() < (5u << 20) + 7)
        text += char('A' + text.size() % 26);
    auto slot = uploads.open(text.size());
    ASSERT_TRUE(slot);
    const std::size_t part = 1u << 20;
    std::vector<std::size_t> offsets;
    for (std::size_t at = 0; at < text.size(); at += part)
        offsets.push_back(at);
    // Six offsets, now running from 5 MiB down to 0: the 7-byte tail is sent first and the start
    // of the text last.
    std::reverse(offsets.begin(), offsets.end());
    std::vector<std::thread> senders;
    // Sized before the threads start, so each one writes its own element and the vector never
    // moves. The index is captured by value because the loop goes on changing it.
    std::vector<std::string> statuses(offsets.size());
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        senders.emplace_back([&, i] {
            statuses[i] =
                send(portOf(*slot), partUpload(*slot, text, offsets[i], part)).statusLine;
        });
        // Until the last sender starts, the part at offset 0 is certainly missing, whatever the
        // others have done. After that the text may be complete at any moment, so nothing is
        // asserted.
        if (i + 1 < offsets.size()) {
            EXPECT_FALSE(uploads.take(slot->id)) << "not all parts have arrived";
        }
    }
    for (auto& sender : senders)
        sender.join();
    for (const auto& status : statuses)
        EXPECT_EQ(status, "HTTP/1.1 200 OK");
    auto taken = uploads.take(slot->id);
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_TRUE(*taken == text);
}

TEST(DuetSnapshotUpload, APartOutsideItsSlotOrOverAnotherEndsTheSlot)
{
    // [case, parts sent before (offset, length), the offending part, its status]
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::size_t, std::size_t>> before;
        std::pair<std::size_t, std::size_t> part;
        std::string status;
    };
    const std::string text(1000, 'C');
    // Each range misses by one where it can: 900 + 101 ends at 1001, a part at 499 touches the
    // last byte of 0 to 499, and 400 + 101 covers byte 500, the first of the part after it.
    const std::vector<Case> cases = {
        {"past the end", {}, {900, 101}, "413 Payload Too Large"},
        {"starting past the end", {}, {1001, 1}, "413 Payload Too Large"},
        {"empty", {}, {10, 0}, "413 Payload Too Large"},
        {"the same part twice", {{0, 500}}, {0, 500}, "413 Payload Too Large"},
        {"over the part before", {{0, 500}}, {499, 10}, "413 Payload Too Large"},
        {"over the part after", {{500, 500}}, {400, 101}, "413 Payload Too Large"},
        {"cut short", {}, {0, 500}, "400 Bad Request"},
    };
    SnapshotUploads uploads(kOrigin);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto slot = uploads.open(text.size());
        ASSERT_TRUE(slot);
        for (const auto& [at, length] : c.before)
            ASSERT_EQ(send(portOf(*slot), partUpload(*slot, text, at, length)).statusLine,
                      "HTTP/1.1 200 OK");
        // Built without partUpload, whose substr would cut the part at 900 down to 100 bytes and
        // throw for the offset 1001.
        Upload bad = validUpload(*slot, std::string(c.part.second, 'C'));
        bad.path += "/" + std::to_string(c.part.first);
        if (c.status == "400 Bad Request") {
            bad.body.resize(c.part.second / 2);
            bad.closeEarly = true;
        }
        EXPECT_EQ(send(portOf(*slot), bad).statusLine, "HTTP/1.1 " + c.status);
        // The slot is gone: the rest of its parts find nothing, and nothing can be taken.
        EXPECT_EQ(send(portOf(*slot), partUpload(*slot, text, 999, 1)).statusLine,
                  "HTTP/1.1 404 Not Found");
        EXPECT_FALSE(uploads.take(slot->id));
    }
    // A whole upload is refused once parts have begun.
    auto slot = uploads.open(text.size());
    ASSERT_TRUE(slot);
    // Unlike a bad part, the two refused requests that follow leave this slot intact: the part of
    // 990 bytes at offset 10 still completes the 1000.
    EXPECT_EQ(send(portOf(*slot), partUpload(*slot, text, 0, 10)).statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(send(portOf(*slot), validUpload(*slot, text)).statusLine, "HTTP/1.1 404 Not Found");
    // A part with no number for its offset names no upload.
    Upload unnamed = validUpload(*slot, text);
    unnamed.path += "/x";
    EXPECT_EQ(send(portOf(*slot), unnamed).statusLine, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(send(portOf(*slot), partUpload(*slot, text, 10, 990)).statusLine, "HTTP/1.1 200 OK");
    auto taken = uploads.take(slot->id);
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, text);
}

TEST(DuetSnapshotUpload, ThePreflightAnswersOurOriginOnly)
{
    SnapshotUploads uploads(kOrigin);
    auto slot = uploads.open(10);
    ASSERT_TRUE(slot);
    // Has neither token nor length, as a browser's preflight only asks whether the X-Upload-Token
    // header may be sent.
    Upload preflight;
    preflight.method = "OPTIONS";
    preflight.path = pathOf(*slot);
    const auto ours = send(portOf(*slot), preflight);
    EXPECT_EQ(ours.statusLine, "HTTP/1.1 204 No Content");
    EXPECT_EQ(ours.header("Access-Control-Allow-Origin"), kOrigin);
    EXPECT_EQ(ours.header("Access-Control-Allow-Headers"), "Content-Type, X-Upload-Token");
    // Only the origin changes, so it alone decides between 204 and 403.
    preflight.origin = "http://evil.example";
    const auto theirs = send(portOf(*slot), preflight);
    EXPECT_EQ(theirs.statusLine, "HTTP/1.1 403 Forbidden");
    EXPECT_FALSE(theirs.header("Access-Control-Allow-Origin"));
}

TEST(DuetSnapshotUpload, SlotsAreCappedInSizeAndNumberAndExpire)
{
    SnapshotUploads uploads(kOrigin);
    g_now = SnapshotUploads::Clock::now();
    uploads.setClockForTest(&fakeNow);

    auto tooLarge = uploads.open(SnapshotUploads::kMaxUploadBytes + 1);
    ASSERT_FALSE(tooLarge);
    EXPECT_EQ(tooLarge.error(),
              "snapshot upload of 44743341 bytes exceeds the 44743340 byte limit");
    // This slot stays open and takes the first of the kMaxSlots places, which is why the loop
    // below starts at 1.
    EXPECT_TRUE(uploads.open(SnapshotUploads::kMaxUploadBytes));

    std::vector<UploadSlot> slots;
    for (std::size_t i = 1; i < SnapshotUploads::kMaxSlots; ++i) {
        auto slot = uploads.open(4);
        ASSERT_TRUE(slot);
        slots.push_back(*slot);
    }
    auto oneTooMany = uploads.open(4);
    ASSERT_FALSE(oneTooMany);
    EXPECT_EQ(oneTooMany.error(), "too many snapshot uploads at once");

    // Uploaded, then left: gone after its time, and its room is free again.
    EXPECT_EQ(send(portOf(slots[0]), validUpload(slots[0], "AAAA")).statusLine, "HTTP/1.1 200 OK");
    // One second before the limit all slots still count, so there is no room. At exactly kKeepFor
    // they are gone, whether their text had arrived (slot 0) or not (slot 1).
    g_now += SnapshotUploads::kKeepFor - std::chrono::seconds(1);
    EXPECT_FALSE(uploads.open(4));
    g_now += std::chrono::seconds(1);
    EXPECT_FALSE(uploads.take(slots[0].id));
    EXPECT_EQ(send(portOf(slots[1]), validUpload(slots[1], "AAAA")).statusLine,
              "HTTP/1.1 404 Not Found");
    EXPECT_TRUE(uploads.open(4));
}

TEST(DuetSnapshotUpload, StoppedUploadsOpenNoSlot)
{
    SnapshotUploads uploads(kOrigin);
    // Opened before the stop to learn the port, which must refuse connections afterwards.
    auto slot = uploads.open(4);
    ASSERT_TRUE(slot);
    uploads.stop();
    EXPECT_FALSE(uploads.open(4));
    EXPECT_FALSE(test::openTo(portOf(*slot)).valid());
}

} // namespace
