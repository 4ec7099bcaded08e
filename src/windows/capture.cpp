#include "windows/capture.h"

#include "core/base64.h"
#include "core/log.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPixmap>
#include <QScreen>

#include <cmath>
#include <cstring>

namespace vantrel::capture {

Result<std::string> encode_png(std::string_view rgba, std::uint32_t width, std::uint32_t height)
{
    const std::uint64_t expected = std::uint64_t(width) * height * 4;
    if (rgba.size() != expected || width == 0 || height == 0 || width > INT32_MAX / 4 ||
        height > INT32_MAX) {
        return fail("Invalid buffer length: expected " + std::to_string(expected) + " got " +
                    std::to_string(rgba.size()) + " for " + std::to_string(width) + "x" +
                    std::to_string(height) + " image");
    }
    const QImage image(reinterpret_cast<const uchar*>(rgba.data()), int(width), int(height),
                       qsizetype(width) * 4, QImage::Format_RGBA8888);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image))
        return fail(writer.errorString().toStdString());
    return bytes.toStdString();
}

Result<std::string> png_data_url(std::string_view rgba, std::uint32_t width, std::uint32_t height)
{
    auto png = encode_png(rgba, width, height);
    if (!png)
        return fail(png.error());
    return "data:image/png;base64," + core::base64Encode(*png);
}

std::optional<MonitorImage> capture_primary_monitor()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect geometry = screen ? screen->geometry() : QRect();
    if (!screen || geometry.isEmpty()) {
        logLine("[capture] primary monitor has zero size");
        return std::nullopt;
    }
    const QPixmap shot = screen->grabWindow(0);
    if (shot.isNull()) {
        logLine("[capture] capture_image failed: the screen could not be grabbed");
        return std::nullopt;
    }
    const QImage image = shot.toImage().convertToFormat(QImage::Format_RGBA8888);
    MonitorImage out;
    out.width = std::uint32_t(image.width());
    out.height = std::uint32_t(image.height());
    out.scaleFactor = screen->devicePixelRatio() > 0 ? screen->devicePixelRatio() : 1.0;
    out.x = int(std::lround(geometry.x() * out.scaleFactor));
    out.y = int(std::lround(geometry.y() * out.scaleFactor));
    out.rgba.resize(std::size_t(out.width) * out.height * 4);
    for (int row = 0; row < image.height(); ++row) {
        std::memcpy(out.rgba.data() + std::size_t(row) * out.width * 4, image.constScanLine(row),
                    std::size_t(out.width) * 4);
    }
    return out;
}

} // namespace vantrel::capture
