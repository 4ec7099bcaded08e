#include "app/handoff.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace handoff = vantrel::app::handoff;
namespace platform = vantrel::platform;

namespace {

fs::path freshDir(const char* name)
{
    const fs::path dir = fs::temp_directory_path() / (std::string("vantrel-handoff-") + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    return dir;
}

TEST(PortFile, ParsesPortPidAndSecret)
{
    struct Case
    {
        const char* text;
        std::uint16_t port; // 0: unusable
        std::optional<std::uint32_t> pid;
    };
    const Case cases[] = {
        {"4242\n17\nabc\n", 4242, 17u}, {" 4242 \r\n 17 \n", 4242, 17u},
        {"4242\nnot-a-pid\n", 4242, std::nullopt}, {"4242", 4242, std::nullopt},
        {"0\n17\n", 0, {}}, {"abc\n17\n", 0, {}}, {"70000\n1\n", 0, {}}, {"", 0, {}},
    };
    for (const Case& c : cases) {
        const auto parsed = handoff::parsePortFile(c.text);
        if (c.port == 0) {
            EXPECT_FALSE(parsed.has_value()) << c.text;
            continue;
        }
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed->port, c.port);
        EXPECT_EQ(parsed->pid, c.pid);
    }
}

TEST(PortFile, IsWrittenPrivateAndReadBackOnlyWhenPrivate)
{
    const fs::path dir = freshDir("portfile");
    const fs::path path = dir / handoff::kPortFileName;
    ASSERT_TRUE(handoff::writePortFile(path, {4242, 99u, "s3cret"}).ok());

    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto read = handoff::readPortFile(path);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->port, 4242);
    EXPECT_EQ(read->secret, "s3cret");

    fs::permissions(path, fs::perms::group_write, fs::perm_options::add);
    EXPECT_FALSE(handoff::readPortFile(path).ok()) << "a file others may write is not trusted";

    const fs::path link = dir / "link.port";
    fs::create_symlink(path, link);
    EXPECT_FALSE(handoff::readPortFile(link).ok()) << "links are not followed";
    fs::remove_all(dir);
}

TEST(PortFile, IsRemovedAtExitOnlyWhileItNamesThisInstance)
{
    const fs::path dir = freshDir("remove");
    const fs::path path = dir / handoff::kPortFileName;
    ASSERT_TRUE(handoff::writePortFile(path, {5000, 1u, "x"}).ok());
    handoff::removePortFileIfOurs(path, 4000);
    EXPECT_TRUE(fs::exists(path)) << "another instance has taken over the file";
    handoff::removePortFileIfOurs(path, 5000);
    EXPECT_FALSE(fs::exists(path));
    fs::remove_all(dir);
}

// A real listener on a loopback port, recording what it hands on.
class ListenerTest : public ::testing::Test
{
protected:
    static constexpr const char* kSecret = "0123456789abcdef0123456789abcdef";

    void SetUp() override
    {
        auto socket = platform::listenLoopback();
        ASSERT_TRUE(socket.ok());
        m_port = platform::boundPort(socket->get());
        m_listener = std::make_unique<handoff::Listener>(
            std::move(*socket), kSecret, [this](std::vector<std::string> paths) {
                std::lock_guard lock(m_mutex);
                m_messages.push_back(std::move(paths));
                m_changed.notify_all();
            });
        ASSERT_TRUE(m_listener->start().ok());
    }
    void TearDown() override { m_listener->stop(); }

    // Sends raw text and returns what came back before the listener closed the connection.
    std::string exchange(const std::string& text)
    {
        auto fd = platform::connectLoopback(m_port, 1000ms);
        EXPECT_TRUE(fd.ok());
        if (!fd)
            return "<no connection>";
        platform::setReadTimeout(fd->get(), 3000ms);
        platform::writeAll(fd->get(), text);
        ::shutdown(fd->get(), SHUT_WR);
        std::string reply;
        char buffer[64];
        ssize_t n;
        while ((n = ::recv(fd->get(), buffer, sizeof buffer, 0)) > 0)
            reply.append(buffer, static_cast<std::size_t>(n));
        return reply;
    }

    std::vector<std::vector<std::string>> messages()
    {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }

    void waitForMessages(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, 3s, [&] { return m_messages.size() >= count; });
    }

    std::uint16_t m_port = 0;
    std::unique_ptr<handoff::Listener> m_listener;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::vector<std::string>> m_messages;
};

TEST_F(ListenerTest, AcceptsPathsAndFocusWithTheSecret)
{
    EXPECT_EQ(exchange(handoff::buildMessage(kSecret, {"/x/a.vantrelx", "/x/b.txt",
                                                       "file:///x/c%20d.vantrelx"})),
              "ok\n");
    EXPECT_EQ(exchange(handoff::buildMessage(kSecret, {})), "ok\n");
    // The end of the stream also ends a message.
    EXPECT_EQ(exchange(std::string("VANTREL-OPEN/1\n") + kSecret + "\n/x/e.vantrelx"), "ok\n");
    waitForMessages(3);
    const auto got = messages();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], (std::vector<std::string>{"/x/a.vantrelx", "/x/c d.vantrelx"}));
    EXPECT_TRUE(got[1].empty());
    EXPECT_EQ(got[2], std::vector<std::string>{"/x/e.vantrelx"});
}

TEST_F(ListenerTest, ClosesMalformedOrUnauthenticatedMessagesUnanswered)
{
    const std::string longLine(5000, 'a');
    const std::string rejected[] = {
        handoff::buildMessage("ffffffffffffffffffffffffffffffff", {"/x/a.vantrelx"}),
        std::string("VANTREL-OPEN/1\n/x/a.vantrelx\n.\n"),
        std::string("VANTREL-OPEN/2\n") + kSecret + "\n/x/a.vantrelx\n.\n",
        std::string("VANTREL-OPEN/1\n") + kSecret + "\n" + longLine + ".vantrelx\n.\n",
        std::string("VANTREL-OPEN/1\n") + kSecret + "\n/x/\xFF.vantrelx\n.\n",
    };
    for (const std::string& message : rejected)
        EXPECT_EQ(exchange(message), "") << message.substr(0, 60);
    // The listener goes on serving after every refusal.
    EXPECT_EQ(exchange(handoff::buildMessage(kSecret, {"/x/ok.vantrelx"})), "ok\n");
    waitForMessages(1);
    EXPECT_EQ(messages(), (std::vector<std::vector<std::string>>{{"/x/ok.vantrelx"}}));
}

TEST_F(ListenerTest, MessengerHandsOffThroughThePortFileOnlyToALiveInstance)
{
    const fs::path dir = freshDir("client");
    const fs::path path = dir / handoff::kPortFileName;

    ASSERT_TRUE(handoff::writePortFile(path, {m_port, 1u, kSecret}).ok());
    EXPECT_TRUE(handoff::tryHandOff(path, {"/x/a.vantrelx"}));

    ASSERT_TRUE(handoff::writePortFile(path, {m_port, 1u, "wrong"}).ok());
    EXPECT_FALSE(handoff::tryHandOff(path, {"/x/b.vantrelx"}));

    // A port file left behind by an instance that is gone: nothing listens on its port.
    auto spare = platform::listenLoopback();
    ASSERT_TRUE(spare.ok());
    const std::uint16_t deadPort = platform::boundPort(spare->get());
    spare->reset();
    ASSERT_TRUE(handoff::writePortFile(path, {deadPort, 1u, kSecret}).ok());
    EXPECT_FALSE(handoff::tryHandOff(path, {}));

    std::ofstream(path, std::ios::trunc) << "0\n1\n";
    EXPECT_FALSE(handoff::tryHandOff(path, {}));
    EXPECT_FALSE(handoff::tryHandOff(dir / "missing.port", {}));

    waitForMessages(1);
    EXPECT_EQ(messages(), (std::vector<std::vector<std::string>>{{"/x/a.vantrelx"}}));
    fs::remove_all(dir);
}

} // namespace
