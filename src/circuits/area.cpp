/*
 * Loads the download endpoints, starts the service with them and registers the command that
 * forwards calls to it; the command handler and the exit hook share ownership of the service.
 */
#include "circuits/area.h"

#include "app/commands.h"
#include "app/host.h"
#include "circuits/kicad_fetch.h"
#include "core/log.h"
#include "platform/folders.h"

namespace vantrel::circuits {

// Only an argument that cannot be read rejects the call; a refused URL or a failed download
// resolves it with `ok` false and an `error` text.
Result<void> addKicadFetchCommand(app::CommandRegistry& commands,
                                  std::shared_ptr<KicadFetch> service)
{
    auto handler = [service](const app::Call& call) {
        const app::Args args(call.args, call.name);
        auto url = args.optional<std::string>("url");
        if (!url) {
            call.reply->reject(url.error());
            return;
        }
        auto relPath = args.optional<std::string>("relPath");
        if (!relPath) {
            call.reply->reject(relPath.error());
            return;
        }
        // The reply handle is captured by copy, since the answer can arrive on the transfer loop's
        // thread after this handler has returned.
        service->fetch(*url, *relPath, [reply = call.reply](KicadReply answer) {
            Json out = Json::object();
            out["ok"] = answer.ok;
            out["text"] = std::move(answer.text);
            out["status"] = answer.status;
            out["error"] = answer.error ? Json(*answer.error) : Json(nullptr);
            reply->resolve(out);
        });
    };
    return commands.addAll("circuits", {
        {"kicad_fetch", app::Window::Main, app::Thread::Tasks, std::move(handler)},
    });
}

Result<void> registerArea(app::Host& host)
{
    std::optional<std::filesystem::path> settings;
    if (auto dir = platform::appDataDir())
        settings = *dir / kKicadSettingsFile;
    auto loaded = loadEndpoints(settings);
    if (!loaded.warning.empty())
        logLine("[circuits] " + loaded.warning);
    auto service = KicadFetch::start(std::move(loaded.endpoints));
    if (!service)
        return fail("kicad_fetch: " + service.error());
    // Hooked up before the command is added, so the command never exists without its stop at exit.
    host.onExit([service = *service] { service->stop(); });
    return addKicadFetchCommand(host.commands, *service);
}

} // namespace vantrel::circuits
