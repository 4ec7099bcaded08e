#include "app/window_state_saver.h"

#include "app/overlay_mode.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace vantrel::app {

WindowStateSaver::WindowStateSaver(QWidget* window, std::filesystem::path appDataDir,
                                   std::optional<window_state::Rect> restored)
    : QObject(window), m_window(window), m_appDataDir(std::move(appDataDir))
{
    m_state.bounds = restored.value_or(currentBounds().value_or(
        window_state::Rect{0, 0, window_state::kDefaultWidth, window_state::kDefaultHeight}));
    m_state.maximized = window->isMaximized();
    m_state.fullscreen = window->isFullScreen();
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(kDebounceMs);
    connect(&m_debounce, &QTimer::timeout, this, &WindowStateSaver::writeNow);
    window->installEventFilter(this);
}

std::optional<window_state::Rect> WindowStateSaver::currentBounds() const
{
    // Qt reports geometry in logical pixels: the outer position and size, as the window
    // shell's frame is none.
    const QRect frame = m_window->frameGeometry();
    if (!frame.isValid())
        return std::nullopt;
    return window_state::Rect{double(frame.x()), double(frame.y()), double(frame.width()),
                              double(frame.height())};
}

bool WindowStateSaver::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
            // The bounds are read when the burst has settled: on X11 the resize that comes
            // with maximising can arrive before the window reports itself maximised.
            m_debounce.start();
            break;
        case QEvent::WindowStateChange: {
            const window_state::WindowState before = m_state;
            takeFlags();
            if (m_state.maximized != before.maximized || m_state.fullscreen != before.fullscreen) {
                window_state::write(m_appDataDir, m_state);
                m_debounce.start(); // back to normal: take the restored bounds once settled
            }
            break;
        }
        case QEvent::Close:
            writeNow();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

// Overlay mode is a passing state: while it lasts, the file holds what leaving it brings back
// (the normal bounds, maximised or not), so a program closed in overlay mode starts as the
// window was before it.
bool WindowStateSaver::takeFlags()
{
    if (const auto overlay = OverlayMode::pendingRestore(*m_window)) {
        m_state.maximized = overlay->maximized;
        m_state.fullscreen = false;
        const QRect& n = overlay->normal;
        if (n.isValid())
            m_state.bounds = {double(n.x()), double(n.y()), double(n.width()), double(n.height())};
        return false;
    }
    m_state.maximized = m_window->isMaximized();
    m_state.fullscreen = m_window->isFullScreen();
    return true;
}

void WindowStateSaver::writeNow()
{
    m_debounce.stop();
    const bool own = takeFlags();
    if (own && !m_state.maximized && !m_state.fullscreen && m_window->isVisible()) {
        if (const auto bounds = currentBounds())
            m_state.bounds = *bounds;
    }
    window_state::write(m_appDataDir, m_state);
}

} // namespace vantrel::app
