#pragma once

// Sharing the writer desk with a phone or tablet on the home network: the share token, the
// private addresses the share is reachable on, its URLs with a QR code, the keep-awake request
// while it runs, and the four writer_remote_* commands over one WriterRemoteManager.

#include "core/json.h"
#include "core/result.h"
#include "windows/writer_remote_server.h"

#include <QDBusConnection>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::app {
class Host;
}

namespace vantrel::writer_remote {

// Digits and upper-case letters without I, L, O and U.
inline constexpr char kTokenAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
inline constexpr char kPoisoned[] = "poisoned lock: another task failed inside";

// What the token is drawn from: the process id, the clock in nanoseconds since 1970 (none
// when it reads earlier) and four values of the system's random generator.
struct TokenSeed
{
    std::uint32_t pid = 0;
    std::optional<std::uint64_t> nanos;
    std::array<std::uint64_t, 4> random{};
};
TokenSeed fresh_token_seed();
// 8 characters of kTokenAlphabet: the low 5 bits of each of the first 8 bytes of the SHA-256
// of the seed (all little-endian; the clock as 16 bytes).
std::string make_token(const TokenSeed& seed);

// Adds `address` (text) to `list` when it is an IPv4 address in 10/8, 172.16/12 or
// 192.168/16, written in dotted decimal and not listed yet.
void add_candidate(std::vector<std::string>& list, const std::string& address);
// The local IPv4 address of the route to the internet: a UDP socket connected to a public
// address on port 80 (connecting sends nothing). None when there is no such route.
std::optional<std::string> probe_lan_ipv4();
// Every address of this computer's host name through the system resolver, as text.
std::vector<std::string> host_name_addresses();
// The private addresses among those offered, sorted as text, the probe's address first when
// the second probe names one of them.
std::vector<std::string> arrange_addresses(const std::optional<std::string>& probe,
                                           const std::vector<std::string>& resolved,
                                           const std::optional<std::string>& probeAgain);
std::vector<std::string> lan_addresses();

std::string share_url(const std::string& address, std::uint16_t port, const std::string& token);
// The QR code (level M, smallest version) of `text` as SVG, one rect per dark module, no quiet
// zone; empty when it cannot be encoded.
std::string qr_svg(const std::string& text);

// Asks the desktop to keep the screen and the machine awake: the screen saver's Inhibit on
// the session bus and a login1 sleep:idle block on the system bus. Both are given up by
// release(), and by the bus itself should the process end.
class KeepAwake
{
public:
    KeepAwake(QDBusConnection session, QDBusConnection system);
    ~KeepAwake();
    KeepAwake(const KeepAwake&) = delete;
    KeepAwake& operator=(const KeepAwake&) = delete;

    // What could not be asked for, empty when both requests stand.
    std::vector<std::string> acquire();
    void release();

private:
    QDBusConnection m_session;
    QDBusConnection m_system;
    std::optional<std::uint32_t> m_cookie;
    int m_inhibitFd = -1;
};

// The bus connections a share's keep-awake request goes over.
struct KeepAwakeBuses
{
    std::function<QDBusConnection()> session;
    std::function<QDBusConnection()> system;
};
KeepAwakeBuses desktopBuses();

struct WriterShare;

class WriterRemoteManager
{
public:
    WriterRemoteManager(Emit emit, KeepAwakeBuses buses, std::string bindAddress = "0.0.0.0");
    ~WriterRemoteManager();
    WriterRemoteManager(const WriterRemoteManager&) = delete;
    WriterRemoteManager& operator=(const WriterRemoteManager&) = delete;

    // Where a new share looks for its addresses (lan_addresses unless replaced); the test build
    // gives fixed ones on machines without a private network.
    using AddressSource = std::function<std::vector<std::string>()>;
    void setAddressSource(AddressSource source);

    Result<Json> start();
    Result<Json> status();
    Result<Json> push(const Json& snapshot);
    Result<Json> stop_sharing();

private:
    template <typename Body> Result<Json> locked(Body body);

    Emit m_emit;
    KeepAwakeBuses m_buses;
    std::string m_bindAddress;
    AddressSource m_addresses = lan_addresses;
    std::mutex m_mutex;
    bool m_poisoned = false;
    bool m_keepAwakeLogged = false;
    std::unique_ptr<WriterShare> m_share;
};

// The manager (managed state), its four commands, and the stop when the main window goes.
Result<void> registerWriterRemote(app::Host& host);

} // namespace vantrel::writer_remote
