#pragma once

// Screen capture and PNG encoding shared by the tray's snip, the clipboard and the capture
// commands. Pixels cross as tightly packed 8-bit RGBA rows.

#include "core/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// GUI thread. The primary monitor's image, or nothing (the reason is logged).
std::optional<MonitorImage> capture_primary_monitor();

} // namespace vantrel::capture
