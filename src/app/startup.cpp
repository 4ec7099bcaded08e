#include "app/startup.h"

#include "app/asset_scheme.h"
#include "app/dialogs.h"
#include "app/handoff.h"
#include "app/host.h"
#include "app/open_files.h"
#include "app/program_icon.h"
#include "app/setup.h"
#include "app/smoke.h"
#include "app/tray.h"
#include "circuits/area.h"
#include "core/log.h"
#include "core/utf8.h"
#include "duet/area.h"
#include "files/area.h"
#include "items/area.h"
#include "media/area.h"
#include "pages/area.h"
#include "platform/folders.h"
#include "platform/graphics.h"
#include "platform/secrets.h"
#include "platform/unix_signals.h"
#include "panel/commands.h"
#include "python/commands.h"
#include "sidecar/sidecar.h"
#include "web/commands.h"
#include "windows/area.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QWebEngineProfile>

#include <filesystem>
#include <memory>
#include <optional>

namespace vantrel::app {
namespace fs = std::filesystem;

namespace {

// The single-instance side of start-up: the listener, its port file and the port it holds.
struct FirstInstance
{
    std::unique_ptr<handoff::Listener> listener;
    std::optional<fs::path> portFile;
    std::uint16_t port = 0;
    std::optional<platform::FileLock> lock;
};

std::vector<std::string> argumentsOf(int argc, char** argv)
{
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        // A name that is not valid UTF-8 can never be a queued path.
        if (core::isValidUtf8(argv[i]))
            args.emplace_back(argv[i]);
    }
    return args;
}

FirstInstance becomeFirstInstance(Host& host, const std::optional<fs::path>& portFilePath)
{
    FirstInstance first;
    auto socket = platform::listenLoopback();
    if (!socket) {
        logLine("[vantrelx] open listener: " + socket.error());
        return first;
    }
    first.port = platform::boundPort(socket->get());
    const std::string secret = platform::randomHex(16);

    if (!portFilePath) {
        logLine("[vantrelx] port file: no private runtime folder");
    } else if (auto written = handoff::writePortFile(
                   *portFilePath, {first.port, std::uint32_t(::getpid()), secret});
               !written) {
        logLine("[vantrelx] port file: " + written.error());
    } else {
        first.portFile = *portFilePath;
    }

    first.listener = std::make_unique<handoff::Listener>(
        std::move(*socket), secret, [&host](std::vector<std::string> paths) {
            const auto queued = open_files::pending().queue(paths);
            host.grantPaths(queued);
            host.handOffArrived(!queued.empty());
        });
    if (auto started = first.listener->start(); !started) {
        logLine("[vantrelx] open thread: " + started.error());
        first.listener.reset();
    }
    return first;
}

} // namespace

// Every area of the host, in the order it registers (steps of one set-up phase run in this
// order; exit hooks run in the reverse). A new area is one folder and one line here.
constexpr AreaRegistration kAreas[] = {
    files::registerArea,   media::registerArea,   app::registerArea,  dialogs::registerArea,
    sidecar::registerArea, web::registerArea,     tray::registerArea, windows::registerArea,
    duet::registerArea,    python::registerArea,
    panel::registerArea,
    pages::registerArea,
    circuits::registerArea,
    items::registerItems,
};

std::span<const AreaRegistration> programAreas()
{
    return kAreas;
}

int run(int argc, char** argv, const ExtraRegistration& extra)
{
    registerAppScheme();
    // From here on a termination signal ends the run in order (port file removed), even when
    // it arrives before the event loop starts.
    platform::QuitOnSignals::catchSignals();

    // Lives before the application object: a hand-off can arrive as soon as the listener runs.
    Host host;
    FirstInstance first;
    if (!smoke::active()) {
        const std::vector<std::string> paths = open_files::collectArgs(argumentsOf(argc, argv));
        std::optional<fs::path> portFile;
        if (auto dir = platform::runtimeDir())
            portFile = *dir / handoff::kPortFileName;
        else
            logLine("[vantrelx] runtime folder: " + dir.error());
        auto claim = portFile ? handoff::claimInstance(*portFile, paths) : handoff::Claim{};
        if (claim.role == handoff::Claim::Role::Messenger) {
            logLine("[vantrelx] handed off to the running Vantrel");
            return 0;
        }
        if (claim.role == handoff::Claim::Role::Refused)
            return 1;
        first = becomeFirstInstance(host, portFile);
        first.lock = std::move(claim.lock);
        open_files::pending().queue(paths);
    }

    // Registration only adds commands, states, steps and hooks; the file service is the one
    // step that runs before the application object, since the page's first script needs it.
    SetupContext context{host, smoke::kind()};
    auto stopEarly = [&] {
        if (first.listener)
            first.listener->stop();
        if (first.portFile)
            handoff::removePortFileIfOurs(*first.portFile, first.port, first.lock);
        host.runExitHooks();
        host.runtime.shutdown();
    };
    auto registered = registerAreas(host, programAreas());
    if (registered && extra)
        registered = extra(host);
    if (!registered) {
        logLine("[vantrel] " + registered.error());
        stopEarly();
        return 1;
    }
    if (auto started = host.setup.run(context, SetupPhase::FileService,
                                      kLastPhaseBeforeApplication);
        !started) {
        logLine(started.error());
        stopEarly();
        return 1;
    }

    QApplication::setApplicationName(QStringLiteral("vantrel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vantrel"));
    QApplication::setApplicationVersion(QStringLiteral(VANTREL_VERSION));
    QApplication::setDesktopFileName(QString::fromLatin1(platform::kAppIdentifier));
    // The engine's start-up report is not ours to print; our diagnostics own standard error.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
    platform::chooseSceneGraph();
    QApplication app(argc, argv);
    // The windows' and the tray's icon, found beside the executable.
    QApplication::setWindowIcon(
        programIcon(std::filesystem::path(QCoreApplication::applicationDirPath().toStdString())));
    // A termination signal gives a dirty page the same last save that closing the window does.
    platform::QuitOnSignals quitOnSignals([&host] { MainWindow::closeThenQuit(host.mainWindow); });

    // At exit: stop the listener, drop our port file, and release the windows and the web
    // profile while the application object still exists.
    bool tornDown = false;
    auto teardown = [&] {
        if (std::exchange(tornDown, true))
            return;
        if (first.listener)
            first.listener->stop();
        if (first.portFile)
            handoff::removePortFileIfOurs(*first.portFile, first.port, first.lock);
        host.runExitHooks();
        // Windows (and dialogs waiting for an answer) go first; work still queued for the GUI
        // thread is dropped, which cancels whatever a task is waiting for; then the tasks end.
        host.beginShutdown();
        delete host.mainWindow.data();
        QCoreApplication::removePostedEvents(&host);
        host.runtime.shutdown();
        delete host.profile;
        host.profile = nullptr;
    };
    QObject::connect(&app, &QCoreApplication::aboutToQuit, teardown);

    auto outcome = setup(context);
    if (!outcome) {
        logLine("[vantrel] set-up failed: " + outcome.error());
        teardown();
        return 1;
    }
    if (outcome->has_value()) {
        teardown();
        return **outcome;
    }
    const int status = app.exec();
    teardown();
    return status;
}

} // namespace vantrel::app
