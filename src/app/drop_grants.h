#pragma once

// Files and folders dropped on the main window are granted to the file service before the
// page sees the drop, so the page may open what the user handed it, and kept as the last drop
// so the page can learn their paths (the web view's File objects carry none).

#include <QObject>
#include <QPointer>

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace vantrel::app {

class DropGrants final : public QObject
{
    Q_OBJECT
public:
    using Grant = std::function<void(const std::vector<std::string>& paths)>;

    // Watches every drop in the application and acts on those inside `window`.
    DropGrants(QWidget* window, Grant grant);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_window;
    Grant m_grant;
};

} // namespace vantrel::app
