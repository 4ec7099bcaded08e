#pragma once

// Frames on streams: the 4-byte big-endian length prefix and the JSON body, with the limits
// checked before anything is sent or any buffer is sized. Callers hold the send half
// exclusively while writing, so frames from different callers never interleave.

#include "core/result.h"
#include "duet/protocol.h"
#include "duet/transport.h"

#include <optional>

namespace vantrel::duet {

// Refuses a body over kControlLimit before sending anything, so the stream stays clean.
// Does not finish the stream.
[[nodiscard]] Result<void> writeFrame(SendStream& stream, const Frame& frame);
[[nodiscard]] Result<void> writeBlobHeader(SendStream& stream, const BlobHeader& header);

// One frame's JSON body; nothing when the stream ended cleanly before a frame began. A body
// longer than `limit` is refused from its length prefix alone.
[[nodiscard]] Result<std::optional<std::string>> readFrameBody(RecvStream& stream,
                                                               std::size_t limit);
[[nodiscard]] Result<std::optional<Frame>> readFrame(RecvStream& stream, std::size_t limit);
[[nodiscard]] Result<std::optional<BlobHeader>> readBlobHeader(RecvStream& stream,
                                                               std::size_t limit);

} // namespace vantrel::duet
