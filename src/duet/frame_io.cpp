/*
 * Turns frames and blob headers into length-prefixed JSON on a stream and back. Both kinds share
 * `writeBody` for sending and `readFrameBody` for receiving, and differ only in how the body is
 * encoded or decoded. An empty optional from a reader means the stream ended between frames, which
 * is not an error.
 */
#include "duet/frame_io.h"

#include <array>
#include <limits>

namespace vantrel::duet {
namespace {

Result<void> writeBody(SendStream& stream, const Json& value)
{
    std::string body;
    // Encoding may throw, for example on text that is not valid UTF-8; the exception is turned
    // into a failed result here, before a byte is sent.
    try {
        body = toJsonText(value);
    } catch (const Json::exception& e) {
        return fail("encode frame: " + std::string(e.what()));
    }
    // Keeps the cast to 32 bits below exact, however large the control limit is.
    if (body.size() > std::numeric_limits<std::uint32_t>::max())
        return fail("frame too large");
    if (body.size() > kControlLimit)
        return fail("frame of " + std::to_string(body.size()) + " bytes exceeds control limit");
    const auto n = static_cast<std::uint32_t>(body.size());
    // Highest byte first: a body of 300 bytes gets the prefix 0, 0, 1, 44, as 1 * 256 + 44 = 300.
    const std::array<std::uint8_t, 4> prefix{
        static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
        static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    if (auto written = stream.writeAll(prefix); !written)
        return fail("write frame length: " + written.error());
    if (auto written = stream.writeAll(body); !written)
        return fail("write frame body: " + written.error());
    return {};
}

} // namespace

Result<void> writeFrame(SendStream& stream, const Frame& frame)
{
    return writeBody(stream, encodeFrame(frame));
}

Result<void> writeBlobHeader(SendStream& stream, const BlobHeader& header)
{
    return writeBody(stream, encodeBlobHeader(header));
}

Result<std::optional<std::string>> readFrameBody(RecvStream& stream, std::size_t limit)
{
    std::array<std::uint8_t, 4> prefix{};
    std::size_t have = 0;
    while (have < prefix.size()) {
        // A read may return fewer bytes than asked for, so the loop goes on from `have` until all
        // four are in.
        auto got = stream.read(std::span(prefix).subspan(have));
        if (!got)
            return fail("read frame length: " + got.error());
        // Zero bytes mean the end of the stream. Before the first prefix byte that is a clean end;
        // after one to three bytes a frame was cut off.
        if (*got == 0) {
            if (have == 0)
                return std::optional<std::string>();
            return fail("stream ended mid-length-prefix");
        }
        have += *got;
    }
    const std::uint32_t n = std::uint32_t(prefix[0]) << 24 | std::uint32_t(prefix[1]) << 16 |
                            std::uint32_t(prefix[2]) << 8 | std::uint32_t(prefix[3]);
    // A body of exactly `limit` bytes passes. The test must come before the buffer below is sized
    // from the peer's number.
    if (n > limit)
        return fail("frame of " + std::to_string(n) + " bytes exceeds limit of " +
                    std::to_string(limit));
    std::string body(n, '\0');
    auto* bytes = reinterpret_cast<std::uint8_t*>(body.data());
    // With a length of 0 the loop is skipped and an empty string is returned, which is not the
    // same as the empty optional for a clean end.
    for (std::size_t filled = 0; filled < n;) {
        auto got = stream.read(std::span(bytes + filled, n - filled));
        if (!got)
            return fail("read frame body: " + got.error());
        if (*got == 0)
            return fail("read frame body: early eof");
        filled += *got;
    }
    return std::optional<std::string>(std::move(body));
}

Result<std::optional<Frame>> readFrame(RecvStream& stream, std::size_t limit)
{
    auto body = readFrameBody(stream, limit);
    if (!body)
        return fail(body.error());
    if (!*body)
        return std::optional<Frame>();
    auto frame = decodeFrame(**body);
    if (!frame)
        return fail("decode frame: " + frame.error());
    return std::optional<Frame>(std::move(*frame));
}

Result<std::optional<BlobHeader>> readBlobHeader(RecvStream& stream, std::size_t limit)
{
    auto body = readFrameBody(stream, limit);
    if (!body)
        return fail(body.error());
    if (!*body)
        return std::optional<BlobHeader>();
    auto header = decodeBlobHeader(**body);
    if (!header)
        return fail("decode frame: " + header.error());
    return std::optional<BlobHeader>(std::move(*header));
}

} // namespace vantrel::duet
