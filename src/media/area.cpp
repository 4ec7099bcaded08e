/*
 * Hooks the media server and the media index into the host. One setup step starts the server and a
 * later one gives it its folder; an exit hook stops it. The commands look the server up in the
 * host's states at each call and answer with an error when it is not there. Scan, query and art
 * requests go on to the sidecar with the page's payload, while binding fetches the catalog from
 * the sidecar and hands it to the server.
 */
#include "media/area.h"

#include "app/host.h"
#include "media/media_server.h"
#include "sidecar/client.h"
#include "sidecar/forward.h"
#include "sidecar/sidecar.h"

namespace vantrel::media {
using app::Args;
using app::Call;
using app::Host;
using app::Thread;
using app::Window;

namespace {

// The index's methods take whatever payload the page sends.
Result<std::optional<Json>> payloadArgument(const Args& args)
{
    auto payload = args.required<Json>("payload");
    if (!payload)
        return fail(payload.error());
    return std::optional<Json>(std::move(*payload));
}

app::Command forwarder(Host& host, const char* name, const char* method)
{
    return {name, Window::Main, Thread::Blocking, sidecar::forward(host, method, payloadArgument)};
}

// Asks the index for its catalog and registers its roots and tracks with the server.
void bindCatalog(Host& host, const Call& call)
{
    auto server = host.states.find<MediaServer>();
    if (!server) {
        call.reply->reject(app::StateRegistry::notManaged("server", call.name));
        return;
    }
    const sidecar::Endpoint endpoint = sidecar::endpointOf(host);
    // Port 0 means there is no sidecar to call. The page gets that as a resolved answer, not as a
    // rejected call.
    if (endpoint.port == 0) {
        call.reply->resolve(sidecar::unavailable());
        return;
    }
    // bind returns an answer whose ok is not true unchanged, so the sidecar's own error reaches
    // the page.
    call.reply->resolve(server->bind(sidecar::call(endpoint, "media-catalog", std::nullopt)));
}

} // namespace

Result<void> registerArea(Host& host)
{
    host.setup.add(app::SetupPhase::FileService, "media server",
                   [](app::SetupContext& context) -> Result<void> {
                       auto server = MediaServer::start();
                       if (!server)
                           return fail(server.error());
                       context.host.states.manage(*server);
                       return {};
                   });
    host.setup.add(app::SetupPhase::SharedStates, "media folder",
                   [](app::SetupContext& context) -> Result<void> {
                       Host& host = context.host;
                       auto server = host.states.find<MediaServer>();
                       // Without an application-data folder the media folder stays unset: art
                       // requests then get a 404, while tracks are still served.
                       if (server && host.folders.appData)
                           server->setMediaDir(*host.folders.appData / "media");
                       return {};
                   });
    // This hook and the commands below hold the host by reference, so it must outlive them.
    host.onExit([&host] {
        if (auto server = host.states.find<MediaServer>())
            server->stop();
    });
    return host.commands.addAll(
        "media",
        {
            {"media_server_url", Window::Main, Thread::Gui,
             app::answering([&host](const Args&, const Call& call) -> Result<Json> {
                 auto server = host.states.find<MediaServer>();
                 if (!server)
                     return fail(app::StateRegistry::notManaged("server", call.name));
                 // Port and token are fixed once start has returned, so this reads them without a
                 // lock.
                 return Json{{"ok", true}, {"url", server->url()}, {"port", server->port()}};
             })},
            forwarder(host, "media_scan", "media-scan"),
            forwarder(host, "media_query", "media-query"),
            forwarder(host, "media_art", "media-art"),
            {"media_bind", Window::Main, Thread::Blocking,
             [&host](const Call& call) { bindCatalog(host, call); }},
        });
}

} // namespace vantrel::media
