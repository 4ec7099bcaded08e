// The test build of the program: the real start-up plus a few diagnostic commands that the
// end-to-end tests need and the product never ships.

#include "app/host.h"
#include "app/startup.h"
#include "app/tray.h"
#include "windows/writer_remote_share.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

using namespace vantrel;
using namespace vantrel::app;

namespace {

// The GUI thread's longest stall: a 1 ms timer notes the longest gap between its ticks.
class StallMeter
{
public:
    StallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longest = std::max(m_longest, m_clock.restart());
        });
    }
    // Starts the meter (at the first call) and answers the longest gap since the last read.
    qint64 read()
    {
        if (!m_timer.isActive()) {
            m_clock.start();
            m_timer.start();
        }
        m_longest = std::max(m_longest, m_clock.elapsed());
        return std::exchange(m_longest, 0);
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

// The test build's own area: its commands and the event name test_emit may send.
Result<void> registerTestArea(Host& host)
{
    if (auto declared = host.events.declare({"test-event"}); !declared)
        return declared;
    auto meter = std::make_shared<std::unique_ptr<StallMeter>>();
    host.onExit([meter] { meter->reset(); });
    return host.commands.addAll("test", {
        // The GUI thread's longest stall in ms since the last call (the first call starts the
        // 1 ms timer), for the capture benchmark.
        {"test_gui_stall", Window::Main, Thread::Gui,
         answering([meter](const Args&, const Call&) -> Result<Json> {
             if (!*meter)
                 *meter = std::make_unique<StallMeter>();
             return Json((*meter)->read());
         })},
        // Sleeps on the blocking pool, so a test can show the window stays responsive meanwhile.
        {"test_sleep_blocking", Window::Main, Thread::Blocking,
         answering([](const Args& args, const Call&) -> Result<Json> {
             auto ms = args.required<std::uint32_t>("ms");
             if (!ms)
                 return fail(ms.error());
             std::this_thread::sleep_for(std::chrono::milliseconds(*ms));
             return Json("slept");
         })},
        // Echoes typed arguments back, to show the argument reader's texts end to end.
        {"test_echo", Window::Main, Thread::Gui,
         answering([](const Args& args, const Call& call) -> Result<Json> {
             auto text = args.required<std::string>("text");
             if (!text)
                 return fail(text.error());
             auto count = args.optional<std::uint16_t>("count");
             if (!count)
                 return fail(count.error());
             return Json{{"text", *text},
                         {"count", count->has_value() ? Json(**count) : Json(nullptr)},
                         {"label", call.label.toStdString()}};
         })},
        // Chooses a tray menu entry as the user would, where no tray host can show the icon.
        {"test_tray_menu", Window::Main, Thread::Gui,
         answering([&host](const Args& args, const Call&) -> Result<Json> {
             auto id = args.required<std::string>("id");
             if (!id)
                 return fail(id.error());
             auto tray = host.states.find<tray::TrayController>();
             if (!tray)
                 return fail("no tray controller");
             tray->handleMenu(QString::fromStdString(*id));
             return Json(nullptr);
         })},
        // The addresses the next touch-writer shares list (the private ones among them), for
        // machines without a private network; an empty list goes back to the real ones.
        {"test_writer_remote_addresses", Window::Main, Thread::Gui,
         answering([&host](const Args& args, const Call&) -> Result<Json> {
             auto addresses = args.required<std::vector<std::string>>("addresses");
             if (!addresses)
                 return fail(addresses.error());
             auto manager = host.states.find<writer_remote::WriterRemoteManager>();
             if (!manager)
                 return fail("no writer share");
             if (addresses->empty())
                 manager->setAddressSource(nullptr);
             else
                 manager->setAddressSource([list = *addresses] {
                     return writer_remote::arrange_addresses(std::nullopt, list, std::nullopt);
                 });
             return Json(nullptr);
         })},
        // Emits an event to the calling window, to show events reach the page (and that names
        // no area declared are refused).
        {"test_emit", Window::Main, Thread::Tasks,
         answering([&host](const Args& args, const Call& call) -> Result<Json> {
             auto name = args.required<std::string>("name");
             if (!name)
                 return fail(name.error());
             auto payload = args.required<Json>("payload");
             if (!payload)
                 return fail(payload.error());
             const bool sent = host.emitTo(call.label, QString::fromStdString(*name),
                                           toJsonText(*payload));
             return Json(sent);
         })},
    });
}

} // namespace

int main(int argc, char** argv)
{
    return run(argc, argv, registerTestArea);
}
