#pragma once

// Large snapshots handed over by the page as binary uploads on the loopback instead of as a
// text argument of the command channel, where tens of megabytes of Base64 cost seconds of JSON
// handling in the web engine and in Qt. The page asks for a slot of a given length (`open`),
// POSTs the data URL's bytes to the slot's URL with the per-run token, either whole or in
// parts to `<url>/<offset>` (several at once, so the page prepares one part while the engine
// sends the others), then pushes the item naming the slot; the push takes the text once
// (`take`) and reads it as it reads the argument, with the same checks and messages. The
// server starts with the first slot.
//
// Admission as for the file service: only the app's own origin, the per-run token in
// X-Upload-Token (compared in constant time), CORS answers for that origin alone. A slot takes
// its length (capped) exactly once: parts must lie within it and not overlap, and a part that
// breaks that or fails to arrive ends the slot. It is taken once, and goes kKeepFor after it
// opened.

#include "core/base64.h"
#include "core/result.h"
#include "duet/blob_stream.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vantrel::net {
class AcceptLoop;
}

namespace vantrel::duet {

struct UploadSlot
{
    std::string id;    // 32 lowercase hex digits, random
    std::string url;   // http://127.0.0.1:<port>/duet/snapshot/<id>
    std::string token; // the per-run token the upload shows in X-Upload-Token
};

class SnapshotUploads
{
public:
    using Clock = std::chrono::steady_clock;
    // The longest data URL a snapshot within the blob limit can have, with room for its head.
    static constexpr std::uint64_t kMaxUploadBytes = core::base64Length(kBlobLimit) + 4096;
    static constexpr std::size_t kMaxSlots = 4;
    static constexpr std::chrono::seconds kKeepFor{30};
    // The whole upload, head and body, must arrive within this.
    static constexpr std::chrono::seconds kUploadTime{20};

    // `origin` is the only origin admitted (the app's own).
    explicit SnapshotUploads(std::string origin);
    ~SnapshotUploads();
    SnapshotUploads(const SnapshotUploads&) = delete;
    SnapshotUploads& operator=(const SnapshotUploads&) = delete;

    // A slot for an upload of `length` bytes; refused over kMaxUploadBytes, when kMaxSlots are
    // open, or when the server cannot start.
    Result<UploadSlot> open(std::uint64_t length);
    // The uploaded text, removed; a failure for an unknown, unfinished, taken or expired id.
    Result<std::string> take(std::string_view id);
    // Ends the server; uploads still being read finish on their own threads.
    void stop();

    // For tests: the clock the expiry reads.
    void setClockForTest(Clock::time_point (*now)());

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
    std::mutex m_loopMutex;
    std::unique_ptr<net::AcceptLoop> m_loop;
    std::string m_url; // http://127.0.0.1:<port>/duet/snapshot/
    bool m_stopped = false;
};

} // namespace vantrel::duet
