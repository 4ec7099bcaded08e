#pragma once

// Overlay mode of a top-level window: always on top and full screen, then back to exactly the
// place, size and maximised state it had before. The geometry to come back to is remembered
// here rather than left to the window manager: changing the stay-on-top flag gives the window
// a new native window, which the window manager has only ever seen at full-screen size.

#include <QObject>
#include <QRect>

#include <optional>

class QWidget;

namespace vantrel::app {

class OverlayMode final : public QObject
{
    Q_OBJECT
public:
    // The window's overlay mode, made on first use and owned by the window.
    static OverlayMode& of(QWidget& window);

    // Always on top, then full screen. The geometry from before is kept until exit(), so
    // entering twice does not take the full-screen size for the normal one. True when the
    // window is shown full screen.
    bool enter();
    // Clears always on top and brings back the remembered geometry, maximised again when it
    // was. True when the window is shown and no longer full screen.
    bool exit();
    bool active() const { return m_before.has_value(); }

    // What leaving overlay mode brings back: the normal geometry and whether the window was
    // maximised. Nothing while the window is not in overlay mode (or never was).
    struct Before
    {
        QRect normal;
        bool maximized = false;
    };
    static std::optional<Before> pendingRestore(const QWidget& window);

private:
    explicit OverlayMode(QWidget& window);

    QWidget& m_window;
    std::optional<Before> m_before;
};

} // namespace vantrel::app
