/*
 * Lets the user pick the colour of one screen pixel from still pictures of the screens.
 * ScreenPicker grabs each screen, covers it with a PickOverlay and holds the caller's reply; the
 * overlays turn mouse, key and focus events into a colour or nothing and pass that back through a
 * callback. The first outcome empties the shared state, closes the overlays and answers the reply.
 * The loupe's label and the clicked colour both go through pixelAt, so they map logical points to
 * image pixels in the same way.
 */
#include "windows/screen_picker.h"

#include "app/host.h"
#include "core/log.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace vantrel::windows {

std::string colorHex(const QColor& color)
{
    // Exactly room for "#", six digits and the terminator; a channel is 0 to 255, so two digits
    // each are enough.
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", color.red(), color.green(), color.blue());
    return text;
}

std::optional<QColor> pixelAt(const QImage& image, const QPoint& logical, double ratio)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return std::nullopt;
    const double r = ratio > 0 ? ratio : 1.0;
    // Logical 101 at ratio 1.5 is 151.5, so pixel 151. The clamp catches points on or past the
    // edge: 1920 in an image 1920 wide at ratio 1 gives 1919.
    const int x = std::clamp(int(std::floor(logical.x() * r)), 0, image.width() - 1);
    const int y = std::clamp(int(std::floor(logical.y() * r)), 0, image.height() - 1);
    return image.pixelColor(x, y);
}

namespace {

// Odd, so that one cell is the middle: 11 / 2 leaves five cells on each side of it.
constexpr int kLoupeCells = 11;  // pixels across the loupe
constexpr int kLoupeZoom = 10;   // screen pixels per loupe cell
constexpr int kLoupeOffset = 24; // from the pointer

// One screen's frozen picture. Tells its owner the outcome through `done`.
class PickOverlay final : public QWidget
{
public:
    PickOverlay(QScreen* screen, QImage image, double ratio,
                std::function<void(std::optional<QColor>)> done)
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
          m_image(std::move(image)), m_ratio(ratio), m_done(std::move(done))
    {
        setAttribute(Qt::WA_DeleteOnClose);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setMouseTracking(true);
        setCursor(Qt::CrossCursor);
        setFocusPolicy(Qt::StrongFocus);
        setWindowTitle(QStringLiteral("Vantrel colour picker"));
        setGeometry(screen->geometry());
        m_pointer = mapFromGlobal(QCursor::pos());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.drawImage(rect(), m_image);
        p.setPen(QPen(QColor(255, 255, 255, 200), 1));
        p.drawLine(m_pointer.x(), 0, m_pointer.x(), height());
        p.drawLine(0, m_pointer.y(), width(), m_pointer.y());
        paintLoupe(p);
    }

    void mouseMoveEvent(QMouseEvent* e) override
    {
        m_pointer = e->position().toPoint();
        update();
    }

    void mousePressEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton)
            finish(pixelAt(m_image, e->position().toPoint(), m_ratio));
        else if (e->button() == Qt::RightButton)
            finish(std::nullopt);
    }

    void keyPressEvent(QKeyEvent* e) override
    {
        if (e->key() == Qt::Key_Escape)
            finish(std::nullopt);
    }

    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::WindowDeactivate && m_done)
            lostFocus();
        return QWidget::event(e);
    }

private:
    // Waits one turn of the event loop, since the next active window is not settled while this one
    // is being deactivated. With no active window the cast gives null and the pick ends with
    // nothing. The timer is bound to this overlay and dies with it.
    void lostFocus()
    {
        // Moving to another screen's overlay is not leaving the picker.
        QTimer::singleShot(0, this, [this] {
            QWidget* now = QApplication::activeWindow();
            if (!dynamic_cast<PickOverlay*>(now))
                finish(std::nullopt);
        });
    }

    void finish(std::optional<QColor> color)
    {
        if (!m_done)
            return;
        // Emptied before the call, because the owner closes this overlay inside it and the loss of
        // focus that follows must not report a second outcome.
        auto done = std::exchange(m_done, nullptr);
        done(color);
    }

    void paintLoupe(QPainter& p)
    {
        const auto center = pixelAt(m_image, m_pointer, m_ratio);
        if (!center)
            return;
        const int side = kLoupeCells * kLoupeZoom;
        QPoint at = m_pointer + QPoint(kLoupeOffset, kLoupeOffset);
        // Flips to the pointer's left when the right side has no room: at x 1800 in a width of
        // 1920, 1824 + 110 is 1934, so the loupe starts at 1800 - 24 - 110 = 1666.
        if (at.x() + side > width())
            at.setX(m_pointer.x() - kLoupeOffset - side);
        if (at.y() + side + 18 > height())
            at.setY(m_pointer.y() - kLoupeOffset - side - 18);
        const int px = int(std::floor(m_pointer.x() * m_ratio));
        const int py = int(std::floor(m_pointer.y() * m_ratio));
        // Five device pixels each way from the pointer's own. Near an edge part of this square
        // lies outside the picture, and the black fill shows there.
        const QRect source(px - kLoupeCells / 2, py - kLoupeCells / 2, kLoupeCells, kLoupeCells);
        p.fillRect(QRect(at, QSize(side, side)), Qt::black);
        p.drawImage(QRect(at, QSize(side, side)), m_image, source);
        p.setPen(QPen(Qt::white, 1));
        p.drawRect(QRect(at, QSize(side, side)).adjusted(0, 0, -1, -1));
        p.drawRect(at.x() + (kLoupeCells / 2) * kLoupeZoom,
                   at.y() + (kLoupeCells / 2) * kLoupeZoom, kLoupeZoom, kLoupeZoom);
        const QRect label(at.x(), at.y() + side, side, 18);
        p.fillRect(label, QColor(0, 0, 0, 200));
        p.drawText(label, Qt::AlignCenter, QString::fromStdString(colorHex(*center)).toUpper());
    }

    QImage m_image;
    double m_ratio = 1.0;
    std::function<void(std::optional<QColor>)> m_done;
    QPoint m_pointer;
};

// One pick at a time; the reply is answered exactly once, then every overlay closes.
class ScreenPicker final : public QObject
{
public:
    void start(const std::shared_ptr<app::Reply>& reply)
    {
        if (m_reply) {
            reply->reject("InvalidStateError: a screen colour pick is already open");
            return;
        }
        // Every grab comes before the first overlay is shown; otherwise an overlay could end up in
        // the picture of a later screen.
        std::vector<std::pair<QScreen*, QPixmap>> shots;
        for (QScreen* screen : QGuiApplication::screens()) {
            QPixmap shot = screen->grabWindow(0);
            if (!shot.isNull())
                shots.emplace_back(screen, std::move(shot));
        }
        if (shots.empty()) {
            logLine("[picker] no screen could be grabbed");
            reply->reject("NotSupportedError: the screen cannot be read here");
            return;
        }
        m_reply = reply;
        for (auto& [screen, shot] : shots) {
            // Measured from the grab itself: 2880 pixels over a logical width of 1440 give 2.0.
            const double ratio = screen->geometry().width() > 0
                                     ? double(shot.width()) / screen->geometry().width()
                                     : 1.0;
            auto* overlay =
                new PickOverlay(screen, shot.toImage().convertToFormat(QImage::Format_RGB32),
                                ratio, [this](std::optional<QColor> color) { done(color); });
            m_overlays.push_back(overlay);
            overlay->show();
        }
        if (!m_overlays.empty() && m_overlays.front()) {
            m_overlays.front()->raise();
            m_overlays.front()->activateWindow();
            m_overlays.front()->setFocus();
        }
    }

private:
    void done(std::optional<QColor> color)
    {
        // Both members are taken first, so a further outcome that arrives once the overlays are
        // closing finds no reply and no windows and does nothing.
        auto reply = std::exchange(m_reply, nullptr);
        auto overlays = std::exchange(m_overlays, {});
        for (const QPointer<QWidget>& overlay : overlays) {
            if (overlay)
                overlay->close();
        }
        if (!reply)
            return;
        if (color)
            reply->resolve(Json{{"sRGBHex", colorHex(*color)}});
        else
            reply->resolve(Json(nullptr));
    }

    std::shared_ptr<app::Reply> m_reply;
    std::vector<QPointer<QWidget>> m_overlays;
};

} // namespace

Result<void> registerScreenPicker(app::Host& host)
{
    // The handler's copy keeps the picker alive between calls, and with it the reply that marks a
    // pick as open.
    auto picker = std::make_shared<ScreenPicker>();
    return host.commands.addAll(
        "windows", {
                       {"screen_color_pick", app::Window::Main, app::Thread::Gui,
                        [picker](const app::Call& call) { picker->start(call.reply); }},
                   });
}

} // namespace vantrel::windows
