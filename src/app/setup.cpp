#include "app/setup.h"

#include "app/cache_epoch.h"
#include "app/channel.h"
#include "app/drop_grants.h"
#include "app/init_script.h"
#include "app/open_files.h"
#include "app/smoke.h"
#include "app/tray.h"
#include "app/web_profile.h"
#include "app/window_state.h"
#include "app/window_state_saver.h"
#include "core/log.h"
#include "files/data_folder.h"
#include "files/file_service.h"
#include "platform/file_association.h"
#include "platform/folders.h"
#include "sidecar/client.h"
#include "sidecar/sidecar.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include <system_error>

namespace vantrel::app {
namespace fs = std::filesystem;

namespace {

std::string canonicalDisplayPath(const fs::path& path)
{
    std::error_code ec;
    const fs::path canonical = fs::canonical(path, ec);
    return (ec ? path : canonical).string();
}

// The program's own art folder beside the executable (or one level up in a development
// build), else the data folder's.
std::string chooseArtFolder(const fs::path& dataFolder)
{
    const fs::path resources = QCoreApplication::applicationDirPath().toStdString();
    std::error_code ec;
    for (const fs::path& candidate : {resources / "art", resources / "_up_" / "art"}) {
        if (fs::is_directory(candidate, ec))
            return canonicalDisplayPath(candidate);
    }
    const fs::path fallback = files::dataArtFolder(dataFolder);
    fs::create_directories(fallback, ec);
    return canonicalDisplayPath(fallback);
}

void resolveFolders(Folders& folders)
{
    folders.dataFolder = files::vantrelBase();
    folders.artPath = chooseArtFolder(folders.dataFolder);
    if (auto appData = platform::appDataDir())
        folders.appData = *appData;
    if (auto local = platform::localAppDataDir())
        folders.localAppData = *local;
    else
        folders.localAppDataError = local.error();
}

std::vector<window_state::Rect> monitorRects()
{
    std::vector<window_state::Rect> rects;
    // Qt reports screen geometry in logical pixels already.
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen->devicePixelRatio() <= 0)
            continue;
        const QRect g = screen->geometry();
        rects.push_back({double(g.x()), double(g.y()), double(g.width()), double(g.height())});
    }
    return rects;
}

void emptyDownloadsStaging(const Folders& folders)
{
    if (!folders.localAppData)
        return;
    const fs::path staging = *folders.localAppData / "downloads-staging";
    std::error_code ec;
    if (!fs::exists(staging, ec))
        return;
    fs::remove_all(staging, ec);
    if (ec)
        logLine("[embed] downloads-staging wipe failed (" + staging.string() + "): " + ec.message());
}

std::string initScriptFor(const Host& host, const SetupInputs& inputs,
                          std::optional<std::string> smokeSearch)
{
    InitScriptValues values;
    values.syncPort = inputs.syncPort;
    values.syncToken = inputs.syncToken;
    if (auto state = host.states.find<AppState>())
        values.sidecarPort = state->sidecarPort;
    values.basePath = host.folders.dataFolder.string();
    values.artPath = host.folders.artPath;
    if (host.folders.appData)
        values.appDataPath = host.folders.appData->string();
    values.smokeSearch = std::move(smokeSearch);
    return guardForAppOrigin(buildInitScript(values));
}

void applyCacheEpoch(const Host& host)
{
    WebviewCacheFolders cacheFolders;
    if (host.folders.appData && host.folders.localAppData) {
        const WebviewDirs dirs = webviewDirs(*host.folders.appData, *host.folders.localAppData);
        cacheFolders.caches = {dirs.cache / "Cache", dirs.cache / "Code Cache"};
    }
    cacheFolders.appData = host.folders.appData;
    cacheFolders.cachesError = host.folders.localAppDataError;
    applyWebviewCacheEpoch(cacheFolders, [](const std::string& line) { logLine(line); });
}

QWebEngineProfile* createProfile(Host& host)
{
    const fs::path appData = host.folders.appData.value_or(platform::homeDir() / ".vantrel");
    const fs::path local = host.folders.localAppData.value_or(appData / "cache");
    return createAppProfile(webviewDirs(appData, local), &host);
}

std::uint16_t startSidecar(Host& host)
{
    return sidecar::start(host);
}

// Steps of subsystems that are not part of this build yet. Each is called at its place in the
// order of set-up and does nothing until its subsystem fills it in: nothing is pretended.
void registerSharedStates(Host&) {}
void loadDuetIdentity(Host&) {}
void registerWriterRemote(Host&) {}
void buildTray(Host& host)
{
    tray::installTray(host);
}

void installWindowStateSaver(Host& host, MainWindow& window,
                             const std::optional<window_state::Rect>& restored)
{
    if (host.folders.appData)
        new WindowStateSaver(&window, *host.folders.appData, restored);
}

// Closing the main window ends the sessions and closes the windows that belong to it; each
// area adds its part with Host::onMainWindowDestroyed.
void installShutdownHooks(Host& host, MainWindow& window)
{
    QObject::connect(&window, &QObject::destroyed, &host,
                     [&host] { host.runMainWindowDestroyedHooks(); });
}

// Double-clicked bundles start this program (which hands them to the running one).
void registerFileAssociation()
{
    const std::string executable = QCoreApplication::applicationFilePath().toStdString();
    if (executable.empty())
        return;
    auto changed = platform::registerFileAssociation(platform::associationPlaces(), executable);
    if (!changed)
        logLine("[vantrelx] association: " + changed.error());
    else if (*changed)
        logLine("[vantrelx] associated .vantrelx with " + executable);
}

// A smoke run opens a harness page in a plain framed window and nothing else.
Result<std::optional<int>> runSmoke(Host& host, const SetupInputs& inputs, const std::string& kind)
{
    if (auto method = smoke::headlessMethod(kind)) {
        const Json reply = sidecar::call(sidecar::endpointOf(host), *method);
        smoke::writeResult(kind, reply.dump(2));
        const bool ok = reply.is_object() && reply.contains("ok") && reply["ok"].is_boolean() &&
                        reply["ok"].get<bool>();
        if (!ok && reply.is_object() && reply.contains("message") && reply["message"].is_string())
            logLine("[vedaved-smoke] " + kind + ": " + reply["message"].get<std::string>());
        return std::optional<int>(ok ? 0 : 1);
    }
    const auto page = smoke::harnessPage(kind);
    if (!page) {
        logLine("[vedaved-smoke] unknown kind: " + kind);
        return std::optional<int>(1);
    }
    const std::string query = smoke::query();
    std::optional<std::string> search;
    if (!query.empty())
        search = "?" + query;
    applyCacheEpoch(host);
    host.profile = createProfile(host);

    MainWindowOptions options;
    options.title = QStringLiteral("Vantrel vedaved %1 smoke").arg(QString::fromStdString(kind));
    options.page = QString::fromStdString(query.empty() ? *page : *page + "?" + query);
    options.initScript = QString::fromStdString(initScriptFor(host, inputs, search));
    options.frameless = false;
    options.transparent = false;
    options.revealOnLoad = false;
    host.mainWindow = new MainWindow(host.profile, options);
    host.mainWindow->setAttribute(Qt::WA_DeleteOnClose);
    attachChannel(host, host.mainWindow->page(), QStringLiteral("main"));
    host.mainWindow->resize(900, 700);
    host.mainWindow->start();
    host.mainWindow->show();
    return std::optional<int>();
}

} // namespace

Result<std::optional<int>> setup(Host& host, const SetupInputs& inputs)
{
    resolveFolders(host.folders);
    if (auto fileService = host.fileService())
        fileService->setArtFolder(host.folders.artPath);

    const std::optional<std::string> smokeKind = smoke::kind();
    if (smokeKind) {
        logLine("[vedaved-smoke] VANTREL_VEDAVED_SMOKE=" + *smokeKind);
        smoke::startWatchdog(*smokeKind);
    }

    const bool withSidecar = !smokeKind || !smoke::runsWithoutSidecar(*smokeKind);
    const std::uint16_t sidecarPort = withSidecar ? startSidecar(host) : 0;
    host.states.manage(std::make_shared<AppState>(AppState{inputs.syncPort, sidecarPort}));
    registerSharedStates(host);
    loadDuetIdentity(host);
    registerWriterRemote(host);

    if (smokeKind)
        return runSmoke(host, inputs, *smokeKind);

    const QString initScript = QString::fromStdString(initScriptFor(host, inputs, std::nullopt));
    applyCacheEpoch(host);
    emptyDownloadsStaging(host.folders);
    host.profile = createProfile(host);

    const window_state::Restore restored = window_state::restore(host.folders.appData,
                                                                 monitorRects());
    MainWindowOptions options;
    options.title = QStringLiteral("Vantrel");
    options.page = QStringLiteral("index.html");
    options.initScript = initScript;
    auto* window = new MainWindow(host.profile, options);
    window->setAttribute(Qt::WA_DeleteOnClose);
    if (restored.bounds) {
        const auto& b = *restored.bounds;
        window->setGeometry(int(b.x), int(b.y), int(b.width), int(b.height));
    } else {
        window->resize(window_state::kDefaultWidth, window_state::kDefaultHeight);
    }
    if (restored.maximized)
        window->setWindowState(Qt::WindowMaximized);
    else if (restored.fullscreen)
        window->setWindowState(Qt::WindowFullScreen);
    host.mainWindow = window;
    attachChannel(host, window->page(), QStringLiteral("main"));
    installWindowStateSaver(host, *window, restored.bounds);
    window->start();
    installShutdownHooks(host, *window);
    new DropGrants(window, [&host](const std::vector<std::string>& paths) { host.grantPaths(paths); });
    buildTray(host);

    host.markReady();
    if (!open_files::pending().empty())
        host.revealMain(true);
    registerFileAssociation();
    return std::optional<int>();
}

} // namespace vantrel::app
