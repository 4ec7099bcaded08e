/*
 * Turns the `embed_*` commands into work on web views that are addressed by a label made from a
 * kind and an item id. Handlers read their arguments on a task thread, answer from the shared
 * registry where they can, and otherwise wait for a closure on the GUI thread, where the views are
 * looked up and changed. The registry mirrors the box, zoom, URL and hook state of each view, so
 * the code that changes a view has to record the change there too. Arguments are read before an
 * unknown kind is answered, so a malformed call is an error and an unknown kind is a plain
 * negative answer. Registration builds the shared state, and the handlers keep it alive.
 */
#include "windows/embed_commands.h"

#include "app/host.h"
#include "core/log.h"
#include "windows/embed_clip.h"
#include "windows/embed_downloads.h"
#include "windows/embed_gui_call.h"
#include "windows/embed_page.h"
#include "windows/embed_policy.h"
#include "windows/embed_registry.h"
#include "windows/embed_script.h"
#include "windows/embed_view.h"
#include "windows/google_windows.h"

#include <QWebEnginePage>

#include <memory>
#include <optional>

namespace vantrel::windows {
namespace {

// What the embed commands share.
struct Embeds
{
    // Held by reference, so the host has to outlive the handlers and event emitters made here.
    app::Host& host;
    std::shared_ptr<EmbedRegistry> registry;
    std::shared_ptr<EmbedViews> views;
};

struct Box
{
    // The numbers as requested. The registry and a newly created view work with the form
    // `normaliseBounds` gives.
    double x = 0, y = 0, w = 1, h = 1;
};

struct Target
{
    std::string kind;   // lower-case
    std::string itemId; // as given
    std::string label;
};

// A missing or mistyped value comes back as the error that the command then answers.
Result<std::string> readString(const app::Args& args, std::string_view key)
{
    return args.required<std::string>(key);
}

// Reads the four numbers in the order x, y, w, h and stops at the first that fails, so the error
// names one key. All four are required: the defaults of `Box` never stand in for a missing
// argument.
Result<Box> readBox(const app::Args& args)
{
    Box box;
    for (auto [key, into] : {std::pair{"x", &box.x}, std::pair{"y", &box.y},
                             std::pair{"w", &box.w}, std::pair{"h", &box.h}}) {
        auto value = args.required<double>(key);
        if (!value)
            return fail(value.error());
        *into = *value;
    }
    return box;
}

// Events of the views go to every window; one that cannot go is logged and dropped.
EmbedEmitter emitter(app::Host& host)
{
    return [&host](const char* name, const Json& payload) {
        if (!host.emitToAll(QString::fromLatin1(name), toJsonText(payload)))
            logLine(std::string("[embed] emit ") + name + " failed: not delivered");
    };
}

// Bundles what a view or a pending script needs to send events after the command has returned. The
// emitter inside still refers to the host.
EmbedContext contextOf(Embeds& embeds, const Target& target)
{
    return {target.kind, target.itemId, target.label, embeds.registry, emitter(embeds.host)};
}

// Tells the windows that an address was refused. It is passed as the callback to `vetEmbedUrl`,
// which supplies the text of the address.
void emitBlocked(app::Host& host, const Target& target, const std::string& url)
{
    Json payload = Json::object();
    payload["kind"] = target.kind;
    payload["itemId"] = target.itemId;
    payload["url"] = url;
    payload["reason"] = "scheme";
    emitter(host)(kEmbedBlockedEvent, payload);
}

// The registry decides first: an empty answer means there is nothing to change. Otherwise page and
// registry both receive the value it returned, not the raw request, so a later comparison is made
// against what the page really has.
void applyZoom(Embeds& embeds, EmbedWindow& view, const std::string& label, double requested)
{
    const auto zoom = embeds.registry->zoomToApply(label, requested);
    if (!zoom)
        return;
    view.page()->setZoomFactor(*zoom);
    embeds.registry->storeZoom(label, *zoom);
}

// Records the box in the registry first and moves the view only if that reports a change. The view
// gets the registry's version of the box, so repeated calls with one layout cost no window work.
void applyBounds(Embeds& embeds, EmbedWindow& view, const std::string& label, const Box& box)
{
    const auto change = embeds.registry->applyBounds(label, box.x, box.y, box.w, box.h);
    if (!change.changed)
        return;
    const EmbedBounds& b = change.bounds;
    view.setBox(QRectF(b.x, b.y, b.w, b.h));
}

// Needs the registry's consent, so calling it on each visit to a YouTube address does not stack
// hooks. Forgetting the label clears the mark, and a view created later under that label is hooked
// anew.
void installReferer(Embeds& embeds, EmbedWindow& view, const std::string& label)
{
    if (!embeds.registry->markRefererHooked(label))
        return;
    view.installYoutubeReferer();
    logLine("[embed] YouTube Referer hook installed (" + label + ")");
}

// GUI thread: the body of embed_ensure once the label is known.
bool ensureOnGui(Embeds& embeds, const Target& target, const QString& url, const Box& box,
                 std::optional<double> zoom)
{
    // An existing view is adjusted in place and loads only if it has to. A missing one is created
    // and recorded, and its page is loaded last. The result says whether a view exists afterwards,
    // not whether a page was loaded.
    const std::string& label = target.label;
    const bool youtube = isYoutubeEmbedUrl(url);
    auto blocked = [&](const std::string& text) { emitBlocked(embeds.host, target, text); };

    // Zoom, box and hook are brought up to date before the URL is looked at, because several of
    // the returns below leave without loading anything.
    if (EmbedWindow* view = embeds.views->find(label)) {
        if (zoom)
            applyZoom(embeds, *view, label, *zoom);
        applyBounds(embeds, *view, label, box);
        if (youtube)
            installReferer(embeds, *view, label);
        // A page that has loaded nothing yet has an empty, invalid URL. It skips the comparisons
        // and goes straight on to loading.
        const QUrl current = view->page()->url();
        if (current.isValid()) {
            if (showsUrl(current, url))
                return true;
            // For this kind, being in the same app is enough. If the page has moved on to another
            // address within it, the view stays there instead of being sent back to the requested
            // start address.
            if (target.kind == "google") {
                const auto was = sameGoogleApp(current.toString());
                const auto wanted = sameGoogleApp(url);
                if (was && wanted && *was == *wanted)
                    return true;
            }
        }
        // A refused address leaves the old page in place. The answer is still true because the
        // view is open, whereas a refusal during creation below answers false.
        const auto vetted = vetEmbedUrl(url, blocked);
        if (!vetted)
            return true;
        // The script is meant for the page being left, so it is handed over before the load
        // replaces that page.
        if (target.kind == "google")
            view->page()->runJavaScript(QString::fromUtf8(kUnloadClearScript));
        view->page()->load(*vetted);
        return true;
    }

    if (!embeds.host.mainWindow) {
        logLine("[embed] main window missing for " + label);
        return false;
    }
    // Vetted before anything is created, so a refused address leaves no empty view and no registry
    // entry behind.
    const auto vetted = vetEmbedUrl(url, blocked);
    if (!vetted)
        return false;
    // The same normalisation is used by `unchangedView`, so the box the view starts with matches
    // the one later calls are compared with.
    const EmbedBounds b = normaliseBounds(box.x, box.y, box.w, box.h);
    EmbedWindow* view =
        embeds.views->create(contextOf(embeds, target), QRectF(b.x, b.y, b.w, b.h));
    if (!view) {
        logLine("[embed] create failed (" + label + "): no main window");
        return false;
    }
    // From here on `setClipHoles` accepts the label, as it turns away labels that are not open.
    embeds.registry->markOpen(label);
    if (target.kind == "webbrowser")
        view->page()->installLoadErrorHook();
    // Keeps the registry's URL in step with the page, which lets `unchangedView` compare addresses
    // off the GUI thread. The closure owns its registry pointer and label, and the connection ends
    // with the view. It is made before the first load so that no address is missed.
    QObject::connect(view->page(), &QWebEnginePage::urlChanged, view,
                     [registry = embeds.registry, label](const QUrl& shown) {
                         registry->setCurrentUrl(label, shown);
                     });
    // A new view without a requested zoom starts at 1.0, which also gives the registry a value to
    // compare with.
    applyZoom(embeds, *view, label, zoom.value_or(1.0));
    // The view already has this box from its creation, so the returned change is ignored. The call
    // is there to store the box: without it the next `embed_ensure` would find no matching bounds
    // and take the GUI path.
    embeds.registry->applyBounds(label, box.x, box.y, box.w, box.h);
    if (youtube) {
        // The player refuses a page request without a Referer: the hook comes first.
        view->page()->load(QUrl(QStringLiteral("about:blank")));
        installReferer(embeds, *view, label);
    }
    view->page()->load(*vetted);
    return true;
}

// True when the view exists and the call would change nothing: the same box, no new zoom, the
// page already showing the URL (and hooked for YouTube). Answered without the GUI thread.
bool unchangedView(Embeds& embeds, const std::string& label, const QString& url,
                   const Box& box, std::optional<double> zoom)
{
    // The stored box is normalised, so the request has to be normalised before the two are
    // compared. No stored box means there is no view to leave alone.
    const auto stored = embeds.registry->bounds(label);
    if (!stored || *stored != normaliseBounds(box.x, box.y, box.w, box.h))
        return false;
    // A value from `zoomToApply` means the page would change, so the GUI thread is needed. Nothing
    // is stored here: `applyZoom` does that once the page has been set.
    if (zoom && embeds.registry->zoomToApply(label, *zoom))
        return false;
    if (!embeds.registry->shows(label, url))
        return false;
    // A YouTube address still needs the GUI path while its hook is missing, even if the page
    // already shows it.
    return !isYoutubeEmbedUrl(url) || embeds.registry->refererHooked(label);
}

// Closes a view and drops what the registry kept for it; false when there was none.
bool closeEmbedByLabel(Embeds& embeds, const std::string& label)
{
    // `forget` runs even if no view was found, so leftover registry state for the label goes as
    // well.
    const bool closed = embeds.views->close(label);
    embeds.registry->forget(label);
    return closed;
}

// The zoom may be absent, which is not an error: the inner optional is then empty and callers
// leave the zoom as it is.
Result<std::optional<double>> readZoom(const app::Args& args)
{
    return args.optional<double>("zoom");
}

// Reads kind and item id; an unknown kind (logged) gives nothing.
Result<std::optional<Target>> target(const app::Args& args)
{
    // There are two layers of result: an error for unreadable arguments, and an empty optional for
    // a kind that has no label. Callers test the outer layer at once and the inner one after
    // reading their other arguments.
    auto kind = readString(args, "kind");
    if (!kind)
        return fail(kind.error());
    auto itemId = readString(args, "itemId");
    if (!itemId)
        return fail(itemId.error());
    const auto label = embedLabel(*kind, *itemId);
    if (!label)
        return std::optional<Target>();
    // `embedKind` is dereferenced without a check, which relies on `embedLabel` giving a label
    // only for kinds that `embedKind` knows.
    return std::optional<Target>(Target{*embedKind(*kind), *itemId, *label});
}

// Answers an object with `opened`. The layout can ask for the same view again and again, so the
// registry check comes first and spares the GUI thread when nothing would change.
Result<Json> ensure(Embeds& embeds, const app::Args& args)
{
    auto which = target(args);
    if (!which)
        return fail(which.error());
    auto url = readString(args, "url");
    if (!url)
        return fail(url.error());
    auto box = readBox(args);
    if (!box)
        return fail(box.error());
    auto zoom = readZoom(args);
    if (!zoom)
        return fail(zoom.error());
    if (!*which)
        return Json{{"opened", false}};
    // Trimmed once here, so the registry check, the vetting and the page comparison all see the
    // same text.
    const QString trimmed = QString::fromStdString(*url).trimmed();
    if (unchangedView(embeds, (*which)->label, trimmed, *box, *zoom))
        return Json{{"opened", true}};
    // The closure copies the target, URL, box and zoom. The final `false` is the answer if the GUI
    // work cannot be run.
    const bool opened = awaitGui<bool>(
        embeds.host,
        [&embeds, t = **which, trimmed, b = *box, z = *zoom] {
            return ensureOnGui(embeds, t, trimmed, b, z);
        },
        false);
    return Json{{"opened", opened}};
}

// Moves an existing view and never creates one: false means that the kind is unknown or no view
// has the label. The zoom is applied before the box.
Result<Json> setBounds(Embeds& embeds, const app::Args& args)
{
    auto which = target(args);
    if (!which)
        return fail(which.error());
    auto box = readBox(args);
    if (!box)
        return fail(box.error());
    auto zoom = readZoom(args);
    if (!zoom)
        return fail(zoom.error());
    if (!*which)
        return Json(false);
    const bool done = awaitGui<bool>(
        embeds.host,
        [&embeds, label = (*which)->label, b = *box, z = *zoom] {
            EmbedWindow* view = embeds.views->find(label);
            if (!view)
                return false;
            if (z)
                applyZoom(embeds, *view, label, *z);
            applyBounds(embeds, *view, label, b);
            return true;
        },
        false);
    return Json(done);
}

Result<Json> setVisible(Embeds& embeds, const app::Args& args)
{
    auto which = target(args);
    if (!which)
        return fail(which.error());
    auto visible = args.required<bool>("visible");
    if (!visible)
        return fail(visible.error());
    auto zoom = readZoom(args);
    if (!zoom)
        return fail(zoom.error());
    if (!*which)
        return Json(false);
    const bool done = awaitGui<bool>(
        embeds.host,
        [&embeds, label = (*which)->label, show = *visible, z = *zoom] {
            EmbedWindow* view = embeds.views->find(label);
            if (!view)
                return false;
            // A zoom sent along with a hide request is ignored. When showing, it is set first, so
            // the view does not appear at the old size and then jump.
            if (show && z)
                applyZoom(embeds, *view, label, *z);
            // This records what the caller wants. The view itself turns that wish into what is
            // shown.
            view->setWanted(show);
            return true;
        },
        false);
    return Json(done);
}

// Answers whether there was a view to close. The registry entry is dropped in either case.
Result<Json> destroy(Embeds& embeds, const app::Args& args)
{
    auto which = target(args);
    if (!which)
        return fail(which.error());
    if (!*which)
        return Json(false);
    const std::string label = (*which)->label;
    // Emptied first, so the same label can be created again at once with fresh hooks.
    embeds.registry->forget(label);
    const bool closed = awaitGui<bool>(
        embeds.host, [&embeds, label] { return embeds.views->close(label); }, false);
    return Json(closed);
}

// GUI thread work on an existing view: false when there is none.
template <typename Work>
bool onView(Embeds& embeds, const std::string& label, Work work)
{
    return awaitGui<bool>(
        embeds.host,
        [&embeds, label, work] {
            EmbedWindow* view = embeds.views->find(label);
            return view ? work(*view) : false;
        },
        false);
}

// Sends an existing view to another address. Vetting comes before the lookup, so a refused address
// raises the blocked event and answers false even when the label has no view.
Result<Json> navigate(Embeds& embeds, const app::Args& args)
{
    auto which = target(args);
    if (!which)
        return fail(which.error());
    auto url = readString(args, "url");
    if (!url)
        return fail(url.error());
    if (!*which)
        return Json(false);
    const Target t = **which;
    const QString trimmed = QString::fromStdString(*url).trimmed();
    const auto vetted = vetEmbedUrl(
        trimmed, [&](const std::string& text) { emitBlocked(embeds.host, t, text); });
    if (!vetted)
        return Json(false);
    auto go = [&embeds, t, trimmed, to = *vetted](EmbedWindow& view) {
        // Installed before the comparison below, so a YouTube page that is already shown gets its
        // hook too, and before the load, whose request needs it.
        if (isYoutubeEmbedUrl(trimmed))
            installReferer(embeds, view, t.label);
        // Loading the page shown again would blank it: the same address is already there.
        if (showsUrl(view.page()->url(), trimmed))
            return true;
        if (t.kind == "google")
            view.page()->runJavaScript(QString::fromUtf8(kUnloadClearScript));
        view.page()->load(to);
        return true;
    };
    const bool done = onView(embeds, t.label, go);
    return Json(done);
}

Result<Json> reload(Embeds& embeds, const app::Args& args)
{
    auto which = target(args);
    if (!which)
        return fail(which.error());
    if (!*which)
        return Json(false);
    // True means that the reload was started on an existing view, not that the page has finished
    // loading.
    return Json(onView(embeds, (*which)->label, [](EmbedWindow& view) {
        view.page()->triggerAction(QWebEnginePage::Reload);
        return true;
    }));
}

// Runs a script in the page, its value ignored.
Result<Json> runScript(Embeds& embeds, const app::Args& args, std::optional<QString> script)
{
    // With a script given, as `back` and `forward` do, no `script` argument is read. With none, as
    // for `eval`, the argument is required. The answer says only that the script was handed to a
    // view, since scripts run asynchronously.
    auto which = target(args);
    if (!which)
        return fail(which.error());
    if (!script) {
        auto given = readString(args, "script");
        if (!given)
            return fail(given.error());
        script = QString::fromStdString(*given);
    }
    if (!*which)
        return Json(false);
    return Json(onView(embeds, (*which)->label, [code = *script](EmbedWindow& view) {
        view.page()->runJavaScript(code);
        return true;
    }));
}

Result<Json> back(Embeds& embeds, const app::Args& args)
{
    return runScript(embeds, args, QStringLiteral("history.back()"));
}

Result<Json> forward(Embeds& embeds, const app::Args& args)
{
    return runScript(embeds, args, QStringLiteral("history.forward()"));
}

Result<Json> eval(Embeds& embeds, const app::Args& args)
{
    return runScript(embeds, args, std::nullopt);
}

// Answers as soon as the script has been handed over. The value follows in an event carrying the
// caller's `token`, which is how the caller matches a result to its request when several are
// pending.
Result<Json> evalResult(Embeds& embeds, const app::Args& args)
{
    auto which = target(args);
    if (!which)
        return fail(which.error());
    auto script = readString(args, "script");
    if (!script)
        return fail(script.error());
    auto token = readString(args, "token");
    if (!token)
        return fail(token.error());
    if (!*which)
        return Json(false);
    const Target t = **which;
    return Json(onView(embeds, t.label, [&embeds, t, code = QString::fromStdString(*script),
                                         token = *token](EmbedWindow& view) {
        EmbedPage* page = view.page();
        // The callback runs later, after the command has returned, so it owns copies of the
        // context and token and does not touch `embeds`.
        page->runJavaScript(code, [alive = page->alive(), context = contextOf(embeds, t),
                                   token](const QVariant& value) {
            // A page going away answers its pending scripts empty: no event for those.
            if (alive.expired())
                return;
            Json payload = embedPayload(context);
            payload["token"] = token;
            payload["result"] = scriptResultJson(value);
            context.emit(kEmbedEvalResultEvent, payload);
        });
        return true;
    }));
}

// Developer tools are not offered for embedded views.
Result<Json> devtools(Embeds&, const app::Args& args)
{
    // The arguments are still checked, so a malformed call fails here as it does for the other
    // commands.
    auto which = target(args);
    if (!which)
        return fail(which.error());
    return Json(false);
}

// Cuts areas out of a view. The shape of `holes` is checked in a second step, and its error is
// worded with the argument and command name.
Result<Json> setClipHoles(Embeds& embeds, const app::Args& args)
{
    auto which = target(args);
    if (!which)
        return fail(which.error());
    auto given = args.required<Json>("holes");
    if (!given)
        return fail(given.error());
    auto holes = readClipHoles(*given);
    if (!holes)
        return fail("invalid args `holes` for command `" + args.command() + "`: " +
                    holes.error());
    if (!*which)
        return Json(false);
    const std::string label = (*which)->label;
    // Answered from the registry, so a closed view costs no trip to the GUI thread.
    if (!embeds.registry->isOpen(label))
        return Json(false);
    const double scale = embeds.views->scale();
    // `applyClipHoles` is given a callback that reports failure as text and success as an empty
    // optional. The view is looked up again in the GUI closure because it may have closed since
    // the `isOpen` check.
    const bool done = applyClipHoles(
        *embeds.registry, label, scale, *holes, [&](const ClipPlan& plan) {
            // `logicalHoles` converts the plan with the same scale that was passed to
            // `applyClipHoles`. This happens while the closure is being built, so the GUI thread
            // only receives finished rectangles.
            return awaitGui<std::optional<std::string>>(
                embeds.host,
                [&embeds, label, cut = logicalHoles(plan, scale)]()
                    -> std::optional<std::string> {
                    EmbedWindow* view = embeds.views->find(label);
                    if (!view)
                        return std::string("the view is gone");
                    if (!view->hasMainView())
                        logLine("[embed] clip holes failed (" + label + "): main window missing");
                    std::vector<QRect> rects;
                    for (const ClipRect& r : cut)
                        rects.emplace_back(r.x, r.y, r.w, r.h);
                    view->setHoles(std::move(rects));
                    return std::nullopt;
                },
                std::optional<std::string>("the program is shutting down"));
        });
    return Json(done);
}

Result<Json> setPolicy(Embeds& embeds, const app::Args& args)
{
    auto enabled = args.required<bool>("enabled");
    if (!enabled)
        return fail(enabled.error());
    auto hosts = args.required<std::vector<std::string>>("hosts");
    if (!hosts)
        return fail(hosts.error());
    // The new policy replaces the old one as a whole. Entries that normalise to nothing are left
    // out: three entries of which one comes out empty give a policy with two hosts.
    EmbedPolicy policy{*enabled, {}};
    for (const std::string& entry : *hosts) {
        std::string host = normalizeBlocklistEntry(entry);
        if (!host.empty())
            policy.hosts.push_back(std::move(host));
    }
    embeds.registry->setPolicy(std::move(policy));
    return Json(true);
}

template <typename Body>
app::Handler embedHandler(std::shared_ptr<Embeds> embeds, Body body)
{
    // Each handler holds its own share of the state, which therefore lives as long as any command
    // can still be called. The `Call` argument is not used.
    return app::answering([embeds, body](const app::Args& args, const app::Call&) {
        return body(*embeds, args);
    });
}

} // namespace

Result<void> registerEmbed(app::Host& host)
{
    // Events are declared before anything that could emit them is set up. Each step below returns
    // its error at once, so a failure means that the later steps were not done.
    if (auto declared =
            host.events.declare({kEmbedBlockedEvent, kEmbedUrlEvent, kEmbedTitleEvent,
                                 kEmbedPopupEvent, kEmbedLoadErrorEvent, kEmbedEvalResultEvent});
        !declared)
        return declared;
    auto registry = std::make_shared<EmbedRegistry>();
    host.states.manage(registry);
    // One staging object is shared by the download commands and the views, so files staged by a
    // view are found by the commands that save or discard them.
    auto staging = std::make_shared<DownloadStaging>();
    if (auto downloads = registerDownloads(host, staging); !downloads)
        return downloads;
    auto embeds = std::make_shared<Embeds>(
        Embeds{host, registry, std::make_shared<EmbedViews>(host, staging)});
    // Views whose label starts with `embed-` are closed one by one so that their registry entries
    // go too, and `closeAll` takes the rest. `rfind` with position 0 matches only at the start:
    // `embed-a` qualifies, `my-embed-a` does not.
    host.onMainWindowDestroyed([embeds] {
        for (const std::string& label : embeds->views->labels()) {
            if (label.rfind("embed-", 0) == 0)
                closeEmbedByLabel(*embeds, label);
        }
        embeds->views->closeAll();
    });
    // The Google windows get the same closing function, so a view closed from there is dropped
    // from the registry as well.
    if (auto google = registerGoogleWindows(
            host, embeds->views,
            [embeds](const std::string& label) { return closeEmbedByLabel(*embeds, label); });
        !google)
        return google;
    // Handlers run on task threads because they wait for the GUI thread. `embed_set_policy` runs
    // on the GUI thread itself, which works because it only touches the registry and never waits.
    const auto main = app::Window::Main;
    const auto tasks = app::Thread::Tasks;
    return host.commands.addAll(
        "windows", {
                       {"embed_ensure", main, tasks, embedHandler(embeds, ensure)},
                       {"embed_set_bounds", main, tasks, embedHandler(embeds, setBounds)},
                       {"embed_set_visible", main, tasks, embedHandler(embeds, setVisible)},
                       {"embed_destroy", main, tasks, embedHandler(embeds, destroy)},
                       {"embed_navigate", main, tasks, embedHandler(embeds, navigate)},
                       {"embed_reload", main, tasks, embedHandler(embeds, reload)},
                       {"embed_back", main, tasks, embedHandler(embeds, back)},
                       {"embed_forward", main, tasks, embedHandler(embeds, forward)},
                       {"embed_eval", main, tasks, embedHandler(embeds, eval)},
                       {"embed_eval_result", main, tasks, embedHandler(embeds, evalResult)},
                       {"embed_devtools", main, tasks, embedHandler(embeds, devtools)},
                       {"embed_set_clip_holes", main, tasks,
                        embedHandler(embeds, setClipHoles)},
                       {"embed_set_policy", main, app::Thread::Gui,
                        embedHandler(embeds, setPolicy)},
                   });
}

} // namespace vantrel::windows
