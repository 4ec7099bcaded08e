// The page-area crop rectangle and the capture commands' argument reading and window checks.

#include "app/host.h"
#include "windows/capture.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <optional>

using namespace vantrel;
using namespace vantrel::capture;

namespace {

// Checks how a page area with fractional bounds becomes a whole-pixel crop of an image, and how
// the capture commands answer a caller when no picture can be taken. The first two tests feed
// tables of inputs straight to page_area_rect and readPageAreaBounds. The last one sends commands
// by name through a Host with the dispatch helper, after coreApp and registerCaptureCommands have
// run, and compares the flag and text that come back.
TEST(PageAreaRect, CropsAtTheImageEdgesAndGivesAtLeastOnePixel)
{
    struct Case
    {
        const char* what;
        PageAreaBounds bounds;
        double scale;
        std::int64_t dx, dy;
        std::uint32_t width, height;
        std::optional<CropRect> expected;
    };
    // Position and size are each scaled and rounded: at 1.25, x 10 gives 12.5 and so 13, while
    // width 101 gives 126.25 and so 126. A start outside the image yields nullopt, but an excess
    // size is only cut: from x 90 in a width of 100, 10 pixels remain. The 1e12 case exceeds 32
    // bits, so it must be limited to the image and not wrap.
    const Case cases[] = {
        {"inside", {10, 20, 30, 40}, 1, 0, 0, 100, 100, CropRect{10, 20, 30, 40}},
        {"left of the image", {-1, 20, 30, 40}, 1, 0, 0, 100, 100, std::nullopt},
        {"above the image", {10, -0.6, 30, 40}, 1, 0, 0, 100, 100, std::nullopt},
        {"-0.4 rounds to 0", {-0.4, 0, 5, 5}, 1, 0, 0, 100, 100, CropRect{0, 0, 5, 5}},
        {"starting at the right edge", {100, 0, 5, 5}, 1, 0, 0, 100, 100, std::nullopt},
        {"starting at the bottom edge", {0, 100, 5, 5}, 1, 0, 0, 100, 100, std::nullopt},
        {"wider and taller than the rest",
         {90, 95, 50, 50},
         1,
         0,
         0,
         100,
         100,
         CropRect{90, 95, 10, 5}},
        {"zero size", {10, 10, 0, 0}, 1, 0, 0, 100, 100, CropRect{10, 10, 1, 1}},
        {"negative size", {10, 10, -30, -1}, 1, 0, 0, 100, 100, CropRect{10, 10, 1, 1}},
        {"empty image", {0, 0, 5, 5}, 1, 0, 0, 0, 100, std::nullopt},
        {"scale 1.25", {10, 10, 101, 33}, 1.25, 0, 0, 1000, 1000, CropRect{13, 13, 126, 41}},
        {"halves away from zero", {0.5, 1.5, 2.5, 0.5}, 1, 0, 0, 100, 100, CropRect{1, 2, 3, 1}},
        {"offsets", {10, 10, 5, 5}, 1, -10, 5, 100, 100, CropRect{0, 15, 5, 5}},
        {"offset pushing it left", {10, 10, 5, 5}, 1, -11, 0, 100, 100, std::nullopt},
        {"huge size saturates", {0, 0, 1e12, 1e12}, 1, 0, 0, 7, 9, CropRect{0, 0, 7, 9}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(page_area_rect(c.bounds, c.scale, c.dx, c.dy, c.width, c.height), c.expected)
            << c.what;
    }
}

TEST(PageAreaRect, BoundsReaderNamesTheMissingOrWrongField)
{
    struct Case
    {
        Json bounds;
        const char* error;
    };
    // The empty object lacks all four fields, and the error names `x`, the first. An array is
    // refused even with four numbers in the right order.
    const Case cases[] = {
        {Json::object(), "missing field `x`"},
        {Json{{"x", 1}, {"y", 2}, {"width", 3}}, "missing field `height`"},
        {Json{{"x", 1}, {"y", "2"}, {"width", 3}, {"height", 4}},
         "invalid type: string \"2\", expected f64"},
        {Json::array({1, 2, 3, 4}), "invalid type: sequence, expected struct PageAreaBounds"},
    };
    for (const Case& c : cases) {
        const auto read = readPageAreaBounds(c.bounds);
        ASSERT_FALSE(read) << c.bounds.dump();
        EXPECT_EQ(read.error(), c.error);
    }
    // Whole numbers are accepted beside fractions, and 2.5 stays unrounded here because rounding
    // belongs to page_area_rect.
    const auto read = readPageAreaBounds(Json{{"x", 1}, {"y", 2.5}, {"width", 3}, {"height", 4}});
    ASSERT_TRUE(read);
    EXPECT_EQ(read->y, 2.5);
}

QCoreApplication& coreApp()
{
    // QCoreApplication keeps references to argc and argv, so both must outlive it. The static
    // pointer makes repeated calls share one instance.
    static int argc = 1;
    static char name[] = "vantrel_host_tests";
    static char* argv[] = {name, nullptr};
    static auto* instance = new QCoreApplication(argc, argv);
    return *instance;
}

std::pair<bool, std::string> dispatch(app::Host& host, const std::string& name, const Json& args,
                                      const QString& label)
{
    // The callback writes to this local by reference, so the command has to answer before dispatch
    // returns; otherwise "no answer" is what the test compares.
    std::pair<bool, std::string> got{false, "no answer"};
    auto reply = std::make_shared<app::Reply>([&got](bool ok, std::string text) {
        got = {ok, std::move(text)};
    });
    host.commands.dispatch(app::Call{name, args, label, reply}, host.runtime);
    return got;
}

TEST(CaptureCommands, MainWindowOnlyAndBoundsReadBeforeAnythingRuns)
{
    coreApp();
    app::Host host;
    ASSERT_TRUE(registerCaptureCommands(host).ok());
    // The arguments are empty, yet capture_page_area reports the window and not its missing
    // bounds: the window check comes first.
    for (const char* name : {"capture_screenshot", "snip_capture", "capture_page_area"}) {
        for (const char* label : {"float-1", "snip-overlay", "tray-note"}) {
            EXPECT_EQ(dispatch(host, name, Json::object(), QString::fromLatin1(label)).second,
                      std::string("Command ") + name + " not allowed in window " + label);
        }
    }
    EXPECT_EQ(dispatch(host, "capture_page_area", Json{{"bounds", Json::object()}},
                       QStringLiteral("main")),
              std::make_pair(false, std::string("invalid args `bounds` for command "
                                                "`capture_page_area`: missing field `x`")));
    // No main window: null, and nothing is grabbed.
    EXPECT_EQ(dispatch(host, "capture_page_area",
                       Json{{"bounds", Json{{"x", 0}, {"y", 0}, {"width", 5}, {"height", 5}}}},
                       QStringLiteral("main")),
              std::make_pair(true, std::string("null")));
    host.runExitHooks();
}

} // namespace
