/*
 * Runs a small HTTP server on the loopback that collects announced uploads into memory buffers.
 * `open` starts the server when needed and registers a slot; each POST then claims a byte range of
 * that slot under the mutex, reads its body without the mutex, and takes the mutex again to record
 * the outcome. Once the recorded bytes add up to the announced length, `take` moves the text out
 * and drops the slot. Connection handlers share ownership of the state with the public object, so
 * they can finish after it is gone.
 */
#include "duet/snapshot_uploads.h"

#include "core/json.h"
#include "core/large_text.h"
#include "core/log.h"
#include "net/accept_loop.h"
#include "net/http_io.h"
#include "platform/secrets.h"
#include "platform/socket.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iterator>
#include <map>
#include <optional>
#include <sys/socket.h>
#include <vector>

namespace vantrel::duet {
namespace {

using Clock = SnapshotUploads::Clock;
using namespace std::chrono_literals;

constexpr int kMaxConnections = 8;
constexpr std::string_view kPathHead = "/duet/snapshot/";
// Large reads: the body arrives in a few hundred system calls, not tens of thousands.
constexpr std::size_t kBodyReadStep = std::size_t(1) << 20;
constexpr net::HeadLimits kHeadLimits{4096, 16385, 5000ms};

// The custom X-Upload-Token header makes a browser send a preflight OPTIONS first, and it posts
// only if these lines name the origin, method and headers. Vary keeps a cache from reusing a reply
// for another origin, and Max-Age lets one preflight serve for ten minutes.
std::string corsLines(std::string_view origin)
{
    std::string lines = "Access-Control-Allow-Origin: ";
    lines += origin;
    lines += "\r\nVary: Origin\r\nAccess-Control-Allow-Methods: POST, OPTIONS\r\n"
             "Access-Control-Allow-Headers: Content-Type, X-Upload-Token\r\n"
             "Access-Control-Allow-Private-Network: true\r\nAccess-Control-Max-Age: 600\r\n";
    return lines;
}

} // namespace

// State used by both the public object and the connection handlers. `mutex` guards `slots` and the
// bookkeeping in them, but not the bytes of a slot's text: those are written unlocked, which works
// because claimed ranges never overlap.
struct SnapshotUploads::Shared
{
    struct Slot
    {
        std::uint64_t length = 0;
        Clock::time_point expires;
        // Made at the first part; each part is read straight into its own range of it.
        std::shared_ptr<std::string> text;
        // A claim stays until its slot goes, so a range cannot be sent a second time.
        std::map<std::uint64_t, std::uint64_t> claimed; // offset -> length, read or being read
        std::uint64_t received = 0;                     // bytes of the parts read whole

        // The check on `text` matters for a slot of length 0, where `received` equals `length`
        // before anything has been posted.
        bool ready() const { return text && received == length; }
    };

    std::string origin;
    std::string token = platform::randomHex(16);
    std::mutex mutex;
    std::map<std::string, Slot, std::less<>> slots;
    // Atomic because a test may swap the clock while handlers read it. Only slot expiry uses it;
    // the socket deadlines read the real clock.
    std::atomic<Clock::time_point (*)()> clock{&Clock::now};

    Clock::time_point now() const { return clock.load()(); }

    // The caller must hold `mutex`. A slot is dropped at the very instant it expires, and a part
    // still being read into it is not interrupted; its `finish` then finds no slot.
    void pruneLocked()
    {
        const auto at = now();
        std::erase_if(slots, [at](const auto& entry) { return entry.second.expires <= at; });
    }

    void serve(int fd);
    // The reply to a request whose head has been read; `rest` is what came after the head.
    std::pair<int, std::string> answer(int fd, const net::Request& request, std::string rest,
                                       Clock::time_point deadline);
    // Reads exactly `length` bytes after `rest` into `into`.
    Result<void> readBody(int fd, std::string rest, char* into, std::uint64_t length,
                          Clock::time_point deadline);
    void finish(const std::string& id, std::uint64_t length, bool read);
};

namespace {

// Whether [offset, offset + length) lies within `total` and overlaps none of `claimed`.
bool freeRange(const std::map<std::uint64_t, std::uint64_t>& claimed, std::uint64_t total,
               std::uint64_t offset, std::uint64_t length)
{
    if (length == 0 && total != 0)
        return false;
    // Written as a subtraction because offset + length could wrap around. With a total of 100,
    // offset 60 and length 50, 50 > 40 refuses the part.
    if (offset > total || length > total - offset)
        return false;
    // Claimed ranges are disjoint, so only the nearest neighbour on each side can overlap. With
    // [0, 40) and [80, 100) claimed, offset 40 and length 40 fits: 80 < 80 and 40 > 40 are both
    // false. Offset 30 fails, as the range before it ends at 40.
    const auto next = claimed.lower_bound(offset);
    if (next != claimed.end() && next->first < offset + length)
        return false;
    if (next != claimed.begin()) {
        const auto before = std::prev(next);
        if (before->first + before->second > offset)
            return false;
    }
    return true;
}

} // namespace

Result<void> SnapshotUploads::Shared::readBody(int fd, std::string rest, char* into,
                                               std::uint64_t length, Clock::time_point deadline)
{
    // Reading the head may already have pulled in the start of the body. Checking before the copy
    // keeps it from running past this part's range into a neighbour's.
    if (rest.size() > length)
        return fail("more bytes than announced");
    std::copy(rest.begin(), rest.end(), into);
    std::size_t got = rest.size();
    while (got < length) {
        const auto waited = net::waitReadable(fd, deadline);
        if (!waited)
            return fail(waited.error());
        if (*waited == net::Wait::TimedOut)
            return fail("timed out reading the upload");
        if (*waited == net::Wait::Again)
            continue;
        // Capped at what is still due, so later bytes on the connection never land outside the
        // range.
        const std::size_t step = std::min<std::size_t>(kBodyReadStep, length - got);
        const ssize_t n = ::recv(fd, into + got, step, 0);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return fail(platform::errnoText(errno));
        }
        if (n == 0)
            return fail("connection closed before the whole upload");
        got += std::size_t(n);
    }
    return {};
}

// Called once for each claimed range, after its read has ended either way. The slot is looked up
// again by id because the mutex was free in the meantime.
void SnapshotUploads::Shared::finish(const std::string& id, std::uint64_t length, bool read)
{
    std::lock_guard lock(mutex);
    const auto it = slots.find(id);
    if (it == slots.end())
        return; // expired, or another part failed, while this one was read
    if (!read) {
        slots.erase(it); // one attempt per slot
        return;
    }
    // Added only for parts read whole. As the parts are disjoint, the sum reaches `length` only
    // when every byte has arrived: parts of 60 and 40 complete a slot of 100.
    it->second.received += length;
}

std::pair<int, std::string> SnapshotUploads::Shared::answer(int fd, const net::Request& request,
                                                            std::string rest,
                                                            Clock::time_point deadline)
{
    const bool ours = net::headerValue(request, "Origin") == origin;
    // Answered before the token check, because a preflight names the custom header but does not
    // carry its value.
    if (request.method == "OPTIONS")
        return {ours ? 204 : 403, {}};
    if (request.method != "POST" || !request.path.starts_with(kPathHead))
        return {404, R"({"error":"not found"})"};
    if (!ours || !net::tokenEquals(net::headerValue(request, "X-Upload-Token"), token))
        return {403, R"({"error":"forbidden"})"};
    std::uint64_t length = 0;
    if (!net::parseDecimal(net::headerValue(request, "Content-Length"), length))
        return {400, R"({"error":"Content-Length required"})"};
    // "<id>" takes the whole text at once, "<id>/<offset>" one part of it.
    std::string_view target = std::string_view(request.path).substr(kPathHead.size());
    // Kept apart from offset 0: "<id>" must bring the full length, while "<id>/0" may be just the
    // first part.
    std::optional<std::uint64_t> offset;
    if (const auto slash = target.find('/'); slash != std::string_view::npos) {
        std::uint64_t at = 0;
        if (!net::parseDecimal(target.substr(slash + 1), at))
            return {404, R"({"error":"not found"})"};
        offset = at;
        target = target.substr(0, slash);
    }
    const std::string id(target);
    std::shared_ptr<std::string> text;
    {
        std::lock_guard lock(mutex);
        pruneLocked();
        const auto it = slots.find(id);
        // These refusals leave an existing slot as it was, unlike the two below, which end it. A
        // whole upload is turned away once any part has been claimed.
        if (it == slots.end() || it->second.ready() || (!offset && !it->second.claimed.empty()))
            return {404, R"({"error":"no such upload"})"};
        Slot& slot = it->second;
        if (!offset && length != slot.length) {
            slots.erase(it);
            return {413, R"({"error":"not the announced length"})"};
        }
        if (!freeRange(slot.claimed, slot.length, offset.value_or(0), length)) {
            slots.erase(it);
            return {413, R"({"error":"not within the announced length"})"};
        }
        // Allocated under the mutex, so parts arriving together agree on one buffer.
        if (!slot.text)
            slot.text = std::make_shared<std::string>(core::largeText(std::size_t(slot.length)));
        // Claimed before the mutex is released, so an overlapping part is refused even while this
        // one has yet to arrive.
        slot.claimed.emplace(offset.value_or(0), length);
        // An own reference keeps the buffer alive if the slot expires or another part's failure
        // erases it during the read.
        text = slot.text;
    }
    auto read = readBody(fd, std::move(rest), text->data() + offset.value_or(0), length, deadline);
    finish(id, length, bool(read));
    if (!read)
        return {400, toJsonText(Json{{"error", read.error()}})};
    return {200, R"({"ok":true})"};
}

void SnapshotUploads::Shared::serve(int fd)
{
    // Taken before the head is read, so time spent on the head is no longer available for the
    // body.
    const auto deadline = Clock::now() + kUploadTime;
    if (auto configured = net::configureConnection(fd, kUploadTime, 5s); !configured)
        return;
    auto head = net::readHead(fd, kHeadLimits);
    if (!head) {
        net::finishReply(fd);
        return;
    }
    const net::Request request = net::parseRequest(head->head);
    const auto [status, body] = answer(fd, request, std::move(head->rest), deadline);
    const bool ours = net::headerValue(request, "Origin") == origin;
    // Errors such as 400 or 413 carry these lines too, so the app's own page can read why its
    // upload failed.
    const std::string lines = status != 403 && ours ? corsLines(origin) : std::string();
    if (!writer_remote::write_all(
            fd, net::replyHead(status, "application/json", body.size(), lines) + body))
        logLine("[duet] snapshot upload reply failed");
    net::finishReply(fd);
}

SnapshotUploads::SnapshotUploads(std::string origin) : m_shared(std::make_shared<Shared>())
{
    m_shared->origin = std::move(origin);
}

SnapshotUploads::~SnapshotUploads()
{
    stop();
}

void SnapshotUploads::setClockForTest(Clock::time_point (*now)())
{
    m_shared->clock.store(now);
}

Result<UploadSlot> SnapshotUploads::open(std::uint64_t length)
{
    if (length > kMaxUploadBytes)
        return fail("snapshot upload of " + std::to_string(length) + " bytes exceeds the " +
                    std::to_string(kMaxUploadBytes) + " byte limit");
    std::string url;
    {
        std::lock_guard lock(m_loopMutex);
        if (m_stopped)
            return fail("snapshot uploads have stopped");
        // If starting fails, `m_loop` stays empty and the next call tries again.
        if (!m_loop) {
            auto listener = net::listenTcp4("127.0.0.1");
            if (!listener)
                return fail("snapshot upload server: " + listener.error());
            // Every upload keeps its place: a part being read is never cut off for another.
            auto loop = net::AcceptLoop::start(
                std::move(*listener), {kMaxConnections, kMaxConnections, true}, "[duet]",
                [shared = m_shared](int socket, const sockaddr_in&, net::Admission&) {
                    shared->serve(socket);
                });
            if (!loop)
                return fail("snapshot upload server: " + loop.error());
            m_loop = std::move(*loop);
            m_url = "http://127.0.0.1:" + std::to_string(m_loop->port()) + std::string(kPathHead);
        }
        url = m_url;
    }
    std::lock_guard lock(m_shared->mutex);
    // Pruned before the count, so expired slots do not use up places.
    m_shared->pruneLocked();
    if (m_shared->slots.size() >= kMaxSlots)
        return fail("too many snapshot uploads at once");
    UploadSlot slot;
    slot.id = platform::randomHex(16);
    slot.url = url + slot.id;
    slot.token = m_shared->token;
    m_shared->slots.emplace(slot.id,
                            Shared::Slot{length, m_shared->now() + kKeepFor, nullptr, {}, 0});
    return slot;
}

Result<std::string> SnapshotUploads::take(std::string_view id)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->pruneLocked();
    const auto it = m_shared->slots.find(id);
    if (it == m_shared->slots.end() || !it->second.ready())
        return fail("snapshot upload not found or expired");
    // Ready means no part is still writing into the buffer, so it can be moved out without a copy.
    std::string text = std::move(*it->second.text);
    m_shared->slots.erase(it);
    return text;
}

void SnapshotUploads::stop()
{
    std::lock_guard lock(m_loopMutex);
    // Set even when no server ever started, so a later `open` fails instead of starting one.
    // Finished uploads can still be taken until they expire.
    m_stopped = true;
    if (m_loop)
        m_loop->stop();
}

} // namespace vantrel::duet
