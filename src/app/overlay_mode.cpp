#include "app/overlay_mode.h"

#include <QWidget>

#include <utility>

namespace vantrel::app {

OverlayMode& OverlayMode::of(QWidget& window)
{
    if (auto* existing = window.findChild<OverlayMode*>(QString(), Qt::FindDirectChildrenOnly))
        return *existing;
    return *new OverlayMode(window);
}

std::optional<OverlayMode::Before> OverlayMode::pendingRestore(const QWidget& window)
{
    if (auto* mode = window.findChild<OverlayMode*>(QString(), Qt::FindDirectChildrenOnly))
        return mode->m_before;
    return std::nullopt;
}

OverlayMode::OverlayMode(QWidget& window) : QObject(&window), m_window(window) {}

bool OverlayMode::enter()
{
    if (!m_before) {
        // normalGeometry() is the current geometry of a normal window and the one from before
        // maximising (or full screen) otherwise; a window the window manager maximised on its
        // own may not have one.
        QRect normal = m_window.normalGeometry();
        if (!normal.isValid())
            normal = m_window.geometry();
        m_before = Before{normal, m_window.isMaximized()};
    }
    m_window.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    m_window.showFullScreen();
    m_window.raise();
    return m_window.isVisible() && m_window.isFullScreen();
}

bool OverlayMode::exit()
{
    const std::optional<Before> before = std::exchange(m_before, std::nullopt);
    // On X11 a changed window flag unmaps the window: it is shown again below, as it was.
    m_window.setWindowFlag(Qt::WindowStaysOnTopHint, false);
    m_window.setWindowState(Qt::WindowNoState);
    if (before)
        m_window.setGeometry(before->normal);
    if (before && before->maximized)
        m_window.showMaximized();
    else
        m_window.showNormal();
    m_window.raise();
    return m_window.isVisible() && !m_window.isFullScreen();
}

} // namespace vantrel::app
