#include "app/drop_grants.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

namespace vantrel::app {

DropGrants::DropGrants(QWidget* window, Grant grant)
    : QObject(window), m_window(window), m_grant(std::move(grant))
{
    QCoreApplication::instance()->installEventFilter(this);
}

bool DropGrants::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Drop || !m_window)
        return false;
    auto* target = qobject_cast<QWidget*>(watched);
    if (!target || (target != m_window && !m_window->isAncestorOf(target)))
        return false;
    const QMimeData* data = static_cast<QDropEvent*>(event)->mimeData();
    std::vector<std::string> paths;
    if (data && data->hasUrls()) {
        for (const QUrl& url : data->urls()) {
            if (url.isLocalFile())
                paths.push_back(url.toLocalFile().toStdString());
        }
    }
    // Every drop is reported, one without local files too: it replaces the last drop, so an
    // older drop's paths never answer for the files of this one.
    m_grant(paths);
    return false; // the page still receives the drop
}

} // namespace vantrel::app
