/*
 * Connects the Duet session state to the host application. `registerArea` declares the events,
 * adds the set-up step and registers the commands; `createState` builds one `DuetState` and one
 * `SnapshotUploads` and gives both to `host.states`, where handlers look them up on each call. A
 * handler takes its arguments out of `Args`, returns the first failure, and otherwise passes the
 * work to the state and answers in JSON. In the other direction the state reports through the two
 * sinks built here, which share one `mainAlive` flag with the window-destroyed hook.
 */
#include "duet/area.h"

#include "app/asset_scheme.h"
#include "app/host.h"
#include "core/log.h"
#include "duet/identity_store.h"
#include "duet/protocol.h"
#include "duet/quic_transport.h"
#include "duet/snapshot_uploads.h"
#include "duet/state.h"
#include "platform/folders.h"

#include <atomic>
#include <memory>
#include <pwd.h>
#include <unistd.h>

namespace vantrel::duet {
namespace {

const QString kMainLabel = QStringLiteral("main");
// The most the goodbye may hold the program's exit.
constexpr std::chrono::milliseconds kLeaveBudget{1'500};

// The state receives this function as `environment.bind`, so the key arrives as an argument and
// nothing here holds on to it beyond the configuration.
Result<std::shared_ptr<Endpoint>> bindProgramEndpoint(const SecretKey& key)
{
    QuicConfig config;
    config.endpoint.secretKey = key;
    config.endpoint.alpns = {std::string(kAlpn)};
    // The unspecified IPv6 address takes in every interface, and port 0 lets the system choose a
    // free port, so the port is not known before the bind.
    config.bindAddress = IpAddr(asio::ip::address_v6::any(), 0);
    return bindQuicEndpoint(config);
}

// Events go to the main window while it exists, else to every window.
std::function<void(std::string_view, std::string)>
eventSink(app::Host& host, std::shared_ptr<std::atomic<bool>> mainAlive)
{
    // The host is captured by reference and must outlive every copy of this function. The flag is
    // shared, so it stays valid after `createState` returns and a later change to it is seen here.
    return [&host, mainAlive](std::string_view name, std::string payloadJson) {
        // The size is passed along because a string view need not end in a zero byte.
        const QString event = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
        // The flag is read anew for each event, so the route changes as soon as the main window is
        // gone.
        const bool sent = mainAlive->load() ? host.emitTo(kMainLabel, event, payloadJson)
                                            : host.emitToAll(event, payloadJson);
        // A refused event is logged and dropped; the caller gets no result and cannot retry on it.
        if (!sent)
            logLine("[duet] emit " + std::string(name) +
                    " failed: the window shell refused the event");
    };
}

// A large `duet:blob` goes with its data URL beside the channel, to the windows eventSink uses.
std::function<void(std::string, std::shared_ptr<const std::string>)>
blobSink(app::Host& host, std::shared_ptr<std::atomic<bool>> mainAlive)
{
    return
        [&host, mainAlive](std::string payloadJson, std::shared_ptr<const std::string> dataUrl) {
            // Read once per blob, so that every window label is judged by the same answer even if
            // the main window goes while the windows are being picked.
            const bool toMain = mainAlive->load();
            // With `toMain` true only the label "main" passes the filter; with it false every
            // label does. The data URL travels as a separate text named `dataUrl`, so the JSON
            // payload stays small.
            const bool sent = host.emitWithTextWhere(
                [toMain](const QString& label) { return !toMain || label == kMainLabel; },
                QStringLiteral("duet:blob"), payloadJson,
                app::EventText{"dataUrl", std::move(dataUrl)});
            if (!sent)
                logLine("[duet] emit duet:blob failed: the window shell refused the event");
        };
}

// Runs as a set-up step, once the window, if there is one, is known. No branch here returns a
// failure: even a missing data folder only leaves `appData` empty.
Result<void> createState(app::SetupContext& context)
{
    app::Host& host = context.host;
    std::optional<std::filesystem::path> appData = host.folders.appData;
    // The host's own folder wins, and the platform is asked only when the host has none. If that
    // fails too, `loadIdentity` is given an empty path and has to manage without a folder.
    if (!appData) {
        if (auto resolved = platform::appDataDir())
            appData = *resolved;
    }
    // Without a main window the flag starts false and stays so, because the hook that writes it is
    // added only when there is a window. Events then go to every window from the start.
    auto mainAlive = std::make_shared<std::atomic<bool>>(context.window != nullptr);

    DuetEnvironment environment;
    environment.identity = loadIdentity(appData, [](std::string_view line) { logLine(line); });
    environment.appVersion = VANTREL_VERSION;
    environment.bind = bindProgramEndpoint;
    environment.emit = eventSink(host, mainAlive);
    environment.emitBlob = blobSink(host, mainAlive);
    environment.log = [](std::string_view line) { logLine(line); };
    environment.hostName = computerName();
    // The environment is moved from and must not be used after this line. Both sinks inside it
    // keep their own share of `mainAlive`.
    auto state = DuetState::create(std::move(environment));
    host.states.manage(state);
    auto uploads = std::make_shared<SnapshotUploads>(app::kAppOrigin);
    host.states.manage(uploads);
    if (context.window) {
        // The peer is told the session is over; nothing waits for it here.
        host.onMainWindowDestroyed([&host, mainAlive, weak = std::weak_ptr<DuetState>(state)] {
            // Cleared before the leave is started, so that events the leave gives rise to are no
            // longer sent to a window that is gone.
            mainAlive->store(false);
            // The hook holds the state weakly and so does not prolong its life. The spawned task
            // takes a strong pointer instead, which keeps the state in being until `leave`
            // returns.
            if (auto alive = weak.lock())
                host.runtime.spawn([alive] { alive->leave(); });
        });
    }
    // Exit hooks run before the window goes, so the goodbye is said here first, within a
    // bound; then closing the endpoint ends every loop and they are joined. No snapshot is
    // taken in any more from then on.
    host.onExit([state, uploads] {
        // The hook holds strong pointers to both objects, so they are still there at exit whatever
        // else has let go of them. `leaveWithin` has to precede `shutdown`, since the goodbye
        // needs an open endpoint.
        uploads->stop();
        state->leaveWithin(kLeaveBudget);
        state->shutdown();
    });
    return {};
}

Result<std::shared_ptr<DuetState>> stateFor(const app::Host& host, const app::Call& call)
{
    return host.states.get<DuetState>("duet", call.name);
}

// A command body that needs the state.
template <typename Body> app::Handler withState(app::Host& host, Body body)
{
    // The state is looked up on each call, not at registration, because the commands can be
    // registered before `createState` has run. The body is copied into the handler, while the host
    // is kept by reference.
    return app::answering(
        [&host, body](const app::Args& args, const app::Call& call) -> Result<Json> {
            auto state = stateFor(host, call);
            if (!state)
                return fail(state.error());
            // The local `state` holds a shared pointer until the body returns, so the reference
            // handed to the body stays valid for the whole call.
            return body(**state, args);
        });
}

// Turns a result without a value into a command answer: success becomes JSON null, and a failure
// keeps its text.
Result<Json> nullAnswer(Result<void> done)
{
    if (!done)
        return fail(done.error());
    return Json(nullptr);
}

// The data URL of a push: the argument itself, or the text uploaded beside the channel.
Result<std::optional<std::string>> snapshotText(const app::Host& host, const app::Args& args)
{
    // An upload takes precedence: when `snapshotUpload` is given, `pngDataUrl` is not looked at.
    auto upload = args.optional<std::string>("snapshotUpload");
    if (!upload)
        return fail(upload.error());
    // Two kinds of absence meet here. A failed result means a bad argument, while an empty
    // optional means the argument was left out. With neither argument given the answer is an empty
    // optional, which `pushItem` treats as an item without a snapshot.
    if (!*upload)
        return args.optional<std::string>("pngDataUrl");
    // No `Call` reaches this helper, so the command name is written out; `duet_push_item` is the
    // one command that leads here.
    auto uploads = host.states.get<SnapshotUploads>("duet", "duet_push_item");
    if (!uploads)
        return fail(uploads.error());
    auto text = (*uploads)->take(**upload);
    if (!text)
        return fail(text.error());
    return std::optional<std::string>(std::move(*text));
}

// Each argument is checked in turn and the first failure ends the push, so the state sees an item
// only when all of its parts could be read.
Result<Json> pushItem(const app::Host& host, DuetState& state, const app::Args& args)
{
    auto itemId = args.required<std::string>("itemId");
    if (!itemId)
        return fail(itemId.error());
    auto payload = args.required<Json>("payload");
    if (!payload)
        return fail(payload.error());
    auto dataUrl = snapshotText(host, args);
    if (!dataUrl)
        return fail(dataUrl.error());
    auto width = args.optional<std::uint32_t>("width");
    if (!width)
        return fail(width.error());
    auto height = args.optional<std::uint32_t>("height");
    if (!height)
        return fail(height.error());
    std::optional<Snapshot> snapshot;
    // Without a data URL the width and height are still checked for type but have no further
    // effect.
    if (*dataUrl) {
        // A size left out is passed on as 0, so `readSnapshot` cannot tell a missing size from a
        // given 0.
        auto read = readSnapshot(**dataUrl, width->value_or(0), height->value_or(0));
        if (!read)
            return fail(read.error());
        snapshot = std::move(*read);
    }
    auto seq = state.pushItem(*itemId, *payload, snapshot);
    if (!seq)
        return fail(seq.error());
    // The page gets the number the state gave this push.
    return Json(*seq);
}

} // namespace

std::string computerName()
{
    // The array starts zeroed and `gethostname` is told of one byte less, so byte 255 stays zero.
    // A name cut off at 255 bytes therefore still ends properly even if the system writes no
    // terminator.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0')
        return name;
    // Looks up the effective user. The record belongs to the C library and may be overwritten by a
    // later call, so the name is copied into the returned string at once.
    if (const passwd* user = ::getpwuid(::geteuid()); user && user->pw_name && *user->pw_name)
        return user->pw_name;
    // `getlogin` may return null, for instance in a process without a controlling terminal, hence
    // the test before the text is read.
    if (const char* login = ::getlogin(); login && *login)
        return login;
    return "Unknown";
}

Result<void> registerArea(app::Host& host)
{
    // Declaring comes first: if the host refuses the events, neither the set-up step nor the
    // commands are added.
    if (auto declared = host.events.declare(
            {"duet:connected", "duet:reconnecting", "duet:disconnected", "duet:error",
             "duet:signal", "duet:item", "duet:item-removed", "duet:clear", "duet:blob"});
        !declared)
        return declared;
    host.setup.add(app::SetupPhase::DuetIdentity, "duet identity", createState);

    using app::Args;
    using app::Call;
    // Each command is bound to the main window and runs on the task threads. The handlers keep
    // `host` by reference, so it must outlive the command table.
    return host.commands.addAll(
        "duet",
        {
            {"duet_get_invite", app::Window::Main, app::Thread::Tasks,
             app::answering([&host](const Args&, const Call& call) -> Result<Json> {
                 auto state = stateFor(host, call);
                 if (!state)
                     return fail(state.error());
                 auto invite = (*state)->makeInvite();
                 if (!invite)
                     return fail(invite.error());
                 return Json(*invite);
             })},
            {"duet_connect", app::Window::Main, app::Thread::Tasks,
             app::answering([&host](const Args& args, const Call& call) -> Result<Json> {
                 auto state = stateFor(host, call);
                 if (!state)
                     return fail(state.error());
                 auto invite = args.required<std::string>("invite");
                 if (!invite)
                     return fail(invite.error());
                 auto displayName = args.optional<std::string>("displayName");
                 if (!displayName)
                     return fail(displayName.error());
                 // A display name left out arrives as an empty optional, which is distinct from an
                 // empty string.
                 auto answer = (*state)->connect(*invite, *displayName);
                 if (!answer)
                     return fail(answer.error());
                 return Json{{"remoteId", answer->remoteId}, {"remoteName", answer->remoteName}};
             })},
            {"duet_set_display_name", app::Window::Main, app::Thread::Tasks,
             withState(host,
                       [](DuetState& state, const Args& args) -> Result<Json> {
                           auto name = args.required<std::string>("name");
                           if (!name)
                               return fail(name.error());
                           state.setDisplayName(*name);
                           return Json(nullptr);
                       })},
            {"duet_disconnect", app::Window::Main, app::Thread::Tasks,
             withState(host,
                       [](DuetState& state, const Args& args) -> Result<Json> {
                           auto reason = args.optional<std::string>("reason");
                           if (!reason)
                               return fail(reason.error());
                           state.disconnect(*reason);
                           return Json(nullptr);
                       })},
            {"duet_send_signal", app::Window::Main, app::Thread::Tasks,
             withState(host,
                       [](DuetState& state, const Args& args) -> Result<Json> {
                           auto payload = args.required<Json>("payload");
                           if (!payload)
                               return fail(payload.error());
                           return nullAnswer(state.sendFrame(Signal{*payload}));
                       })},
            {"duet_push_item", app::Window::Main, app::Thread::Tasks,
             withState(host, [&host](DuetState& state,
                                     const Args& args) { return pushItem(host, state, args); })},
            {"duet_snapshot_upload", app::Window::Main, app::Thread::Tasks,
             app::answering([&host](const Args& args, const Call& call) -> Result<Json> {
                 // This command needs the upload store and not the session state, so it does its
                 // own lookup instead of going through `withState`.
                 auto uploads = host.states.get<SnapshotUploads>("duet", call.name);
                 if (!uploads)
                     return fail(uploads.error());
                 auto length = args.required<std::uint32_t>("length");
                 if (!length)
                     return fail(length.error());
                 // First step of a push with a large picture: the page is given a slot for a text
                 // of this length, and `duet_push_item` later fetches the uploaded text through
                 // its `snapshotUpload` argument.
                 auto slot = (*uploads)->open(*length);
                 if (!slot)
                     return fail(slot.error());
                 return Json{{"id", slot->id}, {"url", slot->url}, {"token", slot->token}};
             })},
            {"duet_remove_item", app::Window::Main, app::Thread::Tasks,
             withState(host,
                       [](DuetState& state, const Args& args) -> Result<Json> {
                           auto itemId = args.required<std::string>("itemId");
                           if (!itemId)
                               return fail(itemId.error());
                           // Removals go out directly as a frame, as signals and clears do; only a
                           // push goes through `DuetState::pushItem`, which hands back a number.
                           return nullAnswer(state.sendFrame(ItemRemoved{*itemId}));
                       })},
            {"duet_clear", app::Window::Main, app::Thread::Tasks,
             withState(host,
                       [](DuetState& state, const Args&) -> Result<Json> {
                           return nullAnswer(state.sendFrame(Clear{}));
                       })},
            {"duet_status", app::Window::Main, app::Thread::Tasks,
             withState(host,
                       [](DuetState& state, const Args&) -> Result<Json> {
                           return statusJson(state.status());
                       })},
        });
}

} // namespace vantrel::duet
