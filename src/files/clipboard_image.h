#pragma once

// The clipboard's image work, apart from the clipboard itself: checking and decoding image data
// URLs, decoding within the pixel limit, and the 32-bit bitmap (a BITMAPV5HEADER block) that
// goes beside the PNG for programs that read bitmaps.
//
// Images above kMaxPixels are brought down to the limit while they are decoded: the size is
// read from the file's header first, and a large PNG is decoded row by row straight into the
// smaller image, so a huge picture never needs its full-size buffer.

#include "core/result.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel::files::clipboard {

inline constexpr std::uint64_t kMaxPixels = 32'000'000;
inline constexpr std::size_t kMaxHtmlBytes = 2'000'000;
inline constexpr int kDibHeaderSize = 124;

// The size an image of `size` is kept at: itself up to kMaxPixels, else both sides multiplied
// by sqrt(kMaxPixels / pixels), rounded down, at least 1.
QSize limitedSize(QSize size);

// An image ready for the clipboard: 8-bit RGBA at its kept size, and the PNG bytes to offer
// (the caller's own bytes when they were a PNG kept at full size, else encoded here).
struct PreparedImage
{
    QImage image; // Format_RGBA8888
    QByteArray png;
    std::string pngError; // the PNG could not be made; the bitmap still goes
};

// Checks the data URL's header, decodes its Base64 and its image; every failure has its own
// message ("invalid image data URL", "cannot rasterize SVG for the clipboard", ...).
[[nodiscard]] Result<PreparedImage> prepareImage(std::string_view dataUrl);

// Decodes any image format the decoder recognises from the content, within the pixel limit, to
// Format_RGBA8888.
[[nodiscard]] Result<QImage> decodeLimited(const QByteArray& bytes);

// Resamples with a triangle (bilinear) filter; `to` no larger than the image on either side.
QImage downscale(const QImage& image, QSize to);

// The BITMAPV5HEADER block and bottom-up BGRA rows of an RGBA image.
QByteArray dibV5(const QImage& image);
// The same block as a BMP file (the 14-byte file header in front), as image/bmp carries it.
QByteArray bmpFile(const QImage& image);
// 32-bit BI_RGB bitmaps with an alpha mask get BI_BITFIELDS (and the default masks when all
// three colour masks are 0), so their alpha channel is honoured. `dib` starts at the header.
void repairDibAlpha(QByteArray& dib);

// The UTF-8 text cut to at most `limit` bytes at a character boundary.
std::string cutUtf8(std::string_view text, std::size_t limit);

} // namespace vantrel::files::clipboard
