#include "app/host.h"

#include <QMetaObject>

namespace vantrel::app {

void Host::revealMain(bool announce)
{
    if (!mainWindow)
        return;
    mainWindow->reveal();
    if (announce)
        emitEvent(QStringLiteral("main"), QStringLiteral("vantrelx-open"), "true");
}

void Host::emitEvent(const QString& label, const QString& name, const std::string& payloadJson)
{
    if (m_eventSink)
        m_eventSink(label, name, payloadJson);
}

void Host::handOffArrived(bool announce)
{
    if (!m_ready.load())
        return; // set-up reveals and announces whatever is queued when it finishes
    QMetaObject::invokeMethod(this, [this, announce] { revealMain(announce); },
                              Qt::QueuedConnection);
}

void Host::markReady()
{
    m_ready.store(true);
}

} // namespace vantrel::app
