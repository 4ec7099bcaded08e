// The page pictures' PNG writer: what a standard reader gets back is exactly the area's pixels,
// whatever the source format, the area's place and the number of strips.

#include "windows/capture_png.h"

#include <QImage>
#include <QRect>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>

using namespace vantrel::capture;

namespace {

// Noise where the compressor finds little to share, beside flat runs and a gradient where it
// finds much, with alpha that varies unless the sample is opaque.
QImage sample(int width, int height, QImage::Format format, bool opaque = false)
{
    QImage image(width, height, QImage::Format_RGBA8888);
    std::mt19937 random(7);
    for (int y = 0; y < height; ++y) {
        auto* line = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            std::uint8_t* px = line + std::size_t(x) * 4;
            if (x < width / 3) {
                for (int c = 0; c < 4; ++c)
                    px[c] = std::uint8_t(random());
            } else if (x < 2 * width / 3) {
                px[0] = 200, px[1] = 10, px[2] = 10, px[3] = 255;
            } else {
                px[0] = std::uint8_t(x + y), px[1] = std::uint8_t(y), px[2] = 90;
                px[3] = std::uint8_t(255 - y % 200);
            }
            if (opaque)
                px[3] = 255;
        }
    }
    return image.convertToFormat(format);
}

TEST(PagePicturePng, ReadsBackAsTheAreaInEveryShape)
{
    // Colour types in the header: 2 is RGB, 6 is RGBA.
    struct Case
    {
        const char* what;
        QSize size;
        QImage::Format format;
        QRect area;
        unsigned threads;
        char colour;
        bool opaque = false;      // every pixel of the sample opaque...
        bool translucent = false; // ...but the area's last one
    };
    const Case cases[] = {
        {"one pixel", {1, 1}, QImage::Format_RGBA8888, {0, 0, 1, 1}, 8, 6},
        {"one row, one strip", {37, 1}, QImage::Format_RGBA8888, {0, 0, 37, 1}, 8, 6},
        {"fewer rows than a strip needs", {5, 40}, QImage::Format_ARGB32, {0, 0, 5, 40}, 8, 6},
        {"eight strips, uneven", {301, 1001}, QImage::Format_RGBA8888, {0, 0, 301, 1001}, 8, 6},
        {"three strips of a cropped area",
         {300, 400},
         QImage::Format_ARGB32_Premultiplied,
         {17, 23, 200, 301},
         3,
         6},
        {"opaque view pixels", {160, 200}, QImage::Format_RGB32, {10, 0, 150, 199}, 4, 2},
        {"a single thread", {64, 300}, QImage::Format_RGBA8888, {0, 100, 64, 200}, 1, 6},
        {"opaque premultiplied, as the view grabs",
         {333, 257},
         QImage::Format_ARGB32_Premultiplied,
         {3, 5, 321, 250},
         8,
         2,
         true},
        {"opaque straight alpha", {90, 70}, QImage::Format_ARGB32, {0, 0, 90, 70}, 2, 2, true},
        {"opaque RGBA bytes keep alpha",
         {50, 80},
         QImage::Format_RGBA8888,
         {1, 1, 40, 70},
         2,
         6,
         true},
        {"one translucent pixel in an opaque area",
         {40, 90},
         QImage::Format_ARGB32_Premultiplied,
         {0, 0, 40, 90},
         2,
         6,
         true,
         true},
    };
    for (const Case& c : cases) {
        QImage image = sample(c.size.width(), c.size.height(), c.format, c.opaque);
        if (c.translucent)
            image.setPixel(c.area.right(), c.area.bottom(), qRgba(10, 20, 30, 40));
        const auto png = encodePngStrips(image, c.area, c.threads);
        ASSERT_TRUE(png) << c.what << ": " << png.error();
        // 8-bit without interlacing, in the colour type the area needs.
        ASSERT_GT(png->size(), 33u) << c.what;
        EXPECT_EQ(png->substr(24, 5), std::string({'\x08', c.colour, '\x00', '\x00', '\x00'}))
            << c.what;
        QImage read;
        ASSERT_TRUE(read.loadFromData(reinterpret_cast<const uchar*>(png->data()),
                                      int(png->size()), "PNG"))
            << c.what;
        EXPECT_EQ(read.convertToFormat(QImage::Format_RGBA8888),
                  image.copy(c.area).convertToFormat(QImage::Format_RGBA8888))
            << c.what;
    }
}

TEST(PagePicturePng, RefusesAnAreaOutsideTheImage)
{
    const QImage image = sample(20, 20, QImage::Format_RGBA8888);
    for (const QRect& area : {QRect(0, 0, 0, 5), QRect(15, 0, 6, 5), QRect(-1, 0, 5, 5)})
        EXPECT_FALSE(encodePngStrips(image, area, 4));
    EXPECT_FALSE(encodePngStrips(QImage(), QRect(0, 0, 1, 1), 4));
}

} // namespace
