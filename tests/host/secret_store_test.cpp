// Sealing secrets at rest: the master key in the Secret Service (a private D-Bus session with
// gnome-keyring-daemon), or in a 0600 key file when there is none.

#include "platform/secret_store.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using vantrel::platform::SecretStore;
using namespace std::chrono_literals;

namespace {

// Gives each test a folder of its own and keeps a list of the processes it started. Stores in this
// process get their options from fileOnly(); the other tests run each seal and open in a child
// through inChild(). startBus() comes before startKeyring(), which needs the bus address.
class SecretStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Named after the running test, so two tests do not share files, and emptied first in case
        // an earlier run ended before its TearDown.
        m_root = fs::temp_directory_path() /
                 (std::string("vantrel-secrets-") +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_root);
        fs::create_directories(m_root);
    }
    void TearDown() override
    {
        // Last started, first stopped: the keyring goes before the bus it is connected to. Each
        // process is waited for, so it is no longer writing when the folder is removed.
        for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) {
            ::kill(*it, SIGTERM);
            ::waitpid(*it, nullptr, 0);
        }
        fs::remove_all(m_root);
    }

    // A store without the Secret Service, for what needs no session bus.
    SecretStore::Options fileOnly(const fs::path& keyFolder)
    {
        SecretStore::Options o;
        o.keyFileFolder = keyFolder;
        o.useSecretService = false;
        o.log = [this](std::string_view line) { m_log.emplace_back(line); };
        return o;
    }

    // Read back from the file that the child writes. When the operation failed, text holds the
    // error; ok also needs the child to have exited with 0.
    struct ChildResult
    {
        bool ok = false;
        std::string text;   // the sealed or opened value
        std::string source; // "none", "secret-service", "key-file"
        std::string log;
    };

    // One seal or open by a store in a process of its own (a restart each time), on the
    // session bus `bus`; the process-wide session connection never outlives its bus here.
    ChildResult inChild(const std::string& op, const fs::path& keyFolder, const std::string& bus,
                        const std::string& value)
    {
        // A new file for each run, so a child that writes nothing cannot pass with an earlier
        // child's result.
        const fs::path out = m_root / ("child-" + std::to_string(++m_runs));
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string var = *e;
            // These are left out of the copy and set again below, so the child does not see the
            // session bus of whoever runs the tests and no name appears twice.
            if (var.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0 &&
                var.rfind("VANTREL_SECRET_", 0) != 0)
                env.push_back(var);
        }
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
        env.push_back("VANTREL_SECRET_OP=" + op);
        env.push_back("VANTREL_SECRET_DIR=" + keyFolder.string());
        env.push_back("VANTREL_SECRET_VALUE=" + value);
        env.push_back("VANTREL_SECRET_OUT=" + out.string());
        // The child is this same test program, narrowed by the filter to the one test that acts on
        // these variables.
        const pid_t pid = spawn({"/proc/self/exe", "--gtest_filter=SecretStoreChild.*"}, env, "",
                                m_root / "child.log");
        int status = -1;
        ::waitpid(pid, &status, 0);
        // spawn() has just added this child at the end of the list and it is already reaped.
        // TearDown must not signal its number, which may belong to another process by then.
        m_children.pop_back();
        ChildResult result;
        std::ifstream in(out);
        std::string ok;
        // The order of these reads has to match the order in which SealsOrOpensAsAsked writes its
        // lines.
        std::getline(in, ok);
        std::getline(in, result.text);
        std::getline(in, result.source);
        std::getline(in, result.log);
        result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok == "ok";
        return result;
    }

    // A child with its environment replaced, its standard input fed `input` and its output
    // in `out` (a file).
    pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env,
                const std::string& input, const fs::path& out)
    {
        // The child reads its input from this pipe. The parent closes its write end after writing
        // and the child closes its own copy, so a program that reads standard input to the end
        // does get there.
        int in[2];
        if (::pipe(in) != 0)
            return -1;
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Gone with the test, even when it dies before tearing down.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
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
            // An empty env means inherit, which is how the bus daemon is started. One with entries
            // replaces the environment whole; nothing is merged.
            if (!vars.empty())
                vars.push_back(nullptr);
            ::execvpe(args[0], args.data(), vars.empty() ? environ : vars.data());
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
        // --nofork keeps the daemon under the process number that spawn() recorded, so TearDown
        // can stop it.
        spawn({"dbus-daemon", "--nofork", "--config-file=" + config.string()}, {}, "",
              m_root / "bus.log");
        const std::string address = "unix:path=" + socket.string();
        // Waits up to 100 times 50 ms, or 5 s, for the socket. The address is returned even if
        // none appeared; startKeyring() then cannot connect and answers false.
        for (int i = 0; i < 100 && !fs::exists(socket); ++i)
            std::this_thread::sleep_for(50ms);
        return address;
    }

    // gnome-keyring-daemon with a fresh login keyring unlocked by an empty password, on `bus`;
    // answers once it owns the Secret Service name.
    bool startKeyring(const std::string& bus)
    {
        // Home, data and runtime folders under m_root keep the user's real keyrings out of the
        // test.
        const fs::path home = m_root / "keyring-home";
        fs::create_directories(home / "data");
        fs::create_directories(home / "run");
        fs::permissions(home / "run", fs::perms::owner_all);
        spawn({"gnome-keyring-daemon", "--unlock", "--components=secrets", "--foreground"},
              {"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
               "XDG_RUNTIME_DIR=" + (home / "run").string(), "DBUS_SESSION_BUS_ADDRESS=" + bus,
               "PATH=/usr/bin:/bin"},
              "\n", m_root / "keyring.log");
        // A connection of its own, not GLib's shared session one, since this address belongs to
        // one test alone. The message bus flag makes it register with the daemon, which has to
        // come before other calls.
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            bus.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (!connection)
            return false;
        bool owned = false;
        // Up to 200 rounds with 50 ms between them, about 10 s when the calls return at once. A
        // failed call gives no reply and counts as not owned yet.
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
        // Only the permission bits are compared, and they must be exactly 0600. A file that stat
        // cannot find counts as not private.
        struct stat st{};
        return ::stat(file.c_str(), &st) == 0 && (st.st_mode & 0777) == 0600;
    }

    fs::path m_root;
    std::vector<std::string> m_log;
    std::vector<pid_t> m_children;
    int m_runs = 0;
};

// The child ends each log line with "|", so a single warning reads as this text plus "|", and a
// second one would fail the comparison.
constexpr const char* kWarning = "[secrets] no Secret Service; sealing with a key file";

// The child side of `inChild`: skipped unless a parent test asked for it.
TEST(SecretStoreChild, SealsOrOpensAsAsked)
{
    const char* op = std::getenv("VANTREL_SECRET_OP");
    if (!op)
        GTEST_SKIP() << "run by the secret store tests in a process of its own";
    std::string log;
    // useSecretService is left at its default here, so which source the store ends up with depends
    // on the bus address given by the parent.
    SecretStore::Options o;
    o.keyFileFolder = fs::path(std::getenv("VANTREL_SECRET_DIR"));
    o.log = [&log](std::string_view line) { log += std::string(line) + "|"; };
    SecretStore store(o);
    const std::string value = std::getenv("VANTREL_SECRET_VALUE");
    auto result = std::string(op) == "seal" ? store.seal(value) : store.open(value);
    // Indexed by the number of the Source value, so the order has to follow that enum.
    const char* sources[] = {"none", "secret-service", "key-file"};
    // The outcome goes into the file for the parent to judge, so a failed seal or open does not
    // fail this test.
    std::ofstream(std::getenv("VANTREL_SECRET_OUT"))
        << (result ? "ok" : "failed") << "\n"
        << (result ? *result : result.error()) << "\n"
        << sources[int(store.source())] << "\n"
        << log << "\n";
}

TEST_F(SecretStoreTest, WithoutASecretServiceAKeyFileOf0600SealsAcrossRestarts)
{
    const fs::path app = m_root / "app";
    // There is no socket at this path, so the store cannot reach a bus and has to fall back on the
    // key file.
    const std::string noBus = "unix:path=" + (m_root / "no-such-bus").string();
    const ChildResult sealed = inChild("seal", app, noBus, "refresh-token-1");
    ASSERT_TRUE(sealed.ok) << sealed.text;
    EXPECT_TRUE(SecretStore::isSealed(sealed.text));
    EXPECT_EQ(sealed.text.find("refresh-token-1"), std::string::npos);
    EXPECT_EQ(sealed.source, "key-file");
    EXPECT_EQ(sealed.log, std::string(kWarning) + "|");
    ASSERT_TRUE(fs::is_regular_file(app / "secret.key"));
    EXPECT_TRUE(isPrivate(app / "secret.key"));
    EXPECT_EQ(fs::file_size(app / "secret.key"), 32u);

    // This is a second process, so the key has to come from the file and not from memory.
    const ChildResult opened = inChild("open", app, noBus, sealed.text);
    ASSERT_TRUE(opened.ok) << opened.text;
    EXPECT_EQ(opened.text, "refresh-token-1");
    // Another machine's key does not open it.
    EXPECT_FALSE(inChild("open", m_root / "other-machine", noBus, sealed.text).ok);
}

TEST_F(SecretStoreTest, OnlyAWholeValueSealedWithThisKeyOpens)
{
    SecretStore store(fileOnly(m_root / "app"));
    auto sealed = store.seal("refresh-token-1");
    ASSERT_TRUE(sealed.ok()) << sealed.error();
    auto again = store.seal("refresh-token-1");
    ASSERT_TRUE(again.ok());
    EXPECT_NE(*again, *sealed); // a fresh nonce each time
    EXPECT_EQ(*store.open(*again), "refresh-token-1");
    auto empty = store.seal("");
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(*store.open(*empty), "");
    EXPECT_EQ(store.source(), SecretStore::Source::KeyFile);

    // The replacement differs from whatever character was there: 'A' becomes 'B' and anything else
    // becomes 'A'.
    std::string flipped = *sealed;
    flipped[flipped.size() - 3] = flipped[flipped.size() - 3] == 'A' ? 'B' : 'A';
    // In order: one character changed, two values with the prefix but no sealed content behind it,
    // a text without the prefix, and a value that lost its last four characters.
    for (const std::string& bad : {flipped, std::string("vsealed1:AAAA"),
                                   std::string("vsealed1:%%"), std::string("plain-token"),
                                   sealed->substr(0, sealed->size() - 4)}) {
        EXPECT_FALSE(store.open(bad).ok()) << bad;
    }
    // Opening makes no key: a store that has none yet fails and leaves no key file behind.
    SecretStore elsewhere(fileOnly(m_root / "other-machine"));
    EXPECT_FALSE(elsewhere.open(*sealed).ok());
    EXPECT_FALSE(fs::exists(m_root / "other-machine/secret.key"));
    EXPECT_EQ(elsewhere.source(), SecretStore::Source::None);
}

TEST_F(SecretStoreTest, ADamagedKeyFileIsReplacedAndALooseOneTightened)
{
    const fs::path app = m_root / "app";
    fs::create_directories(app);
    // Five bytes, where the key file written by a store has 32, so seal() has to replace it.
    std::ofstream(app / "secret.key") << "short";
    {
        SecretStore store(fileOnly(app));
        ASSERT_TRUE(store.seal("x").ok());
    }
    EXPECT_EQ(fs::file_size(app / "secret.key"), 32u);
    fs::permissions(app / "secret.key", fs::perms(0644));
    // The first store had its key already. A new one has to go back to the file, now readable by
    // others, before it can seal.
    SecretStore again(fileOnly(app));
    ASSERT_TRUE(again.seal("y").ok());
    EXPECT_TRUE(isPrivate(app / "secret.key"));

    // No folder for a key file and no service: sealing fails, nothing is made up.
    SecretStore::Options nowhere = fileOnly(app);
    nowhere.keyFileFolder.reset();
    SecretStore lost(nowhere);
    EXPECT_FALSE(lost.seal("z").ok());
}

TEST_F(SecretStoreTest, InAPrivateSessionTheKeyLivesInTheSecretServiceAndNoKeyFileIsWritten)
{
    const std::string bus = startBus();
    ASSERT_TRUE(startKeyring(bus)) << "gnome-keyring-daemon did not take the Secret Service";
    const fs::path app = m_root / "app";
    const ChildResult sealed = inChild("seal", app, bus, "access-token-1");
    ASSERT_TRUE(sealed.ok) << sealed.text;
    EXPECT_EQ(sealed.source, "secret-service");
    EXPECT_EQ(sealed.log, "");
    // A later run with no key file anywhere finds the same key there.
    const ChildResult opened = inChild("open", m_root / "fresh", bus, sealed.text);
    ASSERT_TRUE(opened.ok) << opened.text;
    EXPECT_EQ(opened.text, "access-token-1");
    EXPECT_EQ(opened.source, "secret-service");
    EXPECT_FALSE(fs::exists(app / "secret.key"));
    EXPECT_FALSE(fs::exists(m_root / "fresh" / "secret.key"));
}

TEST_F(SecretStoreTest, AKeyFileFromARunWithoutTheServiceMovesIntoIt)
{
    const std::string bus = startBus();
    const fs::path app = m_root / "app";
    // The bus is there, the Secret Service is not (yet).
    const ChildResult sealed = inChild("seal", app, bus, "refresh-token-2");
    ASSERT_TRUE(sealed.ok) << sealed.text;
    EXPECT_EQ(sealed.source, "key-file");
    ASSERT_TRUE(fs::exists(app / "secret.key"));
    ASSERT_TRUE(startKeyring(bus));
    // The same folder as before, so this run meets the service and the old key file together. The
    // earlier value must still open, which means the file's key itself is taken over and not
    // replaced by a new one.
    const ChildResult opened = inChild("open", app, bus, sealed.text);
    ASSERT_TRUE(opened.ok) << opened.text;
    EXPECT_EQ(opened.text, "refresh-token-2");
    EXPECT_EQ(opened.source, "secret-service");
    EXPECT_FALSE(fs::exists(app / "secret.key"));
}

TEST_F(SecretStoreTest, ACancelledStoreRefusesInsteadOfMakingAKeyFile)
{
    const fs::path app = m_root / "app";
    SecretStore::Options o = fileOnly(app);
    // With the service allowed and a key folder set, a key file would be the fallback. cancel()
    // comes before the first seal, and that seal must fail without using it.
    o.useSecretService = true;
    SecretStore store(o);
    store.cancel();
    EXPECT_FALSE(store.seal("x").ok());
    EXPECT_FALSE(fs::exists(app / "secret.key"));
}

} // namespace
