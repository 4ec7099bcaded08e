/*
 * Connects the file service, the tree sync and the workspace folder to the host. Set-up steps
 * start and register the services, exit handlers stop them, and three commands pass page requests
 * on to them. Each command looks its service up among the host's states when called, reads its
 * arguments, runs the service and turns the answer into JSON. A command called before
 * startFileService() has registered the services answers with the registry's not-managed error.
 */
#include "files/area.h"

#include "app/asset_scheme.h"
#include "app/host.h"
#include "app/open_files.h"
#include "files/data_folder.h"
#include "files/file_service.h"
#include "files/tree_sync.h"
#include "files/workspace.h"
#include "core/utf8.h"
#include "platform/folders.h"

#include <set>

namespace vantrel::files {
using app::Args;
using app::Call;
using app::Thread;
using app::Window;

namespace {

constexpr const char* kProgressEvent = "folder-sync-progress";

// A platform folder that cannot be determined is no error: its member keeps the initial value.
// Only a service that does not start fails the set-up step.
Result<void> startFileService(app::Host& host)
{
    FileServiceFolders folders{vantrelBase(), std::nullopt, {}};
    if (auto appData = platform::appDataDir())
        folders.appData = *appData;
    if (auto roaming = platform::roamingConfigDir())
        folders.roamingConfig = *roaming;
    auto service = FileService::start(app::kAppOrigin, folders);
    if (!service)
        return fail("failed to start sync FS server: " + service.error());
    host.states.manage(*service);
    // Built from the running service's shared roots, so it can only be made once the service has
    // started.
    host.states.manage(std::make_shared<TreeSync>((*service)->sharedRoots(), folders.dataFolder));
    // Bundles handed over before now are granted here; later ones as they arrive.
    host.grantPaths(app::open_files::pending().snapshot());
    return {};
}

Json listingJson(const TreeListing& listing)
{
    Json entries = Json::array();
    for (const TreeEntry& e : listing.entries) {
        // File names on disk may hold bytes that are not UTF-8, which JSON text cannot carry, so a
        // repaired path may differ from the real name. Size and time go out as doubles, exact for
        // whole numbers up to 2^53.
        entries.push_back(Json{{"path", core::sanitizeUtf8(e.path)}, {"dir", e.isDir},
                               {"link", e.isLink}, {"size", double(e.size)},
                               {"mtime", double(e.mtimeMs)}});
    }
    return Json{{"missing", listing.missing}, {"entries", std::move(entries)}};
}

// One listing of a tree with sizes and times: {missing, entries: [{path, dir, link, size,
// mtime}]}, the names in `exclude` left out at any depth.
Result<Json> listTree(app::Host& host, const Args& args, const Call& call)
{
    auto service = host.states.find<TreeSync>();
    if (!service)
        return fail(app::StateRegistry::notManaged("tree", call.name));
    auto root = args.required<std::string>("root");
    if (!root)
        return fail(root.error());
    // Two layers: the outer result fails when the argument cannot be read, the inner optional is
    // empty when none was given, and then nothing is excluded.
    auto exclude = args.optional<std::vector<std::string>>("exclude");
    if (!exclude)
        return fail(exclude.error());
    std::set<std::string> names;
    if (*exclude)
        names.insert((*exclude)->begin(), (*exclude)->end());
    auto listing = service->list(*root, names);
    if (!listing)
        return fail(listing.error());
    return listingJson(*listing);
}

// One batch copy: `sources[i]` below `from` to `targets[i]` below `to`, answered {results:
// [{ok: true} | {error}]} in order; progress goes to the calling window as
// folder-sync-progress {batchId, done, total, bytes}.
Result<Json> copyBatch(app::Host& host, const Args& args, const Call& call)
{
    auto service = host.states.find<TreeSync>();
    if (!service)
        return fail(app::StateRegistry::notManaged("tree", call.name));
    auto from = args.required<std::string>("from");
    auto to = args.required<std::string>("to");
    auto sources = args.required<std::vector<std::string>>("sources");
    auto targets = args.required<std::vector<std::string>>("targets");
    auto batchId = args.optional<std::string>("batchId");
    // All five arguments are read first, then the first failure in this order is reported. The
    // pointers refer into the results above, which outlive the loop.
    for (const auto* error : {from ? nullptr : &from.error(), to ? nullptr : &to.error(),
                              sources ? nullptr : &sources.error(),
                              targets ? nullptr : &targets.error(),
                              batchId ? nullptr : &batchId.error()}) {
        if (error)
            return fail(*error);
    }
    // The lists are paired by index below, so a shorter `targets` would be read past its end.
    if (sources->size() != targets->size())
        return fail("sources and targets differ in length");
    std::vector<CopyItem> items;
    items.reserve(sources->size());
    for (std::size_t i = 0; i < sources->size(); ++i)
        items.push_back({(*sources)[i], (*targets)[i]});
    const std::string id = batchId->value_or("");
    const QString label = call.label;
    // Holds `host` and `id` by reference, so it may be called only until copyBatch() returns.
    // Without a batchId the events carry an empty one.
    auto progress = [&host, &id, label](const CopyProgress& p) {
        host.emitTo(label, QString::fromLatin1(kProgressEvent),
                    toJsonText(Json{{"batchId", id}, {"done", p.done}, {"total", p.total},
                                    {"bytes", double(p.bytes)}}));
    };
    auto outcomes = service->copy(*from, *to, items, progress);
    if (!outcomes)
        return fail(outcomes.error());
    Json results = Json::array();
    // A file that fails does not fail the batch: its error takes its place in the list, so
    // results[i] still belongs to sources[i]. Only a failure of copy() as a whole is answered as
    // an error.
    for (const CopyOutcome& o : *outcomes)
        results.push_back(o.ok ? Json{{"ok", true}} : Json{{"error", core::sanitizeUtf8(o.error)}});
    return Json{{"results", std::move(results)}};
}

// One command of the AI panels' workspace folder: {folder, op, path, text} (see workspace.h).
Result<Json> workspaceCommand(app::Host& host, const Args& args, const Call& call)
{
    auto service = host.states.find<FileService>();
    if (!service)
        return fail(app::StateRegistry::notManaged("file service", call.name));
    auto folder = args.required<std::string>("folder");
    auto op = args.required<std::string>("op");
    auto path = args.optional<std::string>("path");
    auto text = args.optional<std::string>("text");
    for (const auto* error : {folder ? nullptr : &folder.error(), op ? nullptr : &op.error(),
                              path ? nullptr : &path.error(), text ? nullptr : &text.error()}) {
        if (error)
            return fail(*error);
    }
    // An absent path or text reaches the workspace as an empty string, so the two cases cannot be
    // told apart there.
    return workspaceOp(service->roots(),
                       WorkspaceRequest{*folder, *op, path->value_or(""), text->value_or("")});
}

} // namespace

// Only registers: set-up steps, exit handlers and command bodies run later. The exit handlers and
// commands hold `host` by reference, so it must outlive them.
Result<void> registerArea(app::Host& host)
{
    host.setup.add(app::SetupPhase::FileService, "file service",
                   [](app::SetupContext& context) { return startFileService(context.host); });
    host.setup.add(app::SetupPhase::SharedStates, "art folder",
                   [](app::SetupContext& context) -> Result<void> {
                       app::Host& host = context.host;
                       // Without a file service there is no one to tell about the art folder, and
                       // the step still succeeds.
                       if (auto service = host.states.find<FileService>())
                           service->setArtFolder(host.folders.artPath);
                       return {};
                   });
    // Added first, so it runs last: the other areas' exit work may still write files.
    host.onExit([&host] {
        // The lookup finds nothing when set-up ended before the service was registered; then there
        // is nothing to stop.
        if (auto service = host.states.find<FileService>())
            service->stop();
    });
    // Before the runtime waits for its work: a running batch stops after its current file.
    host.onExit([&host] {
        if (auto trees = host.states.find<TreeSync>())
            trees->stop();
    });
    // Declared ahead of the commands, since copyBatch() emits this event. A failure here ends the
    // registration before any command is added.
    if (auto declared = host.events.declare({kProgressEvent}); !declared)
        return declared;
    // All three are registered for the main window and for blocking threads: listing, copying and
    // workspace work wait on the disk and would hold up any other thread.
    return host.commands.addAll(
        "files",
        {
            {"sync_list_tree", Window::Main, Thread::Blocking,
             app::answering([&host](const Args& args, const Call& call) {
                 return listTree(host, args, call);
             })},
            {"sync_copy_batch", Window::Main, Thread::Blocking,
             app::answering([&host](const Args& args, const Call& call) {
                 return copyBatch(host, args, call);
             })},
            {"workspace_op", Window::Main, Thread::Blocking,
             app::answering([&host](const Args& args, const Call& call) {
                 return workspaceCommand(host, args, call);
             })},
        });
}

} // namespace vantrel::files
