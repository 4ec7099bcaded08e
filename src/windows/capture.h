#pragma once

// Screen capture and PNG encoding shared by the tray's snip, the clipboard and the capture
// commands. Pixels cross as tightly packed 8-bit RGBA rows. The commands: the primary monitor
// as a data URL, the monitor with the main window hidden for the moment of the grab (a snip),
// and an area of the main page as Base64 PNG. The page area is taken from the main view itself,
// never from the screen, so other programs' windows and floats never end up in it.

#include "core/json.h"
#include "core/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class QImage;

namespace vantrel::app {
class Host;
}

namespace vantrel::capture {

struct MonitorImage
{
    std::string rgba; // width * height * 4 bytes
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double scaleFactor = 1.0; // physical pixels per logical pixel
    // The monitor's place on the virtual desktop, in physical pixels.
    int x = 0;
    int y = 0;
};

// PNG file bytes of an RGBA buffer; the buffer must hold exactly width * height * 4 bytes.
[[nodiscard]] Result<std::string> encode_png(std::string_view rgba, std::uint32_t width,
                                             std::uint32_t height);

// "data:image/png;base64," and the standard Base64 of encode_png's bytes.
[[nodiscard]] Result<std::string> png_data_url(std::string_view rgba, std::uint32_t width,
                                               std::uint32_t height);

// PNG file bytes of an image, written as 8-bit RGBA.
[[nodiscard]] Result<std::string> encode_png(const QImage& image);

// GUI thread. The primary monitor's image (the primary screen, else the first), or nothing
// (the reason is logged).
std::optional<MonitorImage> capture_primary_monitor();

// An area of the page in the main view's CSS pixels, from the viewport's top-left.
struct PageAreaBounds
{
    double x = 0, y = 0, width = 0, height = 0;
};
// Reads `bounds`; the error is the reader's text ("missing field `x`", "invalid type: ...").
Result<PageAreaBounds> readPageAreaBounds(const Json& value);

// A rectangle of an image, in its pixels.
struct CropRect
{
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const CropRect&) const = default;
};

// The pixels of `bounds` at `scale` in an image of width x height whose top-left lies at
// (dx, dy) from the page's: nothing for an empty image or an origin outside it; at least 1 x 1,
// cut at the image's right and bottom edges.
std::optional<CropRect> page_area_rect(const PageAreaBounds& bounds, double scale, std::int64_t dx,
                                       std::int64_t dy, std::uint32_t width, std::uint32_t height);

// capture_screenshot, snip_capture and capture_page_area, for the main window alone.
Result<void> registerCaptureCommands(app::Host& host);

} // namespace vantrel::capture
