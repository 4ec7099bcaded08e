#pragma once

#include <QObject>

class QSocketNotifier;

namespace vantrel::platform {

// Turns SIGTERM, SIGINT and SIGHUP into an orderly quit of the Qt event loop, so the exit
// hooks (port-file clean-up, shut-down hooks) run as they do for a closed window.
class QuitOnSignals final : public QObject
{
    Q_OBJECT
public:
    // Catches the signals from now on; a signal caught before the event loop runs is acted
    // on as soon as it does. Safe to call more than once.
    static void catchSignals();

    explicit QuitOnSignals(QObject* parent = nullptr);
    ~QuitOnSignals() override;

private:
    void onSignal();

    QSocketNotifier* m_notifier = nullptr;
};

} // namespace vantrel::platform
