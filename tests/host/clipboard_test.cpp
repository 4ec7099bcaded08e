// The clipboard behind the file service: image checks and limits, the HTML fragment rules, the
// bitmap block, and writes and snapshots through the real QClipboard (offscreen platform, so
// in-process; the round trips with other programs run end to end under X).

#include "core/base64.h"
#include "files/clipboard.h"
#include "files/clipboard_image.h"
#include "files/sync_request.h"

#include <QBuffer>
#include <QClipboard>
#include <QApplication>
#include <QGuiApplication>
#include <QImageWriter>
#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace vantrel;
using namespace vantrel::files;
using namespace vantrel::files::clipboard;

namespace {

} // namespace

// One application object for the process (widgets included, for the tray's menu).
QGuiApplication& guiApp()
{
    // QApplication keeps references to argc and argv, so they must live as long as it does; hence
    // the statics.
    static int argc = 1;
    static char name[] = "host_tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = [] {
        // Qt reads the platform name while the application is constructed, so it has to be set
        // first. The object is made on the first call and never deleted, and the thread making
        // that call becomes the GUI thread.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

namespace {

// QBuffer writes straight into bytes, so the array holds the finished file once write returns.
QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, format).write(image);
    return bytes;
}

// The header is passed in full, up to and including "base64,", so that tests can vary its case and
// spacing.
std::string dataUrl(const char* header, const QByteArray& bytes)
{
    return std::string(header) + core::base64Encode(bytes.toStdString());
}

QImage filled(int w, int h, QColor color)
{
    // This format stores red, green, blue and alpha as bytes in that order, with alpha not
    // multiplied in.
    QImage image(w, h, QImage::Format_RGBA8888);
    image.fill(color);
    return image;
}

// Reads four bytes, lowest first, as bitmap headers store them: 7C 00 00 00 gives 124. The casts
// to uchar keep bytes above 0x7F from being sign-extended into the higher ones.
std::uint32_t u32(const QByteArray& b, int at)
{
    return std::uint32_t(uchar(b[at])) | std::uint32_t(uchar(b[at + 1])) << 8 |
           std::uint32_t(uchar(b[at + 2])) << 16 | std::uint32_t(uchar(b[at + 3])) << 24;
}

} // namespace

// --- image data URLs ------------------------------------------------------------------------

struct BadUrl
{
    std::string url;
    std::string message;
};

class PrepareImageRefuses : public testing::TestWithParam<BadUrl>
{};

TEST_P(PrepareImageRefuses, WithItsMessage)
{
    guiApp();
    auto prepared = prepareImage(GetParam().url);
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error(), GetParam().message);
}

// The rows follow the checks from outside in: no comma, not an image, not base64, SVG, and at last
// good base64 that holds no image. The upper-case row shows that scheme, type and encoding are
// matched without regard to case.
INSTANTIATE_TEST_SUITE_P(
    Clipboard, PrepareImageRefuses,
    testing::Values(
        BadUrl{"data:image/png;base64", "invalid image data URL"},
        BadUrl{"data:text/plain;base64,aGVsbG8=", "clipboard write expects an image data URL"},
        BadUrl{"data:image/pn,x", "clipboard write expects a base64 image data URL"},
        BadUrl{"data:image/png,iVBORw0KGgo=", "clipboard write expects a base64 image data URL"},
        BadUrl{"DATA:IMAGE/SVG+XML;BASE64,PHN2Zy8+", "cannot rasterize SVG for the clipboard"},
        BadUrl{"data:image/png;base64,aGVsbG8=", "Unsupported image format"}));

TEST(ClipboardImage, PngKeptAtItsSizeIsPassedOnByteForByte)
{
    guiApp();
    const QByteArray png = encoded(filled(100, 100, Qt::red), "png");
    // The space after the comma and the newline at the end must be tolerated, as base64Decode
    // itself refuses a space.
    auto prepared = prepareImage(dataUrl("data:image/png;base64, ", png) + "\n");
    ASSERT_TRUE(prepared) << prepared.error();
    // An image within the size limit is not encoded again, so the caller's own file reaches the
    // clipboard.
    EXPECT_EQ(prepared->png, png);
    EXPECT_EQ(prepared->image.size(), QSize(100, 100));
}

TEST(ClipboardImage, OtherFormatsAreEncodedAsPng)
{
    guiApp();
    const QByteArray jpeg = encoded(filled(8, 4, Qt::blue), "jpeg");
    auto prepared = prepareImage(dataUrl("data:image/jpeg;base64,", jpeg));
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_TRUE(prepared->png.startsWith("\x89PNG"));
    EXPECT_EQ(prepared->image.size(), QSize(8, 4));
}

// The limit is on pixels, 8000 * 4000 = 32,000,000, not on a side. Larger sizes shrink both sides
// by the square root of limit over area, rounded down: 8000 x 5000 is 40,000,000, the factor is
// about 0.8944, and the result is 7155 x 4472. In the last case the height would round down to 0
// and is held at 1.
TEST(ClipboardImage, SizeLimit)
{
    EXPECT_EQ(limitedSize(QSize(8000, 5000)), QSize(7155, 4472));
    EXPECT_EQ(limitedSize(QSize(8000, 4000)), QSize(8000, 4000)); // exactly the limit
    EXPECT_EQ(limitedSize(QSize(100000, 1000)), QSize(56568, 565));
    EXPECT_EQ(limitedSize(QSize(40'000'000, 1)), QSize(35'777'087, 1)); // never below 1
}

// The big case reads the size from the header and decodes straight into the smaller image.
TEST(ClipboardImage, OversizedPngIsDecodedAtTheReducedSize)
{
    guiApp();
    QImage big(8000, 5000, QImage::Format_RGBA8888);
    big.fill(QColor(10, 200, 30, 255));
    // Filling the rows with 0xff sets alpha as well, so the white is opaque.
    for (int y = 0; y < 2500; ++y)
        std::memset(big.scanLine(y), 0xff, std::size_t(big.bytesPerLine())); // top half white
    const QByteArray png = encoded(big, "png");
    // Releases the 160 MB of pixels (8000 * 5000 * 4) before the decoder needs its own memory.
    big = QImage();
    auto prepared = prepareImage(dataUrl("data:image/png;base64,", png));
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_EQ(prepared->image.size(), QSize(7155, 4472));
    // Re-encoded at the kept size, not the caller's bytes.
    EXPECT_NE(prepared->png, png);
    // Two points far from the colour border, which now lies near row 2236, so averaging cannot
    // touch them. Together they also show that the image was not flipped.
    EXPECT_EQ(prepared->image.pixelColor(10, 10), QColor(255, 255, 255, 255));
    EXPECT_EQ(prepared->image.pixelColor(10, 4400), QColor(10, 200, 30, 255));
}

TEST(ClipboardImage, DownscaleKeepsFlatColourAndAveragesEdges)
{
    QImage image(4, 1, QImage::Format_RGBA8888);
    for (int x = 0; x < 4; ++x)
        image.setPixelColor(x, 0, x < 2 ? QColor(0, 0, 0) : QColor(200, 200, 200));
    // Each new pixel stands for two old ones. The bounds sit at the midpoint of 0 and 200, so a
    // filter may blend a little across the edge but not swap or even out the sides.
    const QImage half = downscale(image, QSize(2, 1));
    EXPECT_LT(half.pixelColor(0, 0).red(), 100);
    EXPECT_GT(half.pixelColor(1, 0).red(), 100);
    // Low alpha is the hard case: colour 3 multiplied by 4/255 rounds to 0, so averaging has to
    // keep enough precision to give back the exact colour.
    EXPECT_EQ(downscale(filled(9, 7, QColor(1, 2, 3, 4)), QSize(3, 2)).pixelColor(2, 1),
              QColor(1, 2, 3, 4));
}

// --- the bitmap block -----------------------------------------------------------------------

TEST(ClipboardImage, DibV5HeaderAndBottomUpBgraRows)
{
    // Four values that differ in each pixel make a swapped channel or row visible in the bytes
    // below.
    QImage image(2, 2, QImage::Format_RGBA8888);
    image.setPixelColor(0, 0, QColor(1, 2, 3, 4));     // top left
    image.setPixelColor(0, 1, QColor(10, 20, 30, 40)); // bottom left
    image.setPixelColor(1, 0, Qt::black);
    image.setPixelColor(1, 1, Qt::black);
    const QByteArray dib = dibV5(image);
    // A header of 124 bytes, then 2 * 2 pixels of 4 bytes.
    ASSERT_EQ(dib.size(), 124 + 16);
    // Pairs of byte offset and expected value. The masks at 40 to 52 are for red, green, blue and
    // alpha; read with the lowest byte first, they put blue first in memory and alpha last.
    const std::pair<int, std::uint32_t> fields[] = {
        {0, 124},          {4, 2},           {8, 2},          {16, 3},         {20, 16},
        {40, 0x00FF0000},  {44, 0x0000FF00}, {48, 0x000000FF}, {52, 0xFF000000},
        {56, 0x73524742},  {108, 4},         {112, 0},        {120, 0}};
    for (auto [offset, value] : fields)
        EXPECT_EQ(u32(dib, offset), value) << "offset " << offset;
    EXPECT_EQ(uchar(dib[12]), 1);  // planes
    EXPECT_EQ(uchar(dib[14]), 32); // bits
    // The first stored row is the bottom one: blue, green, red, alpha.
    EXPECT_EQ(dib.mid(124, 4), QByteArray("\x1e\x14\x0a\x28", 4));
    // One row is 2 * 4 = 8 bytes, so the upper row starts at 124 + 8 = 132.
    EXPECT_EQ(dib.mid(132, 4), QByteArray("\x03\x02\x01\x04", 4));

    const QByteArray bmp = bmpFile(image);
    EXPECT_TRUE(bmp.startsWith("BM"));
    // A file header of 14 bytes comes before the block, so the pixels start at 14 + 124 = 138.
    // After those 14 bytes the file is the block unchanged.
    EXPECT_EQ(u32(bmp, 10), 138u);
    EXPECT_EQ(bmp.mid(14), dib);
}

TEST(ClipboardImage, AlphaRepairOfBiRgbBitmaps)
{
    QByteArray dib = dibV5(filled(1, 1, Qt::white));
    // Clears the compression field and the three colour masks but leaves the alpha mask at 52,
    // which is what tells the repair that the alpha bytes count.
    for (int at : {16, 40, 44, 48})
        std::memset(dib.data() + at, 0, 4);
    repairDibAlpha(dib);
    EXPECT_EQ(u32(dib, 16), 3u);
    EXPECT_EQ(u32(dib, 40), 0x00FF0000u);
    EXPECT_EQ(u32(dib, 48), 0x000000FFu);

    // With the alpha mask cleared as well, nothing says that alpha is meant, and the block must
    // stay as it is.
    QByteArray noAlphaMask = dibV5(filled(1, 1, Qt::white));
    std::memset(noAlphaMask.data() + 16, 0, 4);
    std::memset(noAlphaMask.data() + 52, 0, 4);
    repairDibAlpha(noAlphaMask);
    EXPECT_EQ(u32(noAlphaMask, 16), 0u);
}

// --- HTML -----------------------------------------------------------------------------------

TEST(ClipboardHtml, CutAtACharacterBoundary)
{
    std::string html(1'999'999, 'a');
    html += "\xe2\x82\xac"; // bytes 1,999,999 to 2,000,001
    html += std::string(8, 'b');
    ASSERT_EQ(html.size(), 2'000'010u);
    // The limit falls inside the three-byte character, so the whole character is dropped and the
    // result is shorter than the limit allows. Keeping part of it would leave invalid UTF-8.
    EXPECT_EQ(cutUtf8(html, kMaxHtmlBytes).size(), 1'999'999u);
    EXPECT_EQ(cutUtf8("short", kMaxHtmlBytes), "short");
}

struct HtmlCase
{
    const char* name;
    std::string data;
    std::string fragment;
};

class HtmlFragmentOf : public testing::TestWithParam<HtmlCase>
{};

TEST_P(HtmlFragmentOf, Clipboard)
{
    EXPECT_EQ(htmlFragment(QByteArray::fromStdString(GetParam().data)), GetParam().fragment);
}

// A complete pair of markers decides first; text with neither the pair nor a Version header is
// returned whole. Header offsets count from the start of the data, header included, and the end is
// exclusive: the letters start at byte 66, so 68 to 71 is "cde". A leading plus sign is accepted.
// Offsets that are missing, reversed, unparsable or past the end give an empty fragment.
INSTANTIATE_TEST_SUITE_P(
    Clipboard, HtmlFragmentOf,
    testing::Values(
        HtmlCase{"markers", "<html><body>\n<!--StartFragment--><b>x</b><!--EndFragment-->\n",
                 "<b>x</b>"},
        HtmlCase{"plain", "<meta charset='utf-8'><i>y</i>", "<meta charset='utf-8'><i>y</i>"},
        HtmlCase{"start marker only", "<!--StartFragment-->z", "<!--StartFragment-->z"},
        HtmlCase{"header offsets",
                 "Version:0.9\r\nStartFragment:0000000068\r\nEndFragment:+0000000071\r\n\r\n"
                 "abcdefghijk",
                 "cde"},
        HtmlCase{"end beyond the data",
                 "Version:0.9\r\nStartFragment:10\r\nEndFragment:999\r\n", ""},
        HtmlCase{"end before start", "Version:0.9\r\nStartFragment:20\r\nEndFragment:10\r\n", ""},
        HtmlCase{"no offsets", "Version:0.9\r\n<b>q</b>", ""},
        HtmlCase{"unparsable offset stops", "Version:0.9\r\nStartFragment:x\r\nEndFragment:30\r\n",
                 ""}),
    [](const auto& info) {
        // GoogleTest allows no spaces in the names of parameterised tests, and the names must stay
        // distinct after the replacement.
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST(ClipboardHtml, DocumentCarriesTheMarkers)
{
    EXPECT_EQ(htmlDocument("<p>hi</p>"),
              QByteArray("<html>\r\n<body>\r\n<!--StartFragment--><p>hi</p><!--EndFragment-->"
                         "\r\n</body>\r\n</html>"));
    // The two functions must undo each other, or the program could not read back its own HTML.
    EXPECT_EQ(htmlFragment(htmlDocument("<p>hi</p>")), "<p>hi</p>");
}

// --- through QClipboard ---------------------------------------------------------------------

class ClipboardOps : public testing::Test
{
protected:
    // Each test gets new operations and a new Clipboard, but the QClipboard behind them belongs to
    // the process and keeps its content from test to test. A test therefore writes what it relies
    // on. The Clipboard member is built before this runs, so its constructor may come before the
    // application exists.
    void SetUp() override
    {
        guiApp();
        ASSERT_TRUE(registerClipboardOps(m_ops, m_clipboard));
    }

    // Sends the request through its JSON text and the service's own parser, so field names and
    // null handling are tested along with the operation. A missing op is filled in as empty,
    // because the parser demands one.
    Json run(Json request)
    {
        request["op"] = request.value("op", "");
        auto parsed = parseSyncRequest(request.dump());
        EXPECT_TRUE(parsed) << request.dump();
        return m_ops.run(*parsed);
    }

    SyncOps m_ops;
    std::shared_ptr<Clipboard> m_clipboard = std::make_shared<Clipboard>();
};

TEST_F(ClipboardOps, TextAndImageThenTextAloneLeavesNoImage)
{
    const std::string png = dataUrl("data:image/png;base64,", encoded(filled(1, 1, Qt::red), "png"));
    const Json first = run({{"op", "clipboard_write"}, {"text", "one"}, {"png", png}});
    ASSERT_TRUE(first.contains("value")) << first.dump();
    // The clipboard owns this object, and the next write may delete it, so it is used only before
    // that.
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    EXPECT_TRUE(mime->hasFormat(QStringLiteral("image/png")));
    // A single png field is offered in two formats, for programs that read only bitmaps.
    EXPECT_TRUE(mime->hasFormat(QStringLiteral("image/bmp")));
    EXPECT_EQ(run({{"op", "clipboard_read"}})["hasImage"], true);

    const Json second = run({{"op", "clipboard_write"}, {"text", "two"}});
    EXPECT_GT(second["value"].get<double>(), first["value"].get<double>());
    const Json snapshot = run({{"op", "clipboard_read"}});
    // The whole answer is compared as text, so each key counts: missing HTML is an empty string,
    // while missing private data is null. The sequence equals the one the write returned, which
    // means that reading does not raise it.
    EXPECT_EQ(snapshot.dump(),
              Json({{"text", "two"}, {"html", ""}, {"vantrel", nullptr}, {"hasImage", false},
                    {"files", Json::array()}, {"seq", second["value"]}})
                  .dump());
}

TEST_F(ClipboardOps, RefusedImageLeavesTheClipboardAlone)
{
    run({{"op", "clipboard_write"}, {"text", "kept"}});
    // The image is checked before anything is written, so the text of the refused request must not
    // arrive either.
    const Json refused = run({{"op", "clipboard_write"},
                              {"text", "lost"},
                              {"png", "data:image/svg+xml;base64,PHN2Zy8+"}});
    EXPECT_EQ(refused.dump(), R"({"error":"cannot rasterize SVG for the clipboard"})");
    EXPECT_EQ(run({{"op", "clipboard_read_text"}})["text"], "kept");
}

TEST_F(ClipboardOps, NothingToWrite)
{
    // Empty strings count the same as absent fields; writing them must not clear the clipboard as
    // if it had succeeded.
    for (const Json& request : {Json{{"op", "clipboard_write"}},
                                Json{{"op", "clipboard_write"}, {"text", ""}, {"html", ""}},
                                Json{{"op", "clipboard_write_text"}}}) {
        EXPECT_EQ(run(request).dump(), R"({"error":"nothing to write to the clipboard"})");
    }
}

TEST_F(ClipboardOps, EveryFormatRoundTrips)
{
    const std::string payload = R"({"kind":"vantrel/canvas-items","items":[1]})";
    run({{"op", "clipboard_write"},
         {"text", "t"},
         {"html", "<b>\xc3\xa9</b>"},
         {"vantrel", payload}});
    const QByteArray raw = QGuiApplication::clipboard()->mimeData()->data(
        QString::fromLatin1(kPrivateMime));
    // The private format is stored with one zero byte after the payload, and reading removes it
    // again, as the snapshot below shows.
    EXPECT_EQ(raw, QByteArray::fromStdString(payload) + QByteArray(1, '\0'));
    const Json snapshot = run({{"op", "clipboard_read"}});
    EXPECT_EQ(snapshot["text"], "t");
    EXPECT_EQ(snapshot["html"], "<b>\xc3\xa9</b>");
    EXPECT_EQ(snapshot["vantrel"], payload);
    EXPECT_EQ(run({{"op", "clipboard_read_html"}})["text"], "<b>\xc3\xa9</b>");
    // Without an image the signature is "0", so it cannot be mistaken for that of a real picture.
    EXPECT_EQ(run({{"op", "clipboard_image_sig"}})["text"], "0");
}

TEST_F(ClipboardOps, ForeignContentIsReadAsOtherProgramsOfferIt)
{
    auto* mime = new QMimeData;
    // The list stops at the first address that is not a local file: /tmp/after is local too but is
    // not reported. The name with a space must come back unescaped.
    mime->setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a b.txt")),
                   QUrl::fromLocalFile(QStringLiteral("/tmp/c.png")),
                   QUrl(QStringLiteral("https://example.invalid/x")),
                   QUrl::fromLocalFile(QStringLiteral("/tmp/after"))});
    // Two zero bytes here, where the program itself writes one; both have to go.
    mime->setData(QString::fromLatin1(kPrivateMime), QByteArray("{}\0\0", 4));
    mime->setData(QStringLiteral("image/jpeg"), encoded(filled(3, 2, Qt::green), "jpeg"));
    // QClipboard takes ownership of the object, which must not be deleted or used by the test
    // afterwards.
    QGuiApplication::clipboard()->setMimeData(mime);

    const Json snapshot = run({{"op", "clipboard_read"}});
    EXPECT_EQ(snapshot["files"], Json::array({"/tmp/a b.txt", "/tmp/c.png"}));
    EXPECT_EQ(snapshot["vantrel"], "{}");
    EXPECT_EQ(snapshot["hasImage"], true);
    // With an image present, the signature is the sequence number as an integer. It travels as a
    // double, and without the cast to_string would add decimals.
    EXPECT_EQ(run({{"op", "clipboard_image_sig"}})["text"],
              std::to_string(std::uint64_t(snapshot["seq"].get<double>())));
    const Json image = run({{"op", "clipboard_read_image"}});
    ASSERT_TRUE(image.contains("text")) << image.dump();
    // The clipboard offered only JPEG; the answer is always converted to PNG.
    EXPECT_TRUE(image["text"].get<std::string>().starts_with("data:image/png;base64,"));
}

TEST_F(ClipboardOps, ImageReadsAndItsCache)
{
    EXPECT_EQ(run({{"op", "clipboard_write_text"}, {"data", "no picture"}}).dump(), R"({"ok":true})");
    EXPECT_EQ(run({{"op", "clipboard_read_image"}}).dump(), R"({"error":"no image on the clipboard"})");

    // Writes a picture and reads it back in one step, so each call makes the clipboard change that
    // a cached answer has to notice.
    const auto put = [&](QColor color) {
        const QByteArray png = encoded(filled(5, 5, color), "png");
        EXPECT_EQ(run({{"op", "clipboard_write_image"},
                       {"data", dataUrl("data:image/png;base64,", png)}})
                      .dump(),
                  R"({"ok":true})");
        return run({{"op", "clipboard_read_image"}})["text"].get<std::string>();
    };
    const std::string red = put(Qt::red);
    const std::string blue = put(Qt::blue);
    EXPECT_NE(red, blue); // same size, different pixels
    // Writing the same picture again must give the same text, whether it comes from the cache or
    // is encoded anew.
    EXPECT_EQ(put(Qt::blue), blue);

    // A bitmap alone (as programs that offer only BMP put it) reads back too.
    auto* mime = new QMimeData;
    // An alpha of 128 shows that transparency survives the way through a bitmap, where it is
    // easily lost.
    mime->setData(QStringLiteral("image/bmp"), bmpFile(filled(2, 3, QColor(9, 8, 7, 128))));
    QGuiApplication::clipboard()->setMimeData(mime);
    const std::string fromBmp = run({{"op", "clipboard_read_image"}})["text"].get<std::string>();
    auto bytes = core::base64Decode(fromBmp.substr(std::strlen("data:image/png;base64,")));
    ASSERT_TRUE(bytes);
    const QImage decoded = QImage::fromData(QByteArray::fromStdString(*bytes), "png");
    EXPECT_EQ(decoded.size(), QSize(2, 3));
    EXPECT_EQ(decoded.pixelColor(1, 2).alpha(), 128);
}

TEST_F(ClipboardOps, ChangesByOthersRaiseTheCounter)
{
    // The value must rise without a write by the service, so that the page can notice changes made
    // by other programs.
    const double before = run({{"op", "clipboard_seq"}})["value"].get<double>();
    auto* mime = new QMimeData;
    mime->setText(QStringLiteral("from elsewhere"));
    QGuiApplication::clipboard()->setMimeData(mime);
    EXPECT_GT(run({{"op", "clipboard_seq"}})["value"].get<double>(), before);
}

// The service's threads hand the work to the GUI thread and wait for it.
TEST_F(ClipboardOps, ServiceThreadsWaitForTheGuiThread)
{
    auto answer = std::async(std::launch::async, [this] {
        return run({{"op", "clipboard_write"}, {"text", "from a service thread"}});
    });
    // This is the GUI thread, so it must keep processing events; waiting on the future alone would
    // hold up the very work the other thread waits for. Each round takes at most about 10 ms
    // before the future is asked again.
    while (answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(answer.get().contains("value"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("from a service thread"));
}

TEST(ClipboardWithoutGui, BoundedWaitWhenTheGuiThreadNeverAnswers)
{
    guiApp();
    // A short limit keeps the test quick, as it is waited out in full.
    Clipboard clipboard(std::chrono::milliseconds(50));
    // Nobody processes events on the GUI thread while this thread waits.
    auto outcome = std::async(std::launch::async, [&] { return clipboard.write({"x", {}, {}, {}}); });
    // Blocks the GUI thread on purpose, so the queued write cannot run and the waiting thread has
    // to give up by itself.
    auto result = outcome.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "clipboard timed out");
    // Done while clipboard is still in scope, so the leftover work does not wait for a later test
    // to process it.
    QCoreApplication::processEvents(); // the late work runs without anyone waiting
}
