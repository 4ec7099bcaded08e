#include "sidecar/sidecar.h"

#include "app/channel.h"
#include "app/host.h"
#include "app/smoke.h"
#include "platform/folders.h"
#include "sidecar/commands.h"
#include "sidecar/events.h"
#include "sidecar/locate.h"
#include "sidecar/process.h"

#include <QCoreApplication>
#include <filesystem>
#include <future>
#include <optional>

namespace vantrel::sidecar {
namespace fs = std::filesystem;

namespace {

const QString kMainLabel = QStringLiteral("main");

// The checkout this host was built from, where a development build finds `sidecar/`.
std::optional<fs::path> buildSourceDir()
{
#ifdef VANTREL_SOURCE_DIR
    return fs::path(VANTREL_SOURCE_DIR);
#else
    // This file is <source>/src/sidecar/sidecar.cpp.
    const fs::path self(__FILE__);
    if (!self.is_absolute())
        return std::nullopt;
    return self.parent_path().parent_path().parent_path();
#endif
}

// The build folder, inside which an executable is a development run.
std::optional<fs::path> buildDir()
{
#ifdef VANTREL_BUILD_DIR
    return fs::path(VANTREL_BUILD_DIR);
#else
    return std::nullopt;
#endif
}

EventForwarder::EmitSink windowSink(app::Host& host, std::shared_ptr<PanelFloatLabels> floats)
{
    return [&host, floats](const OutgoingEvent& event) -> Result<void> {
        const QString name = QString::fromStdString(event.name);
        // Checked here, so a sidecar sending bad names is logged at the forwarder's rate.
        if (!app::isValidEventName(name))
            return fail("invalid event name");
        std::function<bool(const QString&)> accept;
        if (event.toPanelFloats) {
            accept = [floats](const QString& label) {
                return label == kMainLabel || floats->contains(label);
            };
        } else {
            accept = [](const QString& label) { return label == kMainLabel; };
        }
        if (!host.emitWhere(std::move(accept), name, event.payloadJson))
            return fail("the window shell refused the event");
        return {};
    };
}

// The folder of the running executable, readable before the application object exists.
fs::path executableDir()
{
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

// The sidecar between its spawn and its ready line; before the spawn, the search for its
// runtime, which runs on a helper thread from before the application object exists.
struct PendingLaunch
{
    std::future<std::optional<std::string>> node;
    std::unique_ptr<SidecarProcess> process;
};

std::optional<LaunchPlan> planLaunch(const app::Host& host, PendingLaunch& pending,
                                     const LogSink& log)
{
    const fs::path exeDir = executableDir();
    ScriptSearch search{buildSourceDir(), exeDir, buildDir()};
    // An installed program never looks at the checkout it was built from.
    if (!runsFromBuildTree(search))
        search.sourceDir.reset();
    const std::optional<fs::path> sourceDir = search.sourceDir;
    const auto script = findScript(search);
    if (!script) {
        log("sidecar: index.js not found (dev or resource_dir)");
        return std::nullopt;
    }
    const auto node = pending.node.valid() ? pending.node.get()
                                           : findNode(NodeSearch::forThisSystem(exeDir));
    if (!node) {
        log("sidecar: node binary not found (PATH / Program Files)");
        return std::nullopt;
    }
    log("sidecar: using node " + *node);

    fs::path appData;
    if (host.folders.appData) {
        appData = *host.folders.appData;
    } else {
        auto resolved = platform::appDataDir();
        if (!resolved) {
            log("sidecar: app_data_dir failed: " + resolved.error());
            return std::nullopt;
        }
        appData = *resolved;
    }
    return LaunchPlan{*node, *script, rootFolderFor(*script, sourceDir), appData};
}

bool runsSidecar(const app::SetupContext& context)
{
    return !(context.smokeKind && app::smoke::runsWithoutSidecar(*context.smokeKind));
}

// Spawns the sidecar; set-up builds the window while node starts.
Result<void> spawnSidecar(app::SetupContext& context,
                         const std::shared_ptr<PendingLaunch>& pending)
{
    if (!runsSidecar(context))
        return {};
    const LogSink log = stderrLog();
    const auto plan = planLaunch(context.host, *pending, log);
    if (!plan)
        return {};
    auto spawned = SidecarProcess::spawn(*plan, log);
    if (!spawned) {
        log(spawned.error());
        return {};
    }
    pending->process = std::move(*spawned);
    // Set-up may end before the ready line is taken; the child must not outlive the run.
    context.host.onExit([pending] { pending->process.reset(); });
    return {};
}

// Takes the ready line and the ping, then starts forwarding events. Every failure is one line
// on standard error and leaves the program running without a sidecar.
Result<void> takeReadyLine(app::Host& host, PendingLaunch& pending)
{
    if (!pending.process)
        return {};
    std::shared_ptr<SidecarProcess> process = std::move(pending.process);
    const LogSink log = stderrLog();
    if (auto ready = process->awaitReady(); !ready) {
        log(ready.error());
        return {};
    }
    const Endpoint endpoint = process->endpoint();
    auto forwarder = std::make_shared<EventForwarder>(
        endpoint, host.states.find<SuppressHighRate>(),
        windowSink(host, host.states.find<PanelFloatLabels>()), log);
    forwarder->start();
    log("sidecar: ready on 127.0.0.1:" + std::to_string(endpoint.port));

    host.states.manage(std::make_shared<Endpoint>(endpoint));
    host.states.manage(process);
    // Forwarding first, so the sidecar's going away is not reported as a lost stream.
    host.onExit([forwarder, process] {
        forwarder->stop();
        process->stop();
    });
    return {};
}

} // namespace

Result<void> registerArea(app::Host& host)
{
    if (auto declared = host.events.declare({"board-data", "panel-event", "vedaved-event",
                                             "media-event", "python-*", "terminal-*"});
        !declared)
        return declared;
    host.states.manage(std::make_shared<SuppressHighRate>());
    host.states.manage(std::make_shared<PanelFloatLabels>());

    auto pending = std::make_shared<PendingLaunch>();
    // Looking for node runs `node -v`, tens of milliseconds the GUI thread need not wait.
    host.setup.add(app::SetupPhase::SidecarSearch, "sidecar runtime search",
                   [pending](app::SetupContext& context) -> Result<void> {
                       if (runsSidecar(context)) {
                           pending->node = std::async(std::launch::async, [] {
                               return findNode(NodeSearch::forThisSystem(executableDir()));
                           });
                       }
                       return {};
                   });
    host.setup.add(app::SetupPhase::Sidecar, "sidecar spawn",
                   [pending](app::SetupContext& context) {
                       return spawnSidecar(context, pending);
                   });
    host.setup.add(app::SetupPhase::SidecarReady, "sidecar ready",
                   [pending](app::SetupContext& context) {
                       return takeReadyLine(context.host, *pending);
                   });
    return addCommands(host);
}

Endpoint endpointOf(const app::Host& host)
{
    if (auto endpoint = host.states.find<Endpoint>())
        return *endpoint;
    return {};
}

} // namespace vantrel::sidecar
