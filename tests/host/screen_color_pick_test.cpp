// The screen colour picker's pixel reading: the point under the pointer with the device pixel
// ratio applied, kept inside the picture, and the colour written as the page expects it.

#include "windows/screen_picker.h"

#include <QColor>
#include <QImage>
#include <gtest/gtest.h>

using namespace vantrel::windows;

namespace {

TEST(ScreenColorPick, ReadsThePixelUnderThePointerWithTheRatioApplied)
{
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(QColor(0, 0, 0));
    image.setPixelColor(6, 4, QColor(255, 0, 0));
    image.setPixelColor(3, 2, QColor(0x12, 0xab, 0xef));
    image.setPixelColor(7, 5, QColor(1, 2, 3));

    struct Case
    {
        const char* what;
        QPoint logical;
        double ratio;
        const char* expected;
    };
    const Case cases[] = {
        {"ratio 1", {3, 2}, 1.0, "#12abef"},
        {"ratio 2 doubles the point", {3, 2}, 2.0, "#ff0000"},
        {"a fractional ratio floors", {4, 3}, 1.5, "#ff0000"},
        {"outside is kept to the edge", {100, 100}, 1.0, "#010203"},
        {"a non-positive ratio reads as 1", {3, 2}, 0.0, "#12abef"},
    };
    for (const Case& c : cases) {
        const auto color = pixelAt(image, c.logical, c.ratio);
        ASSERT_TRUE(color) << c.what;
        EXPECT_EQ(colorHex(*color), c.expected) << c.what;
    }
    EXPECT_FALSE(pixelAt(QImage(), {0, 0}, 1.0));
}

} // namespace
