/*
 * Turns the text of a base64 data URL into a decoded picture and its type, or an error text for
 * the page. The head before the first comma is checked first, then the size the data would decode
 * to, and only then is the data decoded, so each step can rely on the one before. It keeps no
 * state between calls, and the width and height are passed through as given.
 */
#include "duet/snapshot.h"

#include "core/base64.h"
#include "duet/blob_stream.h"
#include "duet/protocol.h"

#include <limits>

namespace vantrel::duet {
namespace {

constexpr std::string_view kScheme = "data:";
constexpr std::string_view kBase64Marker = ";base64";

bool endsWith(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// What a well-formed Base64 text decodes to; texts of another length fail in the decoder.
std::uint64_t decodedLength(std::string_view base64)
{
    if (base64.size() % 4 != 0)
        return 0;
    // Counts at most two trailing '=' signs, since each stands for one byte missing from the last
    // group: "QUJD" gives 4 / 4 * 3 = 3 bytes, "QQ==" gives 3 - 2 = 1.
    std::uint64_t padding = 0;
    while (padding < 2 && padding < base64.size() && base64[base64.size() - 1 - padding] == '=')
        ++padding;
    return std::uint64_t(base64.size()) / 4 * 3 - padding;
}

} // namespace

Result<void> checkSnapshotSize(std::uint64_t size)
{
    if (size > std::numeric_limits<std::uint32_t>::max())
        return fail("snapshot too large");
    if (size > kBlobLimit)
        return fail("snapshot of " + std::to_string(size) + " bytes exceeds the " +
                    std::to_string(kBlobLimit) + " byte limit");
    return {};
}

Result<Snapshot> readSnapshot(std::string_view dataUrl, std::uint32_t width, std::uint32_t height)
{
    if (!dataUrl.starts_with(kScheme))
        return fail("snapshot must be a data: URL");
    const std::string_view rest = dataUrl.substr(kScheme.size());
    const std::size_t comma = rest.find(',');
    if (comma == std::string_view::npos)
        return fail("malformed data: URL");
    std::string_view media = rest.substr(0, comma);
    const std::string_view data = rest.substr(comma + 1);
    if (!endsWith(media, kBase64Marker))
        return fail("snapshot data: URL must be base64");
    // "image/png;x=1;base64;base64" becomes "image/png;x=1" here, and the cut at the first ';'
    // below leaves "image/png". With no ';' left, find returns npos and substr keeps the whole
    // text.
    while (endsWith(media, kBase64Marker))
        media.remove_suffix(kBase64Marker.size());
    media = media.substr(0, media.find(';'));
    Snapshot snapshot;
    snapshot.mime = media.empty() ? "image/png" : std::string(media);
    if (!isPictureMime(snapshot.mime))
        return fail("snapshot must be a PNG, JPEG, GIF or WebP image");
    if (auto fits = checkSnapshotSize(decodedLength(data)); !fits)
        return fail(fits.error());
    auto bytes = core::base64Decode(data);
    if (!bytes)
        return fail("snapshot is not valid base64: " + bytes.error());
    snapshot.bytes = std::move(*bytes);
    snapshot.width = width;
    snapshot.height = height;
    return snapshot;
}

} // namespace vantrel::duet
