#pragma once

// Blob streams: one unidirectional stream per blob, carrying a framed BlobHeader and then the
// raw bytes, finished after the last byte.

#include "core/result.h"
#include "duet/protocol.h"
#include "duet/transport.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vantrel::duet {

struct Blob
{
    BlobHeader header;
    std::vector<std::uint8_t> bytes;
};

// Opens a stream, writes the header and the bytes and finishes it. `header.byteLen` must be
// the number of bytes; the caller has checked them against kBlobLimit.
[[nodiscard]] Result<void> sendBlob(Connection& connection, const BlobHeader& header,
                                    std::span<const std::uint8_t> bytes);

// The media types a blob may carry: pictures only, so peer text never shapes a data URL.
bool isPictureMime(std::string_view mime);

// Reads one blob stream: nothing when it ended before any byte. A header of another media type
// or over kBlobLimit is refused without reading further; the body buffer grows as bytes arrive
// and never past the header's `byte_len`. A body that ends short of `byte_len` is refused.
[[nodiscard]] Result<std::optional<Blob>> receiveBlob(RecvStream& stream);

} // namespace vantrel::duet
