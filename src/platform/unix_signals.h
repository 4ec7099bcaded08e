#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace vantrel::platform {

// Turns SIGTERM, SIGINT and SIGHUP into an orderly end of the Qt event loop, so the exit hooks
// (port-file clean-up, shut-down hooks) run as they do for a closed window. The first signal
// runs the orderly quit it was given (which may take a bounded moment, such as the page's last
// save); a second one ends the event loop at once.
class QuitOnSignals final : public QObject
{
    Q_OBJECT
public:
    // Ends the event loop in its own time; without one the first signal quits at once.
    using OrderlyQuit = std::function<void()>;

    // Catches the signals from now on; a signal caught before the event loop runs is acted
    // on as soon as it does. Safe to call more than once.
    static void catchSignals();

    explicit QuitOnSignals(OrderlyQuit orderlyQuit = {}, QObject* parent = nullptr);
    ~QuitOnSignals() override;

private:
    void onSignal();

    QSocketNotifier* m_notifier = nullptr;
    OrderlyQuit m_orderlyQuit;
    int m_received = 0;
};

} // namespace vantrel::platform
