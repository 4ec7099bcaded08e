// Sealing secrets at rest: the master key in the Secret Service (a private D-Bus session with
// gnome-keyring-daemon), or in a 0600 key file when there is none.

#include "platform/secret_store.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using vantrel::platform::SecretStore;
using namespace std::chrono_literals;

namespace {

class SecretStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_root = fs::temp_directory_path() /
                 (std::string("vantrel-secrets-") +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_root);
        fs::create_directories(m_root);
    }
    void TearDown() override
    {
        for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) {
            ::kill(*it, SIGTERM);
            ::waitpid(*it, nullptr, 0);
        }
        fs::remove_all(m_root);
    }

    SecretStore::Options options(const fs::path& keyFolder, const std::string& bus)
    {
        SecretStore::Options o;
        o.keyFileFolder = keyFolder;
        o.busAddress = bus;
        o.log = [this](std::string_view line) { m_log.emplace_back(line); };
        return o;
    }

    // A child with its environment replaced, its standard input fed `input` and its output
    // in `out` (a file).
    pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env,
                const std::string& input, const fs::path& out)
    {
        int in[2];
        if (::pipe(in) != 0)
            return -1;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], 0);
            ::close(in[1]);
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            std::vector<char*> args;
            for (auto& a : argv)
                args.push_back(a.data());
            args.push_back(nullptr);
            std::vector<char*> vars;
            for (auto& e : env)
                vars.push_back(e.data());
            vars.push_back(nullptr);
            ::execvpe(args[0], args.data(), vars.data());
            ::_exit(127);
        }
        ::close(in[0]);
        (void)!::write(in[1], input.data(), input.size());
        ::close(in[1]);
        if (pid > 0)
            m_children.push_back(pid);
        return pid;
    }

    // A session bus of our own that activates nothing, so only the daemon we start can own
    // the Secret Service name.
    std::string startBus()
    {
        const fs::path socket = m_root / "bus";
        const fs::path config = m_root / "bus.conf";
        std::ofstream(config)
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:path="
            << socket.string()
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
               "<allow own=\"*\"/></policy></busconfig>\n";
        spawn({"dbus-daemon", "--nofork", "--config-file=" + config.string()}, {}, "",
              m_root / "bus.log");
        const std::string address = "unix:path=" + socket.string();
        for (int i = 0; i < 100 && !fs::exists(socket); ++i)
            std::this_thread::sleep_for(50ms);
        return address;
    }

    // gnome-keyring-daemon with a fresh login keyring unlocked by an empty password, on `bus`;
    // answers once it owns the Secret Service name.
    bool startKeyring(const std::string& bus)
    {
        const fs::path home = m_root / "keyring-home";
        fs::create_directories(home / "data");
        fs::create_directories(home / "run");
        fs::permissions(home / "run", fs::perms::owner_all);
        spawn({"gnome-keyring-daemon", "--unlock", "--components=secrets", "--foreground"},
              {"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
               "XDG_RUNTIME_DIR=" + (home / "run").string(), "DBUS_SESSION_BUS_ADDRESS=" + bus,
               "PATH=/usr/bin:/bin"},
              "\n", m_root / "keyring.log");
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            bus.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (!connection)
            return false;
        bool owned = false;
        for (int i = 0; i < 200 && !owned; ++i) {
            GVariant* reply = g_dbus_connection_call_sync(
                connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus", "NameHasOwner",
                g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
                G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
            if (reply) {
                gboolean has = FALSE;
                g_variant_get(reply, "(b)", &has);
                g_variant_unref(reply);
                owned = has;
            }
            if (!owned)
                std::this_thread::sleep_for(50ms);
        }
        g_object_unref(connection);
        return owned;
    }

    static bool isPrivate(const fs::path& file)
    {
        struct stat st{};
        return ::stat(file.c_str(), &st) == 0 && (st.st_mode & 0777) == 0600;
    }

    fs::path m_root;
    std::vector<std::string> m_log;
    std::vector<pid_t> m_children;
};

constexpr const char* kWarning = "[secrets] no Secret Service; sealing with a key file";

TEST_F(SecretStoreTest, WithoutASecretServiceAKeyFileOf0600SealsAcrossRestarts)
{
    const fs::path app = m_root / "app";
    const std::string noBus = "unix:path=" + (m_root / "no-such-bus").string();
    std::string sealed;
    {
        SecretStore store(options(app, noBus));
        EXPECT_EQ(store.source(), SecretStore::Source::None);
        auto first = store.seal("refresh-token-1");
        ASSERT_TRUE(first.ok()) << first.error();
        sealed = *first;
        EXPECT_TRUE(SecretStore::isSealed(sealed));
        EXPECT_EQ(sealed.find("refresh-token-1"), std::string::npos);
        auto again = store.seal("refresh-token-1");
        ASSERT_TRUE(again.ok());
        EXPECT_NE(*again, sealed); // a fresh nonce each time
        EXPECT_EQ(store.source(), SecretStore::Source::KeyFile);
    }
    EXPECT_EQ(m_log, std::vector<std::string>{kWarning});
    ASSERT_TRUE(fs::is_regular_file(app / "secret.key"));
    EXPECT_TRUE(isPrivate(app / "secret.key"));
    EXPECT_EQ(fs::file_size(app / "secret.key"), 32u);

    SecretStore restarted(options(app, noBus));
    auto opened = restarted.open(sealed);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(*opened, "refresh-token-1");
    auto empty = restarted.seal("");
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(*restarted.open(*empty), "");

    // Damaged, foreign or clear values do not open.
    std::string flipped = sealed;
    flipped[flipped.size() - 3] = flipped[flipped.size() - 3] == 'A' ? 'B' : 'A';
    SecretStore elsewhere(options(m_root / "other-machine", noBus));
    for (const std::string& bad : {flipped, std::string("vsealed1:AAAA"), std::string("vsealed1:%%"),
                                   std::string("plain-token")}) {
        EXPECT_FALSE(restarted.open(bad).ok()) << bad;
    }
    EXPECT_FALSE(elsewhere.open(sealed).ok());
}

TEST_F(SecretStoreTest, ADamagedKeyFileIsReplacedAndALooseOneTightened)
{
    const fs::path app = m_root / "app";
    fs::create_directories(app);
    std::ofstream(app / "secret.key") << "short";
    SecretStore::Options o = options(app, "");
    o.useSecretService = false;
    {
        SecretStore store(o);
        ASSERT_TRUE(store.seal("x").ok());
    }
    EXPECT_EQ(fs::file_size(app / "secret.key"), 32u);
    fs::permissions(app / "secret.key", fs::perms(0644));
    SecretStore again(o);
    ASSERT_TRUE(again.seal("y").ok());
    EXPECT_TRUE(isPrivate(app / "secret.key"));

    // No folder for a key file and no service: sealing fails, nothing is made up.
    SecretStore::Options nowhere = options(app, "");
    nowhere.keyFileFolder.reset();
    nowhere.useSecretService = false;
    SecretStore lost(nowhere);
    EXPECT_FALSE(lost.seal("z").ok());
}

TEST_F(SecretStoreTest, InAPrivateSessionTheKeyLivesInTheSecretServiceAndNoKeyFileIsWritten)
{
    const std::string bus = startBus();
    ASSERT_TRUE(startKeyring(bus)) << "gnome-keyring-daemon did not take the Secret Service";
    const fs::path app = m_root / "app";
    std::string sealed;
    {
        SecretStore store(options(app, bus));
        auto first = store.seal("access-token-1");
        ASSERT_TRUE(first.ok()) << first.error();
        sealed = *first;
        EXPECT_EQ(store.source(), SecretStore::Source::SecretService);
    }
    // Another store on the same session finds the same key there, with no file anywhere.
    SecretStore later(options(m_root / "fresh", bus));
    auto opened = later.open(sealed);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(*opened, "access-token-1");
    EXPECT_FALSE(fs::exists(app / "secret.key"));
    EXPECT_FALSE(fs::exists(m_root / "fresh" / "secret.key"));
    EXPECT_TRUE(m_log.empty());
}

TEST_F(SecretStoreTest, AKeyFileFromARunWithoutTheServiceMovesIntoIt)
{
    const std::string bus = startBus();
    const fs::path app = m_root / "app";
    std::string sealed;
    {
        // The bus is there, the Secret Service is not (yet).
        SecretStore before(options(app, bus));
        auto first = before.seal("refresh-token-2");
        ASSERT_TRUE(first.ok()) << first.error();
        sealed = *first;
        EXPECT_EQ(before.source(), SecretStore::Source::KeyFile);
    }
    ASSERT_TRUE(fs::exists(app / "secret.key"));
    ASSERT_TRUE(startKeyring(bus));
    SecretStore after(options(app, bus));
    auto opened = after.open(sealed);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(*opened, "refresh-token-2");
    EXPECT_EQ(after.source(), SecretStore::Source::SecretService);
    EXPECT_FALSE(fs::exists(app / "secret.key"));
}

TEST_F(SecretStoreTest, ACancelledStoreRefusesInsteadOfMakingAKeyFile)
{
    const fs::path app = m_root / "app";
    SecretStore store(options(app, "unix:path=" + (m_root / "none").string()));
    store.cancel();
    EXPECT_FALSE(store.seal("x").ok());
    EXPECT_FALSE(fs::exists(app / "secret.key"));
}

} // namespace
