/*
 * Registers the app area's start-up steps and runs the phases that follow the application object's
 * creation. The steps share data through the Host (folders, profile, main window, states) and the
 * SetupContext (window, smoke kind, outcome), so the folders must be resolved before the cache,
 * profile and script code that reads them. A normal run builds the main window, hooks it up, then
 * sets the script and starts the page. A smoke run skips the window steps and does a shorter
 * version of them inside the script step.
 */
#include "app/setup.h"

#include "app/app_commands.h"
#include "app/cache_epoch.h"
#include "app/channel.h"
#include "app/drop_grants.h"
#include "app/host.h"
#include "app/init_script.h"
#include "app/open_files.h"
#include "app/smoke.h"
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

#include <cstdlib>
#include <system_error>

namespace vantrel::app {
namespace fs = std::filesystem;

namespace {

std::string canonicalDisplayPath(const fs::path& path)
{
    // A path that cannot be resolved, such as a missing folder, is returned as it was given.
    std::error_code ec;
    const fs::path canonical = fs::canonical(path, ec);
    return (ec ? path : canonical).string();
}

// The program's own art folder (findArtFolder), else the data folder's.
std::string chooseArtFolder(const fs::path& dataFolder)
{
    if (auto own = findArtFolder(QCoreApplication::applicationDirPath().toStdString()))
        return canonicalDisplayPath(*own);
    std::error_code ec;
    const fs::path fallback = files::dataArtFolder(dataFolder);
    // Created before it is made canonical, since fs::canonical fails on a path that does not
    // exist. A failure to create it is ignored and the path is still returned.
    fs::create_directories(fallback, ec);
    return canonicalDisplayPath(fallback);
}

void resolveFolders(Folders& folders)
{
    folders.dataFolder = files::vantrelBase();
    folders.artPath = chooseArtFolder(folders.dataFolder);
    if (auto appData = platform::appDataDir())
        folders.appData = *appData;
    // The error is kept here because applyCacheEpoch passes it on; a missing appData just stays
    // empty.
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

// Gathers the values for the page's script from the host's states and folders. A value whose
// source is absent keeps its default, so the file service and the AppState must be managed before
// this runs.
std::string initScriptFor(const Host& host, std::optional<std::string> smokeSearch)
{
    InitScriptValues values;
    if (auto fileService = host.states.find<files::FileService>()) {
        values.syncPort = fileService->port();
        values.syncToken = fileService->token();
    }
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
    // webviewDirs needs both folders to place the cache. Without them no cache folder is named,
    // and the local folder's error goes along instead.
    if (host.folders.appData && host.folders.localAppData) {
        const WebviewDirs dirs = webviewDirs(*host.folders.appData, *host.folders.localAppData);
        cacheFolders.caches = {dirs.cache / "Cache", dirs.cache / "Code Cache"};
    }
    cacheFolders.appData = host.folders.appData;
    cacheFolders.cachesError = host.folders.localAppDataError;
    applyWebviewCacheEpoch(cacheFolders, [](const std::string& line) { logLine(line); });
}

// Falls back in two stages: without appData the profile uses .vantrel in the home folder, and
// without a local folder it uses "cache" below whichever appData was chosen. With neither, that is
// .vantrel and .vantrel/cache.
QWebEngineProfile* createProfile(Host& host)
{
    const fs::path appData = host.folders.appData.value_or(platform::homeDir() / ".vantrel");
    const fs::path local = host.folders.localAppData.value_or(appData / "cache");
    return createAppProfile(webviewDirs(appData, local), &host);
}

void installWindowStateSaver(Host& host, MainWindow& window,
                             const std::optional<window_state::Rect>& restored)
{
    // Without an appData folder there is nowhere to save, so no saver is made.
    if (host.folders.appData)
        new WindowStateSaver(&window, *host.folders.appData, restored);
}

// Closing the main window ends the sessions and closes the windows that belong to it; each
// area adds its part with Host::onMainWindowDestroyed.
void installShutdownHooks(Host& host, MainWindow& window)
{
    // destroyed is emitted from QObject's destructor, when the MainWindow part is already gone, so
    // the hooks must not use the window. The host is the connection's context, which ends the
    // connection if the host goes first.
    QObject::connect(&window, &QObject::destroyed, &host,
                     [&host] { host.runMainWindowDestroyedHooks(); });
}

// Double-clicked bundles start this program (which hands them to the running one). Once the
// page has loaded, on the blocking pool: starting the desktop's cache helpers copies this
// process's page tables, which stalls a page that is still loading.
void registerFileAssociation(Host& host)
{
    // Read on the calling thread and captured by value, since the job runs later on another
    // thread.
    const std::string executable = QCoreApplication::applicationFilePath().toStdString();
    if (executable.empty())
        return;
    host.runtime.spawnBlocking([executable] {
        // An installed program whose desktop entry already starts it writes none of its own.
        const char* path = std::getenv("PATH");
        const auto ownEntry =
            platform::installedEntryStarts(platform::installedDesktopEntry(executable), executable,
                                           path ? path : "")
                ? platform::OwnEntry::LeaveToInstalled
                : platform::OwnEntry::Write;
        // An error is logged and so is a change; a result of false is silent.
        auto changed =
            platform::registerFileAssociation(platform::associationPlaces(), executable, ownEntry);
        if (!changed)
            logLine("[vantrelx] association: " + changed.error());
        else if (*changed)
            logLine("[vantrelx] associated .vantrelx with " + executable);
    });
}

// A smoke run opens a harness page in a plain framed window and nothing else.
Result<std::optional<int>> runSmoke(Host& host, const std::string& kind)
{
    if (auto method = smoke::headlessMethod(kind)) {
        const Json reply = sidecar::call(sidecar::endpointOf(host), *method);
        // The whole reply is written whatever it says, so a failed run leaves a result file too.
        smoke::writeResult(kind, reply.dump(2));
        // Only a boolean true counts as success: a reply of {"ok": 1} gives exit code 1. The
        // presence and type checks must come first, because get<bool> throws on another type.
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
    // With the query "a=1" the page below becomes "<page>?a=1" and the script gets "?a=1"; without
    // a query the script's search stays unset.
    if (!query.empty())
        search = "?" + query;
    // The cache epoch step is skipped in smoke runs, so it is done here, before the profile is
    // created.
    applyCacheEpoch(host);
    host.profile = createProfile(host);

    MainWindowOptions options;
    options.title = QStringLiteral("Vantrel vedaved %1 smoke").arg(QString::fromStdString(kind));
    options.page = QString::fromStdString(query.empty() ? *page : *page + "?" + query);
    // The script goes in with the options, while the normal window gets its script later, through
    // setStartupScript.
    options.initScript = QString::fromStdString(initScriptFor(host, search));
    options.frameless = false;
    options.transparent = false;
    options.revealOnLoad = false;
    host.mainWindow = new MainWindow(host.profile, options);
    host.mainWindow->setAttribute(Qt::WA_DeleteOnClose);
    attachChannel(host, host.mainWindow->page(), QStringLiteral("main"));
    host.mainWindow->resize(900, 700);
    host.mainWindow->start();
    host.mainWindow->show();
    // Empty means no exit code yet: the event loop runs, and the run ends from there, at the
    // latest by the watchdog.
    return std::optional<int>();
}

// The main window between its creation and its hooks.
struct MainWindowBuild
{
    // Written by the main window step and read by the hooks step, which gives it to the saver.
    // Empty when the window took the default size.
    std::optional<window_state::Rect> restoredBounds;
};

// Built hidden, with its channel, but not loading yet: the page waits for its globals.
Result<void> buildMainWindow(SetupContext& context, MainWindowBuild& build)
{
    Host& host = context.host;
    host.profile = createProfile(host);
    const window_state::Restore restored = window_state::restore(host.folders.appData,
                                                                 monitorRects());
    MainWindowOptions options;
    options.title = QStringLiteral("Vantrel");
    options.page = QStringLiteral("index.html");
    auto* window = new MainWindow(host.profile, options);
    // Closing deletes the window, which emits destroyed and so runs the host's main window hooks.
    window->setAttribute(Qt::WA_DeleteOnClose);
    if (restored.bounds) {
        const auto& b = *restored.bounds;
        // The casts drop fractions: an x of 100.7 becomes 100.
        window->setGeometry(int(b.x), int(b.y), int(b.width), int(b.height));
    } else {
        window->resize(window_state::kDefaultWidth, window_state::kDefaultHeight);
    }
    // Set after the geometry, which stays the window's normal size behind this state. Maximized
    // wins if both flags are set.
    if (restored.maximized)
        window->setWindowState(Qt::WindowMaximized);
    else if (restored.fullscreen)
        window->setWindowState(Qt::WindowFullScreen);
    // The later steps take the window from the context; the host keeps it for the rest of the run.
    host.mainWindow = window;
    context.window = window;
    build.restoredBounds = restored.bounds;
    attachChannel(host, window->page(), QStringLiteral("main"));
    return {};
}

// Must follow buildMainWindow, which sets context.window and fills the bounds; without a window
// the step fails, and that ends the start-up.
Result<void> installMainWindowHooks(SetupContext& context, const MainWindowBuild& build)
{
    Host& host = context.host;
    if (!context.window)
        return fail("the main window hooks need the main window");
    installWindowStateSaver(host, *context.window, build.restoredBounds);
    installShutdownHooks(host, *context.window);
    new DropGrants(context.window, [&host](const std::vector<std::string>& paths) {
        // Looked up at each drop, so a drop while no file service is registered grants nothing.
        if (auto service = host.states.find<files::FileService>())
            service->grantDrop(paths);
    });
    return {};
}

// The globals go in before the page loads; a smoke run opens its harness page instead.
Result<void> loadPage(SetupContext& context)
{
    Host& host = context.host;
    // Handled before the window check below, which a smoke run would fail: the step that sets
    // context.window is skipped for it.
    if (context.smokeKind) {
        auto outcome = runSmoke(host, *context.smokeKind);
        if (!outcome)
            return fail(outcome.error());
        context.finish(*outcome);
        return {};
    }
    if (!context.window)
        return fail("the start-up script needs the main window");
    // Built only now, because it reads the folders and the AppState that other steps fill in.
    context.window->setStartupScript(
        QString::fromStdString(initScriptFor(host, std::nullopt)));
    context.window->start();
    return {};
}

using InSmokeRuns = SetupSteps::InSmokeRuns;

// Only adds the steps; nothing runs until setup. The phase given with each step decides when it
// runs, not the order of these calls. Steps marked Skip are left out of smoke runs.
void addSetupSteps(Host& host)
{
    SetupSteps& steps = host.setup;
    steps.add(SetupPhase::Folders, "folders", [](SetupContext& context) -> Result<void> {
        resolveFolders(context.host.folders);
        if (context.smokeKind) {
            logLine("[vedaved-smoke] VANTREL_VEDAVED_SMOKE=" + *context.smokeKind);
            // The time-out counts from this step, but it can fire only while an event loop runs.
            smoke::startWatchdog(*context.smokeKind);
        }
        return {};
    });
    steps.add(
        SetupPhase::CacheEpoch, "cache epoch",
        [](SetupContext& context) -> Result<void> {
            applyCacheEpoch(context.host);
            return {};
        },
        InSmokeRuns::Skip);
    // Both window steps hold this pointer, so the bounds the first one writes outlive this
    // function and reach the second.
    auto build = std::make_shared<MainWindowBuild>();
    steps.add(
        SetupPhase::MainWindow, "main window",
        [build](SetupContext& context) { return buildMainWindow(context, *build); },
        InSmokeRuns::Skip);
    steps.add(
        SetupPhase::MainWindowHooks, "main window hooks",
        [build](SetupContext& context) { return installMainWindowHooks(context, *build); },
        InSmokeRuns::Skip);
    steps.add(SetupPhase::SharedStates, "app state", [](SetupContext& context) -> Result<void> {
        Host& host = context.host;
        const auto fileService = host.states.find<files::FileService>();
        // The ports are copied once, here, and the page's script takes the sidecar's port from
        // this state. A missing file service gives port 0.
        host.states.manage(std::make_shared<AppState>(
            AppState{fileService ? fileService->port() : std::uint16_t(0),
                     sidecar::endpointOf(host).port}));
        return {};
    });
    steps.add(SetupPhase::StartupScript, "start-up script", loadPage);
    steps.add(
        SetupPhase::Ready, "ready",
        [](SetupContext& context) -> Result<void> {
            context.host.markReady();
            // Files queued by now, from the arguments or a hand-off, bring the window up at once.
            if (!open_files::pending().empty())
                context.host.revealMain(true);
            return {};
        },
        InSmokeRuns::Skip);
    steps.add(
        SetupPhase::FileAssociation, "file association",
        [](SetupContext& context) -> Result<void> {
            // The capture binds the host itself and not the context, so the later call does not
            // depend on the context.
            context.afterPageLoaded([&host = context.host] { registerFileAssociation(host); });
            return {};
        },
        InSmokeRuns::Skip);
}

} // namespace

std::optional<fs::path> findArtFolder(const fs::path& exeDir)
{
    std::error_code ec;
    for (const fs::path& candidate :
         {exeDir / "art", exeDir / "_up_" / "art", exeDir / ".." / "share" / "vantrel" / "art"}) {
        // With an error code, a missing or unreadable candidate counts as no folder instead of
        // throwing, and the next one is tried.
        if (fs::is_directory(candidate, ec))
            return candidate;
    }
    return std::nullopt;
}

// Stops at the first failure and returns it; what was added before that stays registered.
Result<void> registerArea(Host& host)
{
    if (auto declared = host.events.declare({"vantrelx-open"}); !declared)
        return declared;
    if (auto added = addAppCommands(host); !added)
        return added;
    addSetupSteps(host);
    return {};
}

Result<std::optional<int>> setup(SetupContext& context)
{
    // Starts one past the last phase that ran before the application object existed, so no phase
    // is repeated or left out: if that one were 2, this would start at 3.
    constexpr auto first = SetupPhase(int(kLastPhaseBeforeApplication) + 1);
    if (auto ran = context.host.setup.run(context, first, SetupPhase::FileAssociation); !ran)
        return fail(ran.error());
    // An optional inside an optional: unset after a normal run, set but empty after a page smoke
    // run. Both give an empty result and the event loop runs, while a headless run's 0 or 1
    // becomes the exit code.
    return context.finished.value_or(std::optional<int>());
}

} // namespace vantrel::app
