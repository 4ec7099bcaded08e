// Sharing the writer desk: the token, which addresses a share lists and in what order, the QR
// code read back by a real decoder, the manager's start/status/stop, and the keep-awake request
// against a stand-in screen saver on a private session bus.

#include "windows/writer_remote_share.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

// Checks the pieces of a share first on their own and then together through WriterRemoteManager.
// Token, address list, URL and QR picture are tested as plain functions, the picture also by
// rendering it and reading it back with outside programs. The manager tests then walk through
// start, status, push and stop, first with no usable bus and then with a private bus daemon on
// which FakeScreenSaver records the calls it receives. They need the Qt application to exist, so
// they call guiApp() first.
QGuiApplication& guiApp(); // clipboard_test.cpp

namespace {
using namespace std::chrono_literals;
using namespace vantrel;
using namespace vantrel::writer_remote;

// Reports success and discards the action, for tests in which no page is expected to send one.
Emit dropEvents()
{
    return [](const std::string&, const std::string&) -> Result<void> { return {}; };
}

// Asking Qt for a connection name that was never opened gives a disconnected connection, so a
// manager built with these leaves the real desktop's buses alone.
KeepAwakeBuses noBuses()
{
    return {[] { return QDBusConnection(QStringLiteral("no-such-bus")); },
            [] { return QDBusConnection(QStringLiteral("no-such-bus")); }};
}

// The token depends on nothing but its seed: the same seed gives the same token again, and
// changing one part of the seed gives another.
TEST(WriterRemoteShare, TokenIsEightAlphabetCharactersOfItsSeed)
{
    TokenSeed seed{4242, 1700000000123456789ull, {1, 2, 3, 4}};
    const std::string token = make_token(seed);
    ASSERT_EQ(token.size(), 8u);
    EXPECT_EQ(token.find_first_not_of(kTokenAlphabet), std::string::npos) << token;
    EXPECT_EQ(make_token(seed), token);
    // Takes the time out of the seed: a seed without it must still give a token, and a different
    // one, which shows that the time contributes.
    seed.nanos.reset();
    EXPECT_NE(make_token(seed), token);
    // Fresh seeds: never I, L, O or U, and not the same token twice.
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string fresh = make_token(fresh_token_seed());
        EXPECT_EQ(fresh.find_first_of("ILOU"), std::string::npos) << fresh;
        seen.insert(fresh);
    }
    // A set drops repeats, so 200 entries mean that all 200 tokens differ.
    EXPECT_EQ(seen.size(), 200u);
}

// Covers the choice and the order of addresses without touching the machine's network.
TEST(WriterRemoteShare, ListsPrivateAddressesProbeFirst)
{
    using List = std::vector<std::string>;
    using Probe = std::optional<std::string>;
    struct Case
    {
        Probe probe;
        List resolved;
        List expected;
    };
    const Case cases[] = {
        {"192.168.1.3", {"192.168.1.20", "192.168.1.3"}, {"192.168.1.3", "192.168.1.20"}},
        {std::nullopt, {"192.168.1.3", "192.168.1.20"}, {"192.168.1.20", "192.168.1.3"}},
        {"192.168.1.99",
         {"192.168.1.3", "192.168.1.20"},
         {"192.168.1.99", "192.168.1.20", "192.168.1.3"}},
        {"8.8.8.8", {"192.168.1.3", "10.0.0.7", "192.168.1.3"}, {"10.0.0.7", "192.168.1.3"}},
        {std::nullopt, {"169.254.9.9", "8.8.8.8", "127.0.0.1", "fe80::1", "::1"}, {}},
        {std::nullopt,
         {"172.15.0.1", "172.16.0.1", "172.31.255.255", "172.32.0.1"},
         {"172.16.0.1", "172.31.255.255"}},
        {std::nullopt, {"10.0.0.1", "192.169.0.1", "0.0.0.0", "224.0.0.1"}, {"10.0.0.1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.probe.value_or("no probe"));
        EXPECT_EQ(arrange_addresses(c.probe, c.resolved, c.probe), c.expected);
    }
    // The final slash belongs to the address, since the server merely redirects the form without
    // it.
    EXPECT_EQ(share_url("192.168.1.3", 40123, "K7M2NPQX"), "http://192.168.1.3:40123/K7M2NPQX/");
}

// Renders the SVG to a PNG and returns the text a decoder reads from it. Failures come back as
// text too, so the caller's comparison prints the reason. `n` is the code's side in modules and
// must match the viewBox.
std::string decodeQr(const std::string& svg, int n)
{
    // The folder and its files are deleted on return, so both programs must have finished by then.
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    // A quiet zone of four modules around the code, on white.
    std::string framed = std::regex_replace(svg, std::regex("viewBox=\"0 0 \\d+ \\d+\""),
                                            "viewBox=\"-4 -4 " + std::to_string(n + 8) + " " +
                                                std::to_string(n + 8) + "\"");
    // The stream closes at the end of this statement, so the converter finds a complete file.
    std::ofstream(base + "/qr.svg") << framed;
    QProcess convert;
    convert.start(QStringLiteral("rsvg-convert"),
                  {QStringLiteral("-b"), QStringLiteral("white"), QStringLiteral("-w"),
                   QStringLiteral("400"), QStringLiteral("-o"),
                   QString::fromStdString(base + "/qr.png"),
                   QString::fromStdString(base + "/qr.svg")});
    // waitForFinished() is also false if the program could not be started, so an absent converter
    // ends here as well.
    if (!convert.waitForFinished(20000) || convert.exitCode() != 0)
        return "rsvg-convert failed: " + convert.readAllStandardError().toStdString();
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"),
                                           QString::fromStdString(base + "/qr.png")});
    if (!zbar.waitForFinished(20000))
        return "zbarimg failed";
    // The decoder ends its output with a line break, which has to go before the comparison with
    // the URL.
    return zbar.readAllStandardOutput().trimmed().toStdString();
}

TEST(WriterRemoteShare, QrSvgIsOneRectPerDarkModuleAndDecodesToTheUrl)
{
    // Empty text gives no picture at all rather than an empty code.
    EXPECT_EQ(qr_svg(""), "");
    const std::regex viewBox("viewBox=\"0 0 (\\d+) (\\d+)\"");
    const std::string one = qr_svg("K7M2");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(one, m, viewBox)) << one;
    // 21 modules is the side of the smallest QR code, which is ample for four characters.
    EXPECT_EQ(m[1], "21");
    EXPECT_EQ(m[2], "21");
    // rfind with position 0 can match only at the very start, so this checks the prefix. The first
    // dark module at 0,0 is the corner of the top left finder pattern.
    EXPECT_EQ(one.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 21 21\" "
                        "shape-rendering=\"crispEdges\" aria-hidden=\"true\">"
                        "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>"
                        "<rect x=\"0\" y=\"0\" width=\"1\" height=\"1\" fill=\"#111\"/>",
                        0),
              0u)
        << one;

    for (const std::string& url : {std::string("http://192.168.1.3:40123/K7M2NPQX/"),
                                  std::string("http://10.200.30.4:65535/0123ABCD/")}) {
        SCOPED_TRACE(url);
        const std::string svg = qr_svg(url);
        ASSERT_TRUE(std::regex_search(svg, m, viewBox)) << svg;
        const int n = std::stoi(m[1]);
        // A QR code's side is 17 plus 4 times its version, so 21, 25 and 29 pass and 23 would not.
        EXPECT_EQ((n - 17) % 4, 0);
        EXPECT_EQ(svg.find('\n'), std::string::npos);
        EXPECT_EQ(svg.find("> <"), std::string::npos);
        // Modules in reading order, each inside the code, none twice.
        const std::regex module(
            "<rect x=\"(\\d+)\" y=\"(\\d+)\" width=\"1\" height=\"1\" fill=\"#111\"/>");
        // Starts below 0 so that the module at 0,0, whose index is 0, is accepted.
        int last = -1;
        int count = 0;
        for (auto it = std::sregex_iterator(svg.begin(), svg.end(), module);
             it != std::sregex_iterator(); ++it) {
            const int x = std::stoi((*it)[1]);
            const int y = std::stoi((*it)[2]);
            ASSERT_LT(x, n);
            ASSERT_LT(y, n);
            // The index counts modules row by row, so a strictly rising one proves reading order
            // and the absence of repeats together. With a side of 25, the module at 24,0 has index
            // 24 and the one at 0,1 has 25.
            EXPECT_GT(y * n + x, last);
            last = y * n + x;
            ++count;
        }
        // If the rectangles were written in another form, the pattern would match nothing and the
        // loop would pass without a check; this minimum prevents that. For a side of 25 it asks
        // for more than 156.
        EXPECT_GT(count, n * n / 4);
        EXPECT_EQ(decodeQr(svg, n), url);
    }
}

// Follows one manager through idle, sharing, idle and sharing again, comparing whole status
// objects, so a field that changed between calls would show up.
TEST(WriterRemoteShare, StartIsIdempotentAndStopReturnsToIdle)
{
    guiApp();
    WriterRemoteManager manager(dropEvents(), noBuses(), "127.0.0.1");
    EXPECT_EQ(*manager.status(), Json({{"sharing", false}}));
    // Stopping while idle succeeds and reports the same state as a real stop.
    EXPECT_EQ(*manager.stop_sharing(), Json({{"sharing", false}}));
    EXPECT_EQ(*manager.push(Json{{"type", "state"}}), Json(nullptr)); // idle: not an error

    const auto first = manager.start();
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ((*first)["sharing"], true);
    const std::string token = (*first)["token"];
    EXPECT_EQ((*first)["pin"], token);
    EXPECT_GT((*first)["port"].get<int>(), 0);
    // Every listed URL must carry the port and token reported beside it. The list depends on the
    // machine's addresses and may be empty, in which case the loop checks nothing.
    for (const auto& url : (*first)["urls"])
        EXPECT_NE(url.get<std::string>().find(":" + std::to_string((*first)["port"].get<int>()) +
                                              "/" + token + "/"),
                  std::string::npos);
    // The main URL is the first of the list. Without any address it is an empty string, and the
    // line below requires the QR picture to be empty in the same case.
    EXPECT_EQ((*first)["url"], (*first)["urls"].empty() ? Json("") : (*first)["urls"][0]);
    EXPECT_EQ((*first)["qrSvg"].get<std::string>().empty(), (*first)["urls"].empty());
    // A second start hands back the running share, with the same port and token, so a page already
    // open stays valid.
    EXPECT_EQ(*manager.start(), *first);
    EXPECT_EQ(*manager.status(), *first);

    EXPECT_EQ(*manager.push(Json{{"type", "state"}}), Json(nullptr));

    EXPECT_EQ(*manager.stop_sharing(), Json({{"sharing", false}}));
    EXPECT_EQ(*manager.status(), Json({{"sharing", false}}));
    const auto second = manager.start();
    ASSERT_TRUE(second.ok());
    // Each new share gets a new token, so the address of the stopped one does not open it.
    EXPECT_NE((*second)["token"], token);
}

// The screen saver of a desktop session, as far as the share uses it. Calls are answered on
// a thread of its own.
class FakeScreenSaver : public QDBusVirtualObject
{
public:
    // Returns a copy made under the lock, because the saver's thread may add a call while the test
    // looks at the list.
    std::vector<std::string> seen()
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

    // Returning false tells Qt that the message was not handled, and the caller then gets an error
    // reply.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.interface() != QStringLiteral("org.freedesktop.ScreenSaver"))
            return false;
        const QList<QVariant> args = message.arguments();
        std::lock_guard lock(m_mutex);
        if (message.member() == QStringLiteral("Inhibit") && args.size() == 2) {
            // The call is recorded before its reply is sent, so a caller that has the reply is
            // sure to find the call in seen().
            m_calls.push_back("Inhibit " + args[0].toString().toStdString() + " / " +
                              args[1].toString().toStdString());
            // The cookie is sent as an unsigned integer, the type this interface uses. 77 is
            // arbitrary but recognisable: the test expects the same number back in UnInhibit.
            return connection.send(message.createReply(QVariant::fromValue(uint(77))));
        }
        if (message.member() == QStringLiteral("UnInhibit") && args.size() == 1) {
            m_calls.push_back("UnInhibit " + std::to_string(args[0].toUInt()));
            return connection.send(message.createReply());
        }
        return false;
    }
    QString introspect(const QString&) const override { return {}; }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

// Counts the calls at the saver over two shares: the first is stopped by hand and the second is
// left running for the manager's destructor to end.
TEST(WriterRemoteShare, KeepAwakeIsAskedAtStartAndGivenUpAtStopAndAtTheEnd)
{
    guiApp();
    QTemporaryDir dir;
    const QString socket = dir.path() + QStringLiteral("/bus");
    const QString config = dir.path() + QStringLiteral("/bus.conf");
    // The bus listens on a socket inside the temporary folder and lets any client own names and
    // send messages, so the test neither needs nor disturbs a desktop session.
    std::ofstream(config.toStdString())
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path="
        << socket.toStdString()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    QProcess daemon;
    // With --nofork the daemon stays this process's direct child, so the kill at the end reaches
    // it.
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--nofork"), QStringLiteral("--config-file=") + config});
    ASSERT_TRUE(daemon.waitForStarted(5000));
    // A started process is not yet listening, so this waits up to 5 seconds for the socket to
    // appear before connecting.
    for (int i = 0; i < 100 && !std::filesystem::exists(socket.toStdString()); ++i)
        std::this_thread::sleep_for(50ms);
    const QString address = QStringLiteral("unix:path=") + socket;

    QDBusConnection serviceBus = QDBusConnection::connectToBus(address, QStringLiteral("saver"));
    ASSERT_TRUE(serviceBus.isConnected()) << serviceBus.lastError().message().toStdString();
    // Calls reach it on a thread of its own while the test waits for their replies.
    QThread thread;
    auto saver = std::make_unique<FakeScreenSaver>();
    saver->moveToThread(&thread);
    thread.start();
    ASSERT_TRUE(serviceBus.registerVirtualObject(QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                 saver.get()));
    // The name is claimed after the object is registered, so whoever can see the service also
    // finds its object.
    ASSERT_TRUE(serviceBus.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));

    // The same bus stands in for the system bus: it has no login1, which the share survives.
    const KeepAwakeBuses buses{
        [address] { return QDBusConnection::connectToBus(address, QStringLiteral("share")); },
        [address] { return QDBusConnection::connectToBus(address, QStringLiteral("share")); }};
    {
        // The inner scope destroys the manager while its second share is still running, which is
        // the case the checks after it are about.
        WriterRemoteManager manager(dropEvents(), buses, "127.0.0.1");
        ASSERT_TRUE(manager.start().ok());
        // Looked at directly after start() returns, so the request must have reached the saver by
        // then.
        EXPECT_EQ(saver->seen(),
                  std::vector<std::string>{"Inhibit Vantrel / Sharing the writer desk"});
        ASSERT_TRUE(manager.stop_sharing().ok());
        EXPECT_EQ(saver->seen().size(), 2u);
        EXPECT_EQ(saver->seen().back(), "UnInhibit 77");
        ASSERT_TRUE(manager.start().ok());
        EXPECT_EQ(saver->seen().size(), 3u);
    }
    // The first share made two calls and the second start a third; the fourth is the release made
    // by the destructor.
    EXPECT_EQ(saver->seen().size(), 4u);
    EXPECT_EQ(saver->seen().back(), "UnInhibit 77");

    // The object is taken off the bus while its thread still runs, so no later call can reach it.
    serviceBus.unregisterObject(QStringLiteral("/org/freedesktop/ScreenSaver"));
    // Qt keeps named connections in a global table, so they are removed by name, and before the
    // daemon behind them is killed.
    QDBusConnection::disconnectFromBus(QStringLiteral("saver"));
    QDBusConnection::disconnectFromBus(QStringLiteral("share"));
    thread.quit();
    // A QThread must not be destroyed while it runs. Waiting here also means that the saver, which
    // is destroyed before the thread object, is no longer in use.
    thread.wait();
    daemon.kill();
    daemon.waitForFinished(5000);
}

} // namespace
