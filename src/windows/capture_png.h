#pragma once

// A quick PNG writer for page pictures, which are taken at every save and for every float
// refresh. The rows are converted, filtered and deflated in horizontal strips on several
// threads at once; each strip ends on a byte boundary without closing the stream, so the
// strips joined in order are one zlib stream (its Adler-32 combined from theirs), written as
// one IDAT chunk per strip. The file is a plain 8-bit PNG without interlacing: RGB when every
// pixel of the area is opaque (as the view's pictures are: a quarter less work), else RGBA.

#include "core/result.h"

#include <string>

class QImage;
class QRect;

namespace vantrel::capture {

// PNG file bytes of `area` of `image` (any format, converted to 8-bit RGB or RGBA), using up to
// `threads` threads. The area must lie inside the image and hold at least one pixel.
[[nodiscard]] Result<std::string> encodePngStrips(const QImage& image, const QRect& area,
                                                  unsigned threads);

} // namespace vantrel::capture
