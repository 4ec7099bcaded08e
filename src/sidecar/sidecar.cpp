#include "sidecar/sidecar.h"

#include "app/channel.h"
#include "app/host.h"
#include "platform/folders.h"
#include "sidecar/events.h"
#include "sidecar/locate.h"
#include "sidecar/process.h"

#include <QCoreApplication>
#include <filesystem>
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

std::optional<LaunchPlan> planLaunch(const app::Host& host, const LogSink& log)
{
    const std::optional<fs::path> sourceDir = buildSourceDir();
    const fs::path exeDir = QCoreApplication::applicationDirPath().toStdString();
    const auto script = findScript({sourceDir, exeDir});
    if (!script) {
        log("sidecar: index.js not found (dev or resource_dir)");
        return std::nullopt;
    }
    const auto node = findNode(NodeSearch::forThisSystem(exeDir));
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

} // namespace

std::uint16_t start(app::Host& host)
{
    auto suppress = std::make_shared<SuppressHighRate>();
    host.states.manage(suppress);
    auto floats = std::make_shared<PanelFloatLabels>();
    host.states.manage(floats);

    const LogSink log = stderrLog();
    const auto plan = planLaunch(host, log);
    if (!plan)
        return 0;
    auto launched = SidecarProcess::launch(*plan, log);
    if (!launched) {
        log(launched.error());
        return 0;
    }
    std::shared_ptr<SidecarProcess> process = std::move(*launched);
    const Endpoint endpoint = process->endpoint();

    auto forwarder =
        std::make_shared<EventForwarder>(endpoint, suppress, windowSink(host, floats), log);
    forwarder->start();
    log("sidecar: ready on 127.0.0.1:" + std::to_string(endpoint.port));

    host.states.manage(std::make_shared<Endpoint>(endpoint));
    host.states.manage(process);
    // Forwarding first, so the sidecar's going away is not reported as a lost stream.
    host.onExit([forwarder, process] {
        forwarder->stop();
        process->stop();
    });
    return endpoint.port;
}

Endpoint endpointOf(const app::Host& host)
{
    if (auto endpoint = host.states.find<Endpoint>())
        return *endpoint;
    return {};
}

} // namespace vantrel::sidecar
