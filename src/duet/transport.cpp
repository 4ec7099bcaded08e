/*
 * Words the end of a connection and builds whole-buffer writes and reads on the streams' virtual
 * write() and read(). Both loops stop at the first failing call and pass its error on: bytes
 * already taken by the stream stay written, while bytes already gathered by a read are dropped.
 */
#include "duet/transport.h"

#include <algorithm>
#include <array>

namespace vantrel::duet {

std::string ConnectionEnd::text() const
{
    const auto codeAndReason = [this] {
        return "(code " + std::to_string(code) + (reason.empty() ? "" : ": " + reason) + ")";
    };
    switch (cause) {
    case Cause::ClosedLocally:
        return "connection closed locally " + codeAndReason();
    case Cause::ClosedByPeer:
        return "connection closed by peer " + codeAndReason();
    case Cause::TimedOut:
        return "connection lost: idle time-out";
    case Cause::Failed:
        break;
    }
    return "connection failed: " + reason;
}

Result<void> SendStream::writeAll(std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        auto written = write(bytes);
        if (!written)
            return fail(written.error());
        // A successful write() takes at least one byte, which is what makes this loop end.
        bytes = bytes.subspan(*written);
    }
    return {};
}

Result<void> SendStream::writeAll(std::string_view bytes)
{
    return writeAll(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::vector<std::uint8_t>> RecvStream::readToEnd(std::size_t limit)
{
    std::vector<std::uint8_t> out;
    std::array<std::uint8_t, 64 * 1024> chunk;
    for (;;) {
        auto got = read(chunk);
        if (!got)
            return fail(got.error());
        if (*got == 0)
            return out;
        // `out` never holds more than `limit`, so the subtraction cannot wrap. With a limit of 100
        // and 90 bytes held, 10 more pass and 11 fail.
        if (*got > limit - out.size())
            return fail("stream is longer than " + std::to_string(limit) + " bytes");
        // Grow by doubling, but never reserve past the limit.
        if (out.size() + *got > out.capacity())
            out.reserve(std::min(limit, std::max(out.capacity() * 2, out.size() + *got)));
        out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*got));
    }
}

} // namespace vantrel::duet
