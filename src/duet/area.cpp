#include "duet/area.h"

#include "app/host.h"
#include "core/log.h"
#include "duet/identity_store.h"
#include "duet/protocol.h"
#include "duet/quic_transport.h"
#include "duet/state.h"
#include "platform/folders.h"

#include <atomic>
#include <memory>
#include <pwd.h>
#include <unistd.h>

namespace vantrel::duet {
namespace {

const QString kMainLabel = QStringLiteral("main");

Result<std::shared_ptr<Endpoint>> bindProgramEndpoint(const SecretKey& key)
{
    QuicConfig config;
    config.endpoint.secretKey = key;
    config.endpoint.alpns = {std::string(kAlpn)};
    config.bindAddress = IpAddr(asio::ip::address_v6::any(), 0);
    return bindQuicEndpoint(config);
}

// Events go to the main window while it exists, else to every window.
std::function<void(std::string_view, std::string)>
eventSink(app::Host& host, std::shared_ptr<std::atomic<bool>> mainAlive)
{
    return [&host, mainAlive](std::string_view name, std::string payloadJson) {
        const QString event = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
        const bool sent = mainAlive->load() ? host.emitTo(kMainLabel, event, payloadJson)
                                            : host.emitToAll(event, payloadJson);
        if (!sent)
            logLine("[duet] emit " + std::string(name) +
                    " failed: the window shell refused the event");
    };
}

Result<void> createState(app::SetupContext& context)
{
    app::Host& host = context.host;
    std::optional<std::filesystem::path> appData = host.folders.appData;
    if (!appData) {
        if (auto resolved = platform::appDataDir())
            appData = *resolved;
    }
    auto mainAlive = std::make_shared<std::atomic<bool>>(context.window != nullptr);
    if (context.window)
        host.onMainWindowDestroyed([mainAlive] { mainAlive->store(false); });

    DuetEnvironment environment;
    environment.identity = loadIdentity(appData, [](std::string_view line) { logLine(line); });
    environment.appVersion = VANTREL_VERSION;
    environment.bind = bindProgramEndpoint;
    environment.emit = eventSink(host, mainAlive);
    environment.log = [](std::string_view line) { logLine(line); };
    environment.hostName = computerName();
    auto state = DuetState::create(std::move(environment));
    host.states.manage(state);
    // Before the runtime stops: closing the endpoint ends the loops, then they are joined.
    host.onExit([state] { state->shutdown(); });
    return {};
}

Result<std::shared_ptr<DuetState>> stateFor(const app::Host& host, const app::Call& call)
{
    return host.states.get<DuetState>("duet", call.name);
}

} // namespace

std::string computerName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0')
        return name;
    if (const passwd* user = ::getpwuid(::geteuid()); user && user->pw_name && *user->pw_name)
        return user->pw_name;
    if (const char* login = ::getlogin(); login && *login)
        return login;
    return "Unknown";
}

Result<void> registerArea(app::Host& host)
{
    if (auto declared = host.events.declare(
            {"duet:connected", "duet:reconnecting", "duet:disconnected", "duet:error",
             "duet:signal", "duet:item", "duet:item-removed", "duet:clear", "duet:blob"});
        !declared)
        return declared;
    host.setup.add(app::SetupPhase::DuetIdentity, "duet identity", createState);

    using app::Args;
    using app::Call;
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
                 auto answer = (*state)->connect(*invite, *displayName);
                 if (!answer)
                     return fail(answer.error());
                 return Json{{"remoteId", answer->remoteId}, {"remoteName", answer->remoteName}};
             })},
        });
}

} // namespace vantrel::duet
