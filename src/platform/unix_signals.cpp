#include "platform/unix_signals.h"

#include "core/log.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace vantrel::platform {
namespace {

int g_signalPipe[2] = {-1, -1};

void onUnixSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe calls here; a full pipe just means a quit is already pending.
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

} // namespace

void QuitOnSignals::catchSignals()
{
    if (g_signalPipe[0] >= 0 || ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action{};
    action.sa_handler = onUnixSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}

QuitOnSignals::QuitOnSignals(OrderlyQuit orderlyQuit, QObject* parent)
    : QObject(parent), m_orderlyQuit(std::move(orderlyQuit))
{
    catchSignals();
    if (g_signalPipe[0] < 0)
        return;
    m_notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitOnSignals::onSignal);
}

QuitOnSignals::~QuitOnSignals()
{
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        std::signal(sig, SIG_DFL);
}

void QuitOnSignals::onSignal()
{
    char buffer[16];
    const int before = m_received;
    for (ssize_t n; (n = ::read(g_signalPipe[0], buffer, sizeof buffer)) > 0;)
        m_received += int(n);
    if (m_received == before)
        return;
    if (before == 0 && m_received == 1 && m_orderlyQuit) {
        m_orderlyQuit();
        return;
    }
    // A second signal (or two at once) does not wait for anything; the exit hooks still run
    // once the event loop has returned.
    logLine("[vantrel] another termination signal: quitting without waiting for the page");
    QCoreApplication::exit(0);
}

} // namespace vantrel::platform
