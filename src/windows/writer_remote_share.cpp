/*
 * Runs one share of the writer desk at a time and ties together what it needs: a token, a running
 * server, reachable addresses and a keep-awake request. Starting a share goes through these in
 * turn, since the URLs need the server's port and the QR code needs the first URL. Commands reach
 * a single manager, whose mutex covers each operation from start to end, and an exception inside
 * one makes the manager refuse later work. The helpers for tokens, addresses and QR codes keep no
 * state of their own. Stopping closes the server first and then lets the machine sleep again.
 */
#include "windows/writer_remote_share.h"

#include "app/host.h"
#include "core/log.h"

#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <qrencode.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantrel::writer_remote {

namespace {

// Any routable internet address serves: a UDP connect only picks the route.
constexpr char kProbeTarget[] = "203.0.113.1";
// Limit for each single bus call. KeepAwake::acquire() can make two in a row while start() holds
// the manager's mutex, so a larger value also lengthens the wait of other commands.
constexpr int kBusTimeoutMs = 3000;

// Appends the lowest byte first: 0x1234 in 4 bytes becomes 34 12 00 00. From the ninth byte on it
// writes zeros, which is how a 64-bit clock value fills 16 bytes.
void putLittleEndian(std::vector<unsigned char>& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        out.push_back(i < 8 ? static_cast<unsigned char>(value & 0xff) : 0);
        if (i < 8)
            value >>= 8;
    }
}

std::optional<std::uint32_t> parseIpv4(const std::string& text)
{
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1)
        return std::nullopt;
    return ntohl(address.s_addr);
}

std::string ipv4Text(std::uint32_t hostOrder)
{
    in_addr address{};
    address.s_addr = htonl(hostOrder);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// A family other than IPv4 or IPv6 gives an empty string, which add_candidate() later drops
// because it does not parse.
std::string addressText(const sockaddr* address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                  sizeof text);
    else if (address->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
                  sizeof text);
    return text;
}

std::string errorText(const QDBusMessage& reply)
{
    return (reply.errorName() + QStringLiteral(": ") + reply.errorMessage()).toStdString();
}

} // namespace

TokenSeed fresh_token_seed()
{
    TokenSeed seed;
    seed.pid = static_cast<std::uint32_t>(::getpid());
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives a negative count, which the cast to unsigned would turn into a
    // huge number; nanos stays unset instead.
    if (since.count() >= 0)
        seed.nanos = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
    for (auto& value : seed.random)
        randombytes_buf(&value, sizeof value);
    return seed;
}

// Hashes 52 bytes when the clock is known (4 + 16 + 4 * 8) and 36 when it is not, as a missing
// clock adds no bytes at all. The same seed gives the same token.
std::string make_token(const TokenSeed& seed)
{
    std::vector<unsigned char> bytes;
    putLittleEndian(bytes, seed.pid, 4);
    if (seed.nanos)
        putLittleEndian(bytes, *seed.nanos, 16);
    for (const std::uint64_t value : seed.random)
        putLittleEndian(bytes, value, 8);
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, bytes.data(), bytes.size());
    std::string token;
    // The mask leaves 0 to 31, so kTokenAlphabet must keep exactly 32 characters for each index to
    // be valid and equally likely. A digest byte of 0xEB gives 11, which is 'B'. Eight characters
    // carry 40 bits.
    for (int i = 0; i < 8; ++i)
        token.push_back(kTokenAlphabet[digest[i] & 0x1f]);
    return token;
}

void add_candidate(std::vector<std::string>& list, const std::string& address)
{
    const auto ip = parseIpv4(address);
    if (!ip)
        return;
    // Each shift keeps just the network prefix. For 172.16/12 that is the first octet and the
    // upper half of the second: 172.20.x.x has 20 = 0x14, upper half 1, and matches, while
    // 172.32.x.x has upper half 2 and does not.
    const bool isPrivate = (*ip >> 24) == 10 || (*ip >> 20) == ((172u << 4) | 1u) ||
                           (*ip >> 16) == ((192u << 8) | 168u);
    if (!isPrivate)
        return;
    // The text is written anew from the number, so list entries share one spelling and comparing
    // strings is enough to find duplicates.
    std::string text = ipv4Text(*ip);
    if (std::find(list.begin(), list.end(), text) == list.end())
        list.push_back(std::move(text));
}

std::optional<std::string> probe_lan_ipv4()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> found;
    // Binding to any address with port 0 leaves both choices to the system, so the later connect
    // can settle the source address.
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(80);
    inet_pton(AF_INET, kProbeTarget, &target.sin_addr);
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    // The order matters: the socket has no specific local address until connect has picked a
    // route, and getsockname then reads it. A failure at any step leaves the result empty, and the
    // socket is still closed below.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
        local.ss_family == AF_INET)
        found = addressText(reinterpret_cast<sockaddr*>(&local));
    ::close(fd);
    return found;
}

std::vector<std::string> host_name_addresses()
{
    // One byte is held back from gethostname, so the name stays zero-terminated even if it is cut
    // short.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    // Without a socket type the resolver may return the same address once for each type. Both
    // families are asked for; loopback, public and IPv6 entries fall away later in
    // add_candidate().
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, "0", &hints, &found) != 0)
        return {};
    std::vector<std::string> out;
    for (addrinfo* entry = found; entry; entry = entry->ai_next)
        if (entry->ai_addr)
            out.push_back(addressText(entry->ai_addr));
    ::freeaddrinfo(found);
    return out;
}

std::vector<std::string> arrange_addresses(const std::optional<std::string>& probe,
                                           const std::vector<std::string>& resolved,
                                           const std::optional<std::string>& probeAgain)
{
    std::vector<std::string> list;
    if (probe)
        add_candidate(list, *probe);
    for (const std::string& address : resolved)
        add_candidate(list, address);
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    if (probeAgain) {
        const auto it = std::find(list.begin(), list.end(), *probeAgain);
        // Moves the match to the front and keeps the rest sorted: A, B, C with C probed becomes C,
        // A, B. A probed address that is not in the list changes nothing. The front entry matters
        // because start() makes the main URL and the QR code from it.
        if (it != list.end())
            std::rotate(list.begin(), it, it + 1);
    }
    return list;
}

// The second probe runs after the name lookup, so the first place follows the route as it is at
// the end. That probe can only reorder: an address found by it alone is not added.
std::vector<std::string> lan_addresses()
{
    const auto probe = probe_lan_ipv4();
    const auto resolved = host_name_addresses();
    return arrange_addresses(probe, resolved, probe_lan_ipv4());
}

// The closing slash makes relative references in the page resolve beneath the token.
std::string share_url(const std::string& address, std::uint16_t port, const std::string& token)
{
    return "http://" + address + ":" + std::to_string(port) + "/" + token + "/";
}

std::string qr_svg(const std::string& text)
{
    if (text.empty())
        return {};
    // Version 0 lets the library pick the size. The last argument keeps letter case; without it
    // the lower-case part of the URL would be encoded as capitals.
    QRcode* code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    if (!code)
        return {};
    const int n = code->width;
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
                      std::to_string(n) + " " + std::to_string(n) +
                      "\" shape-rendering=\"crispEdges\" aria-hidden=\"true\">"
                      "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>";
    // One module is one viewBox unit, stored row by row: with n = 29, column 2 of row 1 is
    // data[31]. The lowest bit of a module's byte says whether it is dark; the other bits describe
    // its role and are masked off.
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            if (code->data[y * n + x] & 1)
                svg += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) +
                       "\" width=\"1\" height=\"1\" fill=\"#111\"/>";
    svg += "</svg>";
    QRcode_free(code);
    return svg;
}

// ---------------------------------------------------------------------------------------------
// Keep-awake

KeepAwake::KeepAwake(QDBusConnection session, QDBusConnection system)
    : m_session(std::move(session)), m_system(std::move(system))
{
}

// Also gives the requests back when a share is dropped before start() has finished.
KeepAwake::~KeepAwake()
{
    release();
}

// The two requests are independent: when one fails, its reason is noted and the other is still
// tried. Call it with nothing held, since a second call would overwrite the cookie and the
// descriptor that release() needs.
std::vector<std::string> KeepAwake::acquire()
{
    std::vector<std::string> missing;
    if (!m_session.isConnected()) {
        missing.push_back("no session bus");
    } else {
        auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ScreenSaver"),
                                                   QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                   QStringLiteral("org.freedesktop.ScreenSaver"),
                                                   QStringLiteral("Inhibit"));
        call << QStringLiteral("Vantrel") << QStringLiteral("Sharing the writer desk");
        const QDBusMessage reply = m_session.call(call, QDBus::Block, kBusTimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            m_cookie = reply.arguments().first().toUInt();
        else
            missing.push_back("screen saver: " + errorText(reply));
    }
    if (!m_system.isConnected()) {
        missing.push_back("no system bus");
    } else {
        auto call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
        // The arguments are what to hold off, who asks, why, and the mode; "block" holds sleep off
        // for as long as the lock exists, where "delay" would merely postpone it.
        call << QStringLiteral("sleep:idle") << QStringLiteral("Vantrel")
             << QStringLiteral("Sharing the writer desk") << QStringLiteral("block");
        const QDBusMessage reply = m_system.call(call, QDBus::Block, kBusTimeoutMs);
        const auto fd = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                            ? reply.arguments().first().value<QDBusUnixFileDescriptor>()
                            : QDBusUnixFileDescriptor();
        // The reply's descriptor object closes its own copy when it goes out of scope. The login1
        // lock lasts while a copy is open, so a duplicate is kept in m_inhibitFd.
        if (fd.isValid())
            m_inhibitFd = ::dup(fd.fileDescriptor());
        else
            missing.push_back("login1: " + (reply.type() == QDBusMessage::ErrorMessage
                                                ? errorText(reply)
                                                : std::string("no inhibitor descriptor")));
    }
    return missing;
}

// Can be called repeatedly, as each request is forgotten once given up. The answer to UnInhibit is
// not looked at, so the cookie is dropped even if the call fails.
void KeepAwake::release()
{
    if (m_cookie) {
        auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ScreenSaver"),
                                                   QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                   QStringLiteral("org.freedesktop.ScreenSaver"),
                                                   QStringLiteral("UnInhibit"));
        call << *m_cookie;
        m_session.call(call, QDBus::Block, kBusTimeoutMs);
        m_cookie.reset();
    }
    // Closing the descriptor is itself what ends the login1 lock; no bus call is needed.
    if (m_inhibitFd >= 0) {
        ::close(m_inhibitFd);
        m_inhibitFd = -1;
    }
}

// Functions rather than connections, so the buses are first asked for when a share starts.
KeepAwakeBuses desktopBuses()
{
    return {[] { return QDBusConnection::sessionBus(); },
            [] { return QDBusConnection::systemBus(); }};
}

// ---------------------------------------------------------------------------------------------
// The manager

struct WriterShare
{
    std::string token;
    std::vector<std::string> urls;
    std::string qrSvg;
    std::uint16_t port = 0;
    std::unique_ptr<WriterRemoteServer> server;
    std::unique_ptr<KeepAwake> keepAwake;

    // "pin" and "token" carry the same value. With no private address found, "urls", "url" and
    // "qrSvg" are empty while "sharing" is still true.
    Json status() const
    {
        return Json{{"sharing", true}, {"port", port},
                    {"pin", token},    {"token", token},
                    {"urls", urls},    {"url", urls.empty() ? std::string() : urls.front()},
                    {"qrSvg", qrSvg}};
    }
};

namespace {

Json idle()
{
    return Json{{"sharing", false}};
}

} // namespace

WriterRemoteManager::WriterRemoteManager(Emit emit, KeepAwakeBuses buses, std::string bindAddress)
    : m_emit(std::move(emit)), m_buses(std::move(buses)), m_bindAddress(std::move(bindAddress))
{
}

// A poisoned manager refuses stop_sharing(); the share is then destroyed along with m_share.
WriterRemoteManager::~WriterRemoteManager()
{
    (void)stop_sharing();
}

// An empty source restores lan_addresses, so m_addresses can be called without a check. A running
// share keeps the URLs it already has.
void WriterRemoteManager::setAddressSource(AddressSource source)
{
    std::lock_guard lock(m_mutex);
    m_addresses = source ? std::move(source) : AddressSource(lan_addresses);
}

// Holds the mutex for the whole body. It is not recursive, so a body must not call the manager's
// public methods. An error returned by the body passes through as it is; a thrown std::exception
// poisons the manager.
template <typename Body> Result<Json> WriterRemoteManager::locked(Body body)
{
    std::lock_guard lock(m_mutex);
    if (m_poisoned)
        return fail(kPoisoned);
    try {
        return body();
    } catch (const std::exception& error) {
        // The exception may have left the state half changed, so the flag stays set for the
        // manager's lifetime and each later call gets kPoisoned.
        m_poisoned = true;
        logLine(std::string("[writer-remote] failed: ") + error.what());
        return fail(kPoisoned);
    }
}

Result<Json> WriterRemoteManager::start()
{
    return locked([this]() -> Result<Json> {
        // Starting again while sharing returns the running share, so its token, port and URLs stay
        // valid for devices already connected.
        if (m_share)
            return m_share->status();
        // Built aside and moved to m_share as the last step, so a failure on the way leaves the
        // manager idle and the unfinished share is cleaned up by its destructors.
        auto share = std::make_unique<WriterShare>();
        share->token = make_token(fresh_token_seed());
        auto server = WriterRemoteServer::start(m_bindAddress, share->token, m_emit);
        if (!server)
            return fail(server.error());
        share->server = std::move(*server);
        // The system picks the port, so the URLs can be made only once the server is listening.
        share->port = share->server->port();
        for (const std::string& address : m_addresses())
            share->urls.push_back(share_url(address, share->port, share->token));
        if (!share->urls.empty())
            share->qrSvg = qr_svg(share->urls.front());
        // A missing bus function is replaced by an unconnected connection, which acquire() reports
        // as a missing bus.
        share->keepAwake = std::make_unique<KeepAwake>(
            m_buses.session ? m_buses.session() : QDBusConnection(QString()),
            m_buses.system ? m_buses.system() : QDBusConnection(QString()));
        const auto missing = share->keepAwake->acquire();
        // Sharing goes on without keep-awake; the reasons are logged once per manager, not at
        // every start.
        if (!missing.empty() && !m_keepAwakeLogged) {
            m_keepAwakeLogged = true;
            std::string text;
            for (const std::string& part : missing)
                text += (text.empty() ? "" : "; ") + part;
            logLine("[writer-remote] keep-awake unavailable: " + text);
        }
        m_share = std::move(share);
        return m_share->status();
    });
}

Result<Json> WriterRemoteManager::status()
{
    return locked([this]() -> Result<Json> { return m_share ? m_share->status() : idle(); });
}

// Without a share the snapshot is dropped and the call still succeeds, so the sender need not know
// whether sharing is on.
Result<Json> WriterRemoteManager::push(const Json& snapshot)
{
    return locked([this, &snapshot]() -> Result<Json> {
        if (m_share)
            m_share->server->push(snapshot);
        return Json(nullptr);
    });
}

Result<Json> WriterRemoteManager::stop_sharing()
{
    return locked([this]() -> Result<Json> {
        // Moving the share out empties m_share first, so a repeated stop finds nothing to do and
        // simply answers idle. The keep-awake request is given up last, after the server is gone.
        if (auto share = std::move(m_share)) {
            share->server->stop();
            share->server.reset();
            share->keepAwake.reset();
        }
        return idle();
    });
}

// ---------------------------------------------------------------------------------------------
// Commands

Result<void> registerWriterRemote(app::Host& host)
{
    // Managed state, both hooks and the commands share ownership of the manager. The emit function
    // holds the host by reference, so the host must outlive it.
    auto manager = std::make_shared<WriterRemoteManager>(
        [&host](const std::string& event, const std::string& payload) -> Result<void> {
            if (!host.emitTo(QStringLiteral("main"), QString::fromStdString(event), payload))
                return fail("no main window");
            return {};
        },
        desktopBuses());
    host.states.manage(manager);
    // Both hooks may run in one shutdown; the second finds no share left.
    host.onMainWindowDestroyed([manager] { (void)manager->stop_sharing(); });
    host.onExit([manager] { (void)manager->stop_sharing(); });

    const auto main = app::Window::Main;
    using app::answering;
    using app::Args;
    using app::Call;
    // Starting and stopping wait on bus calls, and starting also on name lookup, so they run off
    // the GUI thread. Status and push do little work of their own and stay on it.
    return host.commands.addAll(
        "windows",
        {
            {"writer_remote_start", main, app::Thread::Blocking,
             answering([manager](const Args&, const Call&) { return manager->start(); })},
            {"writer_remote_status", main, app::Thread::Gui,
             answering([manager](const Args&, const Call&) { return manager->status(); })},
            {"writer_remote_push", main, app::Thread::Gui,
             answering([manager](const Args& args, const Call&) -> Result<Json> {
                 // A missing or unusable snapshot is answered with its error before the manager is
                 // touched.
                 auto snapshot = args.required<Json>("snapshot");
                 if (!snapshot)
                     return fail(snapshot.error());
                 return manager->push(*snapshot);
             })},
            {"writer_remote_stop", main, app::Thread::Blocking,
             answering([manager](const Args&, const Call&) { return manager->stop_sharing(); })},
        });
}

} // namespace vantrel::writer_remote
