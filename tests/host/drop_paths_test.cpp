// The paths of the last drop: granted when dropped, answered by last_drop_paths for 30 s and
// replaced by the next drop; and get_file_size under the read rule.

#include "core/json.h"
#include "files/file_service.h"
#include "files/last_drop.h"
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/socket.h>

namespace fs = std::filesystem;
using namespace vantrel;
using namespace vantrel::files;
using namespace std::chrono_literals;

namespace {

// The test owns the clock: the lambda reads `now` by reference, so adding to `now` moves time for
// the `LastDrop` without any sleeping.
TEST(LastDrop, FreshForThirtySecondsAndReplacedByTheNextDrop)
{
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    LastDrop drop([&now] { return now; });
    EXPECT_TRUE(drop.paths().empty());
    drop.remember({"/a/x.txt", "/b/y.pdf"});
    now += 30s;
    // The limit is inclusive. At exactly 30 s the paths are still answered, and 1 ms later the
    // list is empty.
    EXPECT_EQ(drop.paths(), (std::vector<std::string>{"/a/x.txt", "/b/y.pdf"}));
    now += 1ms;
    EXPECT_TRUE(drop.paths().empty());
    drop.remember({"/c/z.png"});
    EXPECT_EQ(drop.paths(), (std::vector<std::string>{"/c/z.png"}));
    drop.remember({}); // a drop without local files
    // `now` has not moved since the previous `remember`, so the list is empty because the new drop
    // replaced the old one, not because of age.
    EXPECT_TRUE(drop.paths().empty());
}

class DropOps : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The running test's name is part of the directory name, so tests of this fixture do not
        // share files.
        m_root = fs::temp_directory_path() /
                 ("vantrel-drop-" + std::string(::testing::UnitTest::GetInstance()
                                                    ->current_test_info()
                                                    ->name()));
        // Clears what an earlier run that never reached `TearDown` may have left behind.
        fs::remove_all(m_root);
        fs::create_directories(m_root / "data");
        fs::create_directories(m_root / "outside");
        // `fs::canonical` needs an existing path, so it comes after the directories are made. It
        // resolves symbolic links in the temporary path, which matters because the tests compare
        // path strings exactly.
        m_root = fs::canonical(m_root);
        // `outside` is left out of the directories given to the service, so its files start
        // without access. `appdata` and `config` are passed without being created here.
        auto service = FileService::start(
            "vantrel://app", {m_root / "data", m_root / "appdata", m_root / "config"});
        ASSERT_TRUE(service.ok()) << service.error();
        m_service = *service;
    }
    void TearDown() override
    {
        m_service->stop();
        fs::remove_all(m_root);
    }

    // Sends one request over a connection of its own and returns the parsed body of the reply.
    Json call(const Json& request)
    {
        const std::string body = toJsonText(request);
        auto fd = platform::connectLoopback(m_service->port(), 1000ms);
        EXPECT_TRUE(fd.ok());
        platform::setReadTimeout(fd->get(), 5000ms);
        platform::writeAll(fd->get(), "POST /sync HTTP/1.1\r\nX-Sync-Token: " + m_service->token() +
                                          "\r\nContent-Length: " + std::to_string(body.size()) +
                                          "\r\n\r\n" + body);
        std::string reply;
        char buffer[65536];
        ssize_t n;
        // The reply's length is not read from its headers; bytes are collected until `recv`
        // returns 0 at the end of the stream, or a negative value on an error or timeout.
        while ((n = ::recv(fd->get(), buffer, sizeof buffer, 0)) > 0)
            reply.append(buffer, static_cast<std::size_t>(n));
        const auto bodyStart = reply.find("\r\n\r\n");
        EXPECT_NE(bodyStart, std::string::npos) << reply;
        return Json::parse(reply.substr(bodyStart + 4));
    }

    fs::path m_root;
    std::shared_ptr<FileService> m_service;
};

TEST_F(DropOps, ADropIsGrantedAndItsPathsAnswered)
{
    const fs::path file = m_root / "outside/report.txt";
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // the file closed before its size is asked for.
    std::ofstream(file) << "twelve bytes";
    EXPECT_EQ(call(Json{{"op", "last_drop_paths"}}), Json({{"items", Json::array()}}));
    EXPECT_EQ(call(Json{{"op", "get_file_size"}, {"path", file.string()}}),
              Json({{"error", "path not allowed: " + file.string()}}));
    m_service->grantDrop({file.string(), (m_root / "outside").string()});
    EXPECT_EQ(call(Json{{"op", "last_drop_paths"}}),
              Json({{"items", {file.string(), (m_root / "outside").string()}}}));
    // The same request was refused before `grantDrop`. The value is the length of the text written
    // above: 6 letters, a space and 5 letters make 12.
    EXPECT_EQ(call(Json{{"op", "get_file_size"}, {"path", file.string()}}),
              Json({{"value", 12.0}}));
    // The folder was part of the drop too, yet asking for its size is answered with an error. Only
    // the presence of the error is checked, not its text.
    const Json folder = call(Json{{"op", "get_file_size"}, {"path", (m_root / "outside").string()}});
    EXPECT_TRUE(folder.contains("error")) << folder.dump();
    const Json missing = call(Json{{"op", "get_file_size"}, {"path", (m_root / "data/no").string()}});
    EXPECT_TRUE(missing.contains("error")) << missing.dump();
}

} // namespace
