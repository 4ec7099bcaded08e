#pragma once

// The picture a pushed item carries: read from the page's data URL, checked and decoded before
// any session is looked at, so a bad or oversized snapshot never leaves an `Item` frame behind
// that announces a blob which never comes.

#include "core/result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel::duet {

struct Snapshot
{
    std::string mime;  // one of the picture types a peer accepts
    std::string bytes; // the decoded picture
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// "data:<media>;base64,<standard Base64>". The media type loses its trailing ";base64"
// repetitions and any parameters; nothing left means image/png. Only PNG, JPEG, GIF and WebP
// pass. The size limit is checked from the text's length before anything is decoded.
Result<Snapshot> readSnapshot(std::string_view dataUrl, std::uint32_t width, std::uint32_t height);

// The limit message for a picture of `size` bytes, or nothing when it fits.
Result<void> checkSnapshotSize(std::uint64_t size);

} // namespace vantrel::duet
