#pragma once

// The screen colour picker behind the page's EyeDropper: `screen_color_pick` (main window
// only) grabs every screen, covers each with a frameless full-screen window showing the frozen
// picture, a crosshair and a loupe, and answers once the user is done: a left click gives
// {"sRGBHex": "#rrggbb"} (the pixel under the pointer, device pixel ratio applied); Escape, a
// right click or the overlay losing focus give null. A second call while one is open is
// refused; no grab at all (Wayland) is refused with "NotSupportedError". Only the one pixel's
// colour leaves the host, never the picture.

#include "core/result.h"

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QSize>
#include <optional>
#include <string>

namespace vantrel::app {
class Host;
}

namespace vantrel::windows {

// "#rrggbb" of a colour, lower case.
std::string colorHex(const QColor& color);

// The pixel of a grabbed image under a point given in the overlay's logical pixels, with the
// image's device pixel ratio applied and kept inside the image; nothing for an empty image.
std::optional<QColor> pixelAt(const QImage& image, const QPoint& logical, double ratio);

Result<void> registerScreenPicker(app::Host& host);

} // namespace vantrel::windows
