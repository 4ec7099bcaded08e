#pragma once

// Remembers the main window's normal bounds and its maximised and full-screen flags in
// window-state.json: moves and resizes are written once a burst of them has paused for 400 ms,
// flag changes and closing at once. Bounds are never taken while maximised or full screen, so
// the file keeps the size to come back to.

#include "app/window_state.h"

#include <QObject>
#include <QTimer>

#include <filesystem>
#include <optional>

class QWidget;

namespace vantrel::app {

class WindowStateSaver final : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDebounceMs = 400;

    // Seeds the tracker from the restored bounds when there were any, else from the window.
    WindowStateSaver(QWidget* window, std::filesystem::path appDataDir,
                     std::optional<window_state::Rect> restored);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::optional<window_state::Rect> currentBounds() const;
    void writeNow();
    // Reads the maximised and full-screen flags into the state; false while overlay mode
    // stands in for the window's own state (the bounds are then the overlay's remembered ones).
    bool takeFlags();

    QWidget* m_window;
    std::filesystem::path m_appDataDir;
    window_state::WindowState m_state;
    QTimer m_debounce;
};

} // namespace vantrel::app
