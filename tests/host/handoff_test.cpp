/*
 * Tests how a later start of the program passes its paths to the instance already running: the
 * port file that names the instance, the lock file that decides who is first, the message text,
 * and the listener that receives it. The early tests work on files and strings alone, in a
 * directory of their own under the temp path. ListenerTest runs a real listener on a loopback port
 * whose callback stores each message under a mutex, and tests read them back through messages().
 * ClaimTest adds a directory for the port and lock files, so that a claim can meet a live
 * listener.
 */
#include "app/handoff.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace handoff = vantrel::app::handoff;
namespace platform = vantrel::platform;

namespace {

// Clears whatever an earlier run left under the same name, so a stale port or lock file cannot
// decide a test. Each test needs its own name, because a second call with the same one wipes the
// first directory.
fs::path freshDir(const char* name)
{
    const fs::path dir = fs::temp_directory_path() / (std::string("vantrel-handoff-") + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    // create_directories is subject to the umask; replacing the permissions makes the directory
    // exactly 0700 whatever the umask is.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    return dir;
}

// A bad port makes the whole file unusable, while a bad or missing pid only leaves the pid empty.
// So "4242\nnot-a-pid\n" still gives port 4242, but "70000\n1\n" gives nothing, since 70000 is
// above 65535, the largest 16-bit port. Blanks and a carriage return around a number are ignored.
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

    // Takes the mode from 0600 to 0620 and leaves the contents alone, so the refusal that follows
    // can only come from the permissions.
    fs::permissions(path, fs::perms::group_write, fs::perm_options::add);
    EXPECT_FALSE(handoff::readPortFile(path).ok()) << "a file others may write is not trusted";

    const fs::path link = dir / "link.port";
    fs::create_symlink(path, link);
    EXPECT_FALSE(handoff::readPortFile(link).ok()) << "links are not followed";
    fs::remove_all(dir);
}

// Opens the lock file of `dir`; fails the test when it cannot.
std::optional<platform::FileLock> openLock(const fs::path& dir)
{
    auto lock = platform::FileLock::open(dir / handoff::kLockFileName);
    EXPECT_TRUE(lock.ok()) << (lock ? "" : lock.error());
    if (!lock)
        return std::nullopt;
    return std::move(*lock);
}

// Whether a separate process can take the lock of `dir` (it tries once and ends).
bool anotherProcessCanLock(const fs::path& dir)
{
    const pid_t child = ::fork();
    if (child == 0) {
        // _exit skips the exit handlers and stream flushing inherited from the test process, which
        // would otherwise run a second time in the child. The exit code carries the answer: 0 for
        // taken, 1 for not.
        auto lock = platform::FileLock::open(dir / handoff::kLockFileName);
        ::_exit(lock && lock->tryLock() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Removal needs both the held lock and a matching port. The three refused calls each break one
// condition and must leave the file in place for the next; the last call meets both, with port
// 5000 and the holder's lock, and so has to come last.
TEST(PortFile, IsRemovedAtExitOnlyByTheLockHolderWhileItNamesThisInstance)
{
    const fs::path dir = freshDir("remove");
    const fs::path path = dir / handoff::kPortFileName;
    auto holder = openLock(dir);
    auto other = openLock(dir);
    ASSERT_TRUE(holder && other);
    ASSERT_TRUE(holder->tryLock());
    ASSERT_FALSE(other->tryLock());
    ASSERT_TRUE(handoff::writePortFile(path, {5000, 1u, "x"}).ok());

    handoff::removePortFileIfOurs(path, 5000, other);
    EXPECT_TRUE(fs::exists(path)) << "only the lock holder removes the file";
    handoff::removePortFileIfOurs(path, 5000, std::nullopt);
    EXPECT_TRUE(fs::exists(path)) << "without a lock the file is left alone";
    handoff::removePortFileIfOurs(path, 4000, holder);
    EXPECT_TRUE(fs::exists(path)) << "another instance has taken over the file";
    handoff::removePortFileIfOurs(path, 5000, holder);
    EXPECT_FALSE(fs::exists(path));
    fs::remove_all(dir);
}

TEST(InstanceLock, IsHeldByOneOpenAtATimeUntilItsHolderGoes)
{
    const fs::path dir = freshDir("lock");
    auto first = openLock(dir);
    ASSERT_TRUE(first);
    EXPECT_TRUE(anotherProcessCanLock(dir)) << "nobody holds it yet";
    ASSERT_TRUE(first->tryLock());
    EXPECT_TRUE(first->tryLock()) << "taking it again is a no-op";

    struct stat st{};
    ASSERT_EQ(::stat((dir / handoff::kLockFileName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Neither another process nor another thread of this one takes it while it is held.
    EXPECT_FALSE(anotherProcessCanLock(dir));
    // Starts as true so that the check fails unless the thread really ran and was turned away.
    // Joining at once makes it fine to read the variable without a mutex.
    bool threadTook = true;
    std::thread([&] {
        // Opens the file anew inside the same process. A lock owned by the process as a whole,
        // such as a classic fcntl record lock, would let this second open succeed.
        auto second = openLock(dir);
        threadTook = second && second->tryLock();
    }).join();
    EXPECT_FALSE(threadTook);

    first.reset();
    EXPECT_TRUE(anotherProcessCanLock(dir)) << "free again once its holder is gone";

    // A lock file that was removed behind the holder's back is not held.
    auto stale = openLock(dir);
    ASSERT_TRUE(stale);
    fs::remove(dir / handoff::kLockFileName);
    auto fresh = openLock(dir);
    ASSERT_TRUE(fresh && fresh->tryLock());
    EXPECT_FALSE(stale->tryLock());

    fs::remove(dir / handoff::kLockFileName);
    fs::create_symlink(dir / "elsewhere", dir / handoff::kLockFileName);
    EXPECT_FALSE(platform::FileLock::open(dir / handoff::kLockFileName).ok())
        << "links are not followed";
    fs::remove_all(dir);
}

// Each case goes through readMessage in one piece and through MessageReader one byte at a time, so
// line ends and multi-byte characters are also met split across feeds. An accepted message without
// paths gives an empty list, which is different from the empty optional of a refused one.
TEST(HandOffMessage, ReadsTheSameWhetherWholeOrByteByByte)
{
    const std::string secret = "s3cret";
    const std::string head = std::string("VANTREL-OPEN/1\n") + secret + "\n";
    struct Case
    {
        std::string bytes;
        std::optional<std::vector<std::string>> paths; // nothing: refused
    };
    // 4086 letters plus the 9 of ".vantrelx" plus the newline make 4096 bytes, the longest line
    // accepted. One more letter gives 4097 and is refused. Without its newline that longer line is
    // 4096 bytes and is refused as well, so the limit also holds for a last line that never ends.
    const std::string longest(4096 - 1 - 9, 'a'); // with ".vantrelx" and "\n": 4096 bytes
    const Case cases[] = {
        {head + "/x/a.vantrelx\nfocus\nnotes.txt\n.\n/x/after.vantrelx\n", {{"/x/a.vantrelx"}}},
        {head + "focus\n.\n", {{}}},
        {head, {{}}},
        {head + " /x/b.vantrelx \r\n", {{"/x/b.vantrelx"}}},
        {head + longest + ".vantrelx\n.\n", {{longest + ".vantrelx"}}},
        {head + longest + "a.vantrelx\n.\n", std::nullopt},
        {head + longest + "a.vantrelx", std::nullopt},
        {"VANTREL-OPEN/1\n", std::nullopt},
        {"VANTREL-OPEN/1\nwrong\n.\n", std::nullopt},
        {"VANTREL-OPEN/2\n" + secret + "\n.\n", std::nullopt},
        {head + "/x/\xC3.vantrelx\n.\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(handoff::readMessage(c.bytes, secret), c.paths) << c.bytes.substr(0, 60);
        handoff::MessageReader reader(secret);
        for (const char byte : c.bytes)
            reader.feed(std::string_view(&byte, 1));
        // Tells the reader that the stream has ended. Cases without the closing "." line, such as
        // the head alone, are complete only through this call.
        reader.finish();
        const bool done = reader.state() == handoff::MessageReader::State::Done;
        EXPECT_EQ(done, c.paths.has_value()) << c.bytes.substr(0, 60);
        if (done && c.paths) {
            EXPECT_EQ(reader.paths(), *c.paths);
        }
    }
    // More paths than a message may hold: the first 32 are kept.
    std::string many = head;
    // Writes paths 0 to 39. With the first 32 kept, the last one is number 31; the extra eight are
    // dropped without refusing the message.
    for (int i = 0; i < 40; ++i)
        many += "/x/" + std::to_string(i) + ".vantrelx\n";
    const auto kept = handoff::readMessage(many + ".\n", secret);
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->size(), 32u);
    EXPECT_EQ(kept->back(), "/x/31.vantrelx");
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

    // Returns a copy made under the mutex, so a test can compare it while the callback goes on
    // adding messages.
    std::vector<std::vector<std::string>> messages()
    {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }

    // Returns once count messages are stored or after 3 seconds, and does not fail by itself.
    // Callers have to check the contents afterwards.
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

// "/x/b.txt" is dropped for its ending, and the file URL arrives as a plain path with %20 turned
// into a space. A message without paths still reaches the callback, as an empty list.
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
    // With 5000 letters this line is well over the 4096 bytes a line may have, so it is refused
    // for its length although its secret is right.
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
    // The accepted message was sent last, so a refused one that had been handed on would stand
    // before it in the list.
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
    // Binding a port and then closing it gives a number on which nothing listens any more. The
    // number has to be read before the socket is closed.
    spare->reset();
    ASSERT_TRUE(handoff::writePortFile(path, {deadPort, 1u, kSecret}).ok());
    EXPECT_FALSE(handoff::tryHandOff(path, {}));

    // Truncating the existing file keeps its private mode, so the refusal comes from port 0 and
    // not from the permissions. The temporary stream is flushed and closed at the end of the
    // statement, before the file is read.
    std::ofstream(path, std::ios::trunc) << "0\n1\n";
    EXPECT_FALSE(handoff::tryHandOff(path, {}));
    EXPECT_FALSE(handoff::tryHandOff(dir / "missing.port", {}));

    waitForMessages(1);
    EXPECT_EQ(messages(), (std::vector<std::vector<std::string>>{{"/x/a.vantrelx"}}));
    fs::remove_all(dir);
}

// Whether the listener has closed `fd` (an end of stream or a reset), without waiting.
bool closedByPeer(int fd)
{
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

TEST_F(ListenerTest, ASlowClientDoesNotHoldUpTheNext)
{
    // A caller that stops after the protocol line: the next one is answered meanwhile.
    auto slow = platform::connectLoopback(m_port, 1000ms);
    ASSERT_TRUE(slow.ok());
    ASSERT_TRUE(platform::writeAll(slow->get(), "VANTREL-OPEN/1\n"));
    EXPECT_EQ(exchange(handoff::buildMessage(kSecret, {"/x/next.vantrelx"})), "ok\n");
    EXPECT_FALSE(closedByPeer(slow->get())) << "served side by side, not in turn";

    // More idle callers than the listener keeps: the oldest make room for the newest.
    std::vector<platform::UniqueFd> idle;
    for (std::size_t i = 0; i < handoff::Listener::kMaxConnections + 8; ++i) {
        // Long enough for a SYN retried while a busy machine has not yet run the listener.
        auto fd = platform::connectLoopback(m_port, 3000ms);
        ASSERT_TRUE(fd.ok()) << i << ": " << fd.error();
        idle.push_back(std::move(*fd));
    }
    // This caller connects after all the idle ones, so its answer shows that the listener has
    // worked through them. Only then is it meaningful to ask which connections were closed: the
    // slow one, being the oldest, and not the newest idle one.
    EXPECT_EQ(exchange(handoff::buildMessage(kSecret, {"/x/last.vantrelx"})), "ok\n");
    EXPECT_TRUE(closedByPeer(slow->get()));
    EXPECT_FALSE(closedByPeer(idle.back().get()));
    waitForMessages(2);
    EXPECT_EQ(messages(),
              (std::vector<std::vector<std::string>>{{"/x/next.vantrelx"}, {"/x/last.vantrelx"}}));
}

TEST_F(ListenerTest, AWholeExchangeHasOneTimeLimitNotOnePerRead)
{
    // A correct message sent a byte at a time, every 60 ms: each read comes well within a
    // per-read limit, the whole takes longer than the exchange may.
    const std::string message = handoff::buildMessage(kSecret, {"/x/trickle.vantrelx"});
    // Guards the test itself: the message must take at least a second longer than the limit. At 60
    // ms a byte, 70 bytes would take 4.2 seconds. If the limit is raised, this fails instead of
    // letting the message arrive in time.
    ASSERT_GT(message.size() * 60ms, handoff::kExchangeLimit + 1s);
    auto fd = platform::connectLoopback(m_port, 1000ms);
    ASSERT_TRUE(fd.ok());
    std::size_t sent = 0;
    for (; sent < message.size() && !closedByPeer(fd->get()); ++sent) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would end the whole test program. The break leaves sent below the message size,
        // which the check after the loop relies on.
        if (::send(fd->get(), &message[sent], 1, MSG_NOSIGNAL) != 1)
            break;
        std::this_thread::sleep_for(60ms);
    }
    EXPECT_LT(sent, message.size()) << "closed before the message was complete";
    char reply[8];
    EXPECT_LE(::recv(fd->get(), reply, sizeof reply, MSG_DONTWAIT), 0) << "no answer";
    EXPECT_TRUE(messages().empty());
}

// Uses the running listener in the role of the instance that holds the lock, while the port file
// in m_dir decides whether claims can reach it.
class ClaimTest : public ListenerTest
{
protected:
    void SetUp() override
    {
        ListenerTest::SetUp();
        m_dir = freshDir("claim");
        m_portFile = m_dir / handoff::kPortFileName;
    }
    void TearDown() override
    {
        ListenerTest::TearDown();
        fs::remove_all(m_dir);
    }

    fs::path m_dir;
    fs::path m_portFile;
};

// The steps build on each other: the lock inside first stays held through the second, third and
// fourth claims, and each claim finds the port file as the step before left it.
TEST_F(ClaimTest, TheLockDecidesWhoIsFirstAndOthersHandOffOrGiveUp)
{
    using Role = handoff::Claim::Role;
    // A port file that names a live listener counts for nothing while the lock is free.
    ASSERT_TRUE(handoff::writePortFile(m_portFile, {m_port, 1u, kSecret}).ok());
    auto first = handoff::claimInstance(m_portFile, {"/x/a.vantrelx"}, 300ms);
    ASSERT_EQ(first.role, Role::FirstInstance);
    ASSERT_TRUE(first.lock && first.lock->held());
    EXPECT_TRUE(messages().empty());

    // While it is held, a later process hands off to whoever the port file names.
    const auto second = handoff::claimInstance(m_portFile, {"/x/b.vantrelx"}, 300ms);
    EXPECT_EQ(second.role, Role::Messenger);
    EXPECT_FALSE(second.lock);
    waitForMessages(1);
    EXPECT_EQ(messages(), (std::vector<std::vector<std::string>>{{"/x/b.vantrelx"}}));

    // A holder that does not answer: the later process waits, then gives up, starting nothing.
    ASSERT_TRUE(handoff::writePortFile(m_portFile, {m_port, 1u, "not-the-secret"}).ok());
    const auto third = handoff::claimInstance(m_portFile, {"/x/c.vantrelx"}, 300ms);
    EXPECT_EQ(third.role, Role::Refused);
    // The refused process must leave the holder's port file as it was, so the secret written above
    // is still there.
    EXPECT_EQ(handoff::readPortFile(m_portFile)->secret, "not-the-secret");

    // A holder that answers only after a while (still starting): the later process waits and
    // hands off.
    std::thread ready([&] {
        std::this_thread::sleep_for(500ms);
        (void)handoff::writePortFile(m_portFile, {m_port, 1u, kSecret});
    });
    const auto fourth = handoff::claimInstance(m_portFile, {"/x/d.vantrelx"}, 5000ms);
    ready.join();
    EXPECT_EQ(fourth.role, Role::Messenger);

    // Once the holder has gone, the next process is the first instance.
    first.lock.reset();
    EXPECT_EQ(handoff::claimInstance(m_portFile, {}, 300ms).role, Role::FirstInstance);
}

} // namespace
