#include "windows/capture.h"

#include "app/host.h"
#include "app/main_window.h"
#include "core/base64.h"
#include "core/log.h"
#include "windows/capture_png.h"
#include "windows/embed_view.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QTransform>
#include <QWebEngineView>
#include <QWindow>
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <sys/mman.h>
#include <thread>
#include <vector>

namespace vantrel::capture {

Result<std::string> encode_png(const QImage& image)
{
    if (image.isNull())
        return fail("empty image");
    const QImage rgba = image.format() == QImage::Format_RGBA8888
                            ? image
                            : image.convertToFormat(QImage::Format_RGBA8888);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(rgba))
        return fail(writer.errorString().toStdString());
    return bytes.toStdString();
}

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
    return encode_png(image);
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
    if (!screen && !QGuiApplication::screens().isEmpty())
        screen = QGuiApplication::screens().first();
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

Result<PageAreaBounds> readPageAreaBounds(const Json& value)
{
    if (!value.is_object())
        return fail(jsonTypeMismatch(value, "struct PageAreaBounds"));
    PageAreaBounds bounds;
    const std::array<std::pair<const char*, double*>, 4> fields = {{{"x", &bounds.x},
                                                                    {"y", &bounds.y},
                                                                    {"width", &bounds.width},
                                                                    {"height", &bounds.height}}};
    for (const auto& [key, target] : fields) {
        const auto it = value.find(key);
        if (it == value.end())
            return fail(std::string("missing field `") + key + "`");
        if (!it->is_number())
            return fail(jsonTypeMismatch(*it, "f64"));
        *target = it->get<double>();
    }
    return bounds;
}

namespace {

constexpr double kU32Max = 4294967295.0;

// A 64-bit float to unsigned 32-bit as a saturating cast does: NaN and below 0 give 0.
std::uint32_t saturateU32(double value)
{
    if (!(value > 0))
        return 0;
    return value >= kU32Max ? std::uint32_t(kU32Max) : std::uint32_t(value);
}

} // namespace

std::optional<CropRect> page_area_rect(const PageAreaBounds& bounds, double scale, std::int64_t dx,
                                       std::int64_t dy, std::uint32_t width, std::uint32_t height)
{
    if (width == 0 || height == 0)
        return std::nullopt;
    const double x = std::round(bounds.x * scale) + double(dx);
    const double y = std::round(bounds.y * scale) + double(dy);
    if (x < 0 || y < 0)
        return std::nullopt;
    const std::uint32_t left = saturateU32(x);
    const std::uint32_t top = saturateU32(y);
    if (left >= width || top >= height)
        return std::nullopt;
    const std::uint32_t w =
        std::max<std::uint32_t>(1, saturateU32(std::round(bounds.width * scale)));
    const std::uint32_t h =
        std::max<std::uint32_t>(1, saturateU32(std::round(bounds.height * scale)));
    CropRect rect;
    rect.x = left;
    rect.y = top;
    rect.width = std::uint64_t(left) + w <= width ? w : width - left;
    rect.height = std::uint64_t(top) + h <= height ? h : height - top;
    return rect;
}

namespace {

// What the GUI thread takes of the page: the grabbed view and the embedded views over it.
struct PageShot
{
    struct Embed
    {
        QImage image;
        QRectF target; // in the shot's pixels
        QRegion clip;  // in the shot's pixels
    };
    QImage view;
    std::vector<Embed> embeds;
    QRect crop; // in the shot's pixels
};

// The embedded views over the page (tool windows of the main window, kept over their items)
// as they show through their masks: the page alone would have a hole where each one lies.
std::vector<PageShot::Embed> grabEmbeds(QWidget* main, QWidget* view, const QPoint& origin,
                                        const QSize& shotSize, double scale)
{
    std::vector<PageShot::Embed> out;
    const QPoint viewOrigin = view->mapToGlobal(QPoint(0, 0));
    for (windows::EmbedWindow* embed :
         main->findChildren<windows::EmbedWindow*>(Qt::FindDirectChildrenOnly)) {
        if (!embed->isVisible() || embed->isMinimized())
            continue;
        // The embed's place in the shot, in logical pixels.
        const QPoint at = embed->mapToGlobal(QPoint(0, 0)) - viewOrigin - origin;
        const QRectF target(at.x() * scale, at.y() * scale, embed->width() * scale,
                            embed->height() * scale);
        if (!target.intersects(QRectF(QPointF(0, 0), QSizeF(shotSize))))
            continue;
        const QPixmap shot = embed->grab();
        if (shot.isNull())
            continue;
        QRegion visible = embed->mask();
        if (visible.isEmpty())
            visible = QRegion(embed->rect());
        out.push_back(
            {shot.toImage(), target,
             QTransform(scale, 0, 0, scale, at.x() * scale, at.y() * scale).map(visible)});
    }
    return out;
}

// The memory the view is drawn into, kept between captures: a fresh picture each time (as
// QWidget::grab makes) costs the GUI thread a new mapping and a page fault per 4 KB of it, tens
// of milliseconds for a large area. A block the size of the screen is first touched on the
// blocking pool once the event loop runs, and is left out of child processes: a fork would
// otherwise mark every page copy-on-write and the next capture would fault on each again.
class DrawingMemory
{
public:
    struct Pages
    {
        uchar* data = nullptr;
        std::size_t size = 0;
        Pages(const Pages&) = delete;
        Pages& operator=(const Pages&) = delete;
        explicit Pages(std::size_t bytes)
        {
            void* at =
                ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (at == MAP_FAILED)
                return;
            ::madvise(at, bytes, MADV_DONTFORK);
            std::memset(at, 0, bytes);
            data = static_cast<uchar*>(at);
            size = bytes;
        }
        ~Pages()
        {
            if (data)
                ::munmap(data, size);
        }
    };
    using Block = std::shared_ptr<Pages>;

    // Any thread. A block of `bytes` with every page touched; empty when it cannot be mapped.
    static Block touched(std::size_t bytes) { return std::make_shared<Pages>(bytes); }

    // GUI thread. Keeps a block prepared elsewhere unless a larger one is kept already.
    void adopt(Block block)
    {
        if (!block->data)
            return;
        if (!m_block || (m_block.use_count() == 1 && block->size > m_block->size))
            m_block = std::move(block);
    }

    // GUI thread. A transparent picture of `size` in the kept block. A block still held by an
    // encoding, or too small, is left and a new one made here.
    QImage picture(const QSize& size, double scale)
    {
        const std::size_t bytes = std::size_t(size.width()) * std::size_t(size.height()) * 4;
        if (size.isEmpty() || size.width() > INT32_MAX / 4)
            return QImage();
        if (!m_block || m_block.use_count() > 1 || m_block->size < bytes) {
            m_block = touched(bytes);
            if (!m_block->data)
                return QImage();
        }
        // The encoding's reads end before it drops its hold on the block.
        std::atomic_thread_fence(std::memory_order_acquire);
        QImage image(
            m_block->data, size.width(), size.height(), qsizetype(size.width()) * 4,
            QImage::Format_ARGB32_Premultiplied,
            [](void* hold) { delete static_cast<Block*>(hold); }, new Block(m_block));
        image.setDevicePixelRatio(scale);
        image.fill(Qt::transparent);
        return image;
    }

private:
    Block m_block;
};

// GUI thread. The page area of the main view as drawn, or nothing (logged).
std::optional<PageShot> grabPageArea(app::Host& host, DrawingMemory& memory,
                                     const PageAreaBounds& bounds)
{
    app::MainWindow* main = host.mainWindow;
    QWidget* view = main ? static_cast<QWidget*>(main->view()) : nullptr;
    if (!view)
        return std::nullopt;
    const double scale = view->devicePixelRatioF() > 0 ? view->devicePixelRatioF() : 1.0;
    const auto fullWidth = std::uint32_t(std::lround(view->width() * scale));
    const auto fullHeight = std::uint32_t(std::lround(view->height() * scale));
    const auto rect = page_area_rect(bounds, scale, 0, 0, fullWidth, fullHeight);
    if (!rect) {
        logLine("[capture] page-area crop origin outside window image");
        return std::nullopt;
    }
    // Only the logical pixels that hold the rectangle are grabbed.
    const int left = int(std::floor(rect->x / scale));
    const int top = int(std::floor(rect->y / scale));
    const int right = int(std::ceil((double(rect->x) + rect->width) / scale));
    const int bottom = int(std::ceil((double(rect->y) + rect->height) / scale));
    const QRect logical = QRect(left, top, right - left, bottom - top) & view->rect();
    if (logical.isEmpty()) {
        logLine("[capture] page-area crop origin outside window image");
        return std::nullopt;
    }
    QImage drawn = memory.picture(logical.size() * scale, scale);
    if (drawn.isNull()) {
        logLine("[capture] window capture_image failed: the view could not be grabbed");
        return std::nullopt;
    }
    view->render(&drawn, QPoint(), QRegion(logical),
                 QWidget::DrawWindowBackground | QWidget::DrawChildren);
    PageShot shot;
    shot.view = drawn; // holds the block until the encoding ends
    shot.embeds = grabEmbeds(main, view, logical.topLeft(), shot.view.size(), scale);
    shot.crop =
        QRect(int(rect->x) - int(std::lround(left * scale)),
              int(rect->y) - int(std::lround(top * scale)), int(rect->width), int(rect->height));
    return shot;
}

// Any thread. The shot composed, cropped and encoded as Base64 PNG; empty when the crop
// misses the shot or encoding fails (both logged).
std::string encodePageShot(const PageShot& shot)
{
    QImage image = shot.view;
    if (!shot.embeds.empty()) {
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(1.0);
        QPainter painter(&image);
        for (const PageShot::Embed& embed : shot.embeds) {
            painter.setClipRegion(embed.clip);
            painter.drawImage(embed.target, embed.image, QRectF(embed.image.rect()));
        }
    }
    const QRect crop = shot.crop & image.rect();
    if (crop.isEmpty()) {
        logLine("[capture] page-area crop origin outside window image");
        return {};
    }
    auto png = encodePngStrips(image, crop, std::max(1u, std::thread::hardware_concurrency()));
    if (!png) {
        logLine("[capture] encode_png failed: " + png.error());
        return {};
    }
    return core::base64Encode(*png);
}

void resolveOnPool(app::Host& host, std::shared_ptr<app::Reply> reply, std::function<Json()> work)
{
    host.runtime.spawnBlocking([reply, work = std::move(work)] { reply->resolve(work()); });
}

void captureScreenshot(app::Host& host, const app::Call& call)
{
    auto shot = capture_primary_monitor();
    if (!shot) {
        call.reply->resolve(Json(nullptr));
        return;
    }
    resolveOnPool(host, call.reply, [shot = std::make_shared<MonitorImage>(std::move(*shot))] {
        auto url = png_data_url(shot->rgba, shot->width, shot->height);
        return url ? Json(*url) : Json(nullptr);
    });
}

void capturePageArea(app::Host& host, DrawingMemory& memory, const app::Call& call)
{
    const app::Args args(call.args, call.name);
    auto object = args.required<Json>("bounds");
    if (!object) {
        call.reply->reject(object.error());
        return;
    }
    auto bounds = readPageAreaBounds(*object);
    if (!bounds) {
        call.reply->reject("invalid args `bounds` for command `" + call.name +
                           "`: " + bounds.error());
        return;
    }
    auto shot = grabPageArea(host, memory, *bounds);
    if (!shot) {
        call.reply->resolve(Json(nullptr));
        return;
    }
    // Composing, cropping and encoding leave the GUI thread free.
    resolveOnPool(host, call.reply, [shot = std::move(*shot)] {
        std::string text = encodePageShot(shot);
        return text.empty() ? Json(nullptr) : Json(std::move(text));
    });
}

// The snip: the main window hidden for the moment of the grab, then shown again whatever
// happened. The wait runs on a timer: until the window is no longer exposed (the X server has
// unmapped it) and at least 50 ms have passed, so what lay beneath has repainted.
class Snip final : public QObject
{
public:
    static constexpr int kLeastHiddenMs = 50;
    static constexpr int kMostHiddenMs = 1000;
    static constexpr int kPollMs = 5;

    explicit Snip(app::Host& host) : m_host(host) {}

    void start(std::shared_ptr<app::Reply> reply)
    {
        if (m_reply) {
            reply->resolve(Json(nullptr)); // one snip at a time
            return;
        }
        m_reply = std::move(reply);
        m_window = m_host.mainWindow.data();
        m_winX = m_winY = 0;
        if (m_window) {
            QWidget* view = m_window->view();
            const QPoint at =
                (view ? static_cast<QWidget*>(view) : m_window.data())->mapToGlobal(QPoint(0, 0));
            m_winX = at.x();
            m_winY = at.y();
            m_window->hide();
        }
        m_clock.start();
        poll();
    }

    bool running() const { return bool(m_reply); }

private:
    bool stillShown() const
    {
        QWindow* handle = m_window ? m_window->windowHandle() : nullptr;
        return handle && handle->isExposed();
    }

    void poll()
    {
        const qint64 elapsed = m_clock.elapsed();
        if (elapsed < kLeastHiddenMs || (stillShown() && elapsed < kMostHiddenMs)) {
            QTimer::singleShot(int(std::max<qint64>(kPollMs, kLeastHiddenMs - elapsed)), this,
                               [this] { poll(); });
            return;
        }
        auto shot = capture_primary_monitor();
        if (m_window)
            m_window->show();
        auto reply = std::exchange(m_reply, nullptr);
        if (!shot) {
            reply->resolve(Json(nullptr));
            return;
        }
        resolveOnPool(
            m_host, reply,
            [shot = std::make_shared<MonitorImage>(std::move(*shot)), x = m_winX, y = m_winY] {
                auto url = png_data_url(shot->rgba, shot->width, shot->height);
                if (!url)
                    return Json(nullptr);
                return Json{{"dataUrl", *url},
                            {"scaleFactor", shot->scaleFactor},
                            {"screenWidth", shot->width},
                            {"screenHeight", shot->height},
                            {"winX", x},
                            {"winY", y}};
            });
    }

    app::Host& m_host;
    std::shared_ptr<app::Reply> m_reply;
    QPointer<app::MainWindow> m_window;
    QElapsedTimer m_clock;
    int m_winX = 0;
    int m_winY = 0;
};

} // namespace

Result<void> registerCaptureCommands(app::Host& host)
{
    auto snip = std::make_shared<Snip>(host);
    auto memory = std::make_shared<DrawingMemory>();
    // Once the event loop runs (the screens are known then), a block the screen's size.
    app::postTo(&host, [&host, memory = std::weak_ptr<DrawingMemory>(memory)] {
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen)
            return;
        const QSize pixels = screen->size() * screen->devicePixelRatio();
        const std::size_t bytes = std::size_t(pixels.width()) * std::size_t(pixels.height()) * 4;
        host.runtime.spawnBlocking([&host, memory, bytes] {
            auto block = DrawingMemory::touched(bytes);
            app::postTo(&host, [memory, block = std::move(block)] {
                if (auto kept = memory.lock())
                    kept->adopt(block);
            });
        });
    });
    const app::Windows main = app::Window::Main;
    const auto gui = app::Thread::Gui;
    return host.commands.addAll(
        "windows",
        {
            {"capture_screenshot", main, gui,
             [&host](const app::Call& call) { captureScreenshot(host, call); }},
            {"snip_capture", main, gui,
             [snip](const app::Call& call) { snip->start(call.reply); }},
            {"capture_page_area", main, gui,
             [&host, memory](const app::Call& call) { capturePageArea(host, *memory, call); }},
        });
}

} // namespace vantrel::capture
