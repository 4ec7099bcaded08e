/*
 * Moves one picture per unidirectional stream. `sendBlob` writes a framed header and then the raw
 * bytes, and `receiveBlob` reads them in the same order, checking type and size before it asks for
 * the body.
 */
#include "duet/blob_stream.h"

#include "duet/frame_io.h"

namespace vantrel::duet {

// The match is exact and case-sensitive: "image/PNG" or a type with parameters is refused.
bool isPictureMime(std::string_view mime)
{
    return mime == "image/png" || mime == "image/jpeg" || mime == "image/gif" ||
           mime == "image/webp";
}

Result<void> sendBlob(Connection& connection, const BlobHeader& header,
                      std::span<const std::uint8_t> bytes)
{
    // Checked before the stream is opened, so a mismatch puts nothing on the wire. The receiver
    // relies on this number to tell a complete body from a cut-off one.
    if (header.byteLen != bytes.size())
        return fail("blob header announces " + std::to_string(header.byteLen) + " bytes, but " +
                    std::to_string(bytes.size()) + " were given");
    auto stream = connection.openUni();
    if (!stream)
        return fail("open blob stream: " + stream.error());
    if (auto written = writeBlobHeader(**stream, header); !written)
        return fail(written.error());
    if (auto written = (*stream)->writeAll(bytes); !written)
        return fail("write blob body: " + written.error());
    // Finishing marks the end of the body, up to which the receiver reads.
    if (auto finished = (*stream)->finish(); !finished)
        return fail("finish blob stream: " + finished.error());
    return {};
}

Result<std::optional<Blob>> receiveBlob(RecvStream& stream)
{
    auto header = readBlobHeader(stream, kControlLimit);
    if (!header)
        return fail("blob header: " + header.error());
    if (!*header)
        return std::optional<Blob>();
    if (!isPictureMime((*header)->mime))
        return fail("blob header: unsupported media type " + (*header)->mime);
    // Bounds the peer's number before it becomes the read limit below. A blob of exactly
    // `kBlobLimit` bytes passes.
    if ((*header)->byteLen > kBlobLimit)
        return fail("blob of " + std::to_string((*header)->byteLen) + " bytes rejected");
    auto bytes = stream.readToEnd((*header)->byteLen);
    if (!bytes)
        return fail("blob body: " + bytes.error());
    // A cut-off picture is no picture: the peer announced more than it sent.
    if (bytes->size() < (*header)->byteLen)
        return fail("blob body: stream ended after " + std::to_string(bytes->size()) + " of " +
                    std::to_string((*header)->byteLen) + " bytes");
    return std::optional<Blob>(Blob{std::move(**header), std::move(*bytes)});
}

} // namespace vantrel::duet
