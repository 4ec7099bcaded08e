// The file service's operations, called over a real socket as the page calls them.

#include "core/json.h"
#include "files/beneath.h"
#include "files/file_service.h"
#include "files/sync_ops.h"
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/syscall.h>
#include <filesystem>
#include <fstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <linux/fs.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace vantrel;
using namespace vantrel::files;
using namespace std::chrono_literals;

namespace {

// Gives each test a folder tree of its own and a service running over it. "data", "appdata" and
// "config" are handed to the service; "outside" lies beside them and is not, so a path that leads
// there must be refused unless the test grants it. Requests go through the socket, while touch()
// and read() reach the disk directly, so a test can check what the service did without asking the
// service.
class SyncOpsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A parameterised test is named like "ListingsMarkLinks/Walk". With the slash replaced,
        // the name is one folder component, and the instances of a test do not share a tree.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-'); // parameterised tests
        m_root = fs::temp_directory_path() / (std::string("vantrel-ops-") + name);
        // A run that was killed never reached TearDown, so its tree may still be here and would
        // upset tests that count files or expect them missing.
        fs::remove_all(m_root);
        fs::create_directories(m_root / "data");
        fs::create_directories(m_root / "appdata");
        fs::create_directories(m_root / "outside");
        // canonical() needs the folder to exist, so it comes after the creation. Expected answers
        // are built from m_root and compared as exact text, which would fail if the temporary
        // folder were itself reached through a link.
        m_root = fs::canonical(m_root);
        // The "config" folder is passed without being created here; a test finds a file in it once
        // an override has been stored.
        auto service = FileService::start(
            "vantrel://app", {m_root / "data", m_root / "appdata", m_root / "config"});
        ASSERT_TRUE(service.ok()) << service.error();
        m_service = *service;
    }
    void TearDown() override
    {
        // The service stops before its folders are deleted, so no request is still working in the
        // tree while it goes away.
        m_service->stop();
        fs::remove_all(m_root);
    }

    // Parsing throws on text that is not JSON, including the empty string callForText() returns
    // when the reply had no body, so a broken reply fails the test instead of comparing as some
    // value.
    Json call(const Json& request) { return Json::parse(callForText(request)); }
    // The answer's JSON text, as it came.
    std::string callForText(const Json& request, std::chrono::milliseconds timeout = 5000ms)
    {
        // Content-Length below is taken from this string's size in bytes, not characters: the "é"
        // of "héllo" counts as two.
        const std::string body = toJsonText(request);
        // Each request opens its own connection and uses only local variables besides m_service,
        // which is why several threads can call this at the same time.
        auto fd = platform::connectLoopback(m_service->port(), 1000ms);
        EXPECT_TRUE(fd.ok());
        platform::setReadTimeout(fd->get(), timeout);
        platform::writeAll(fd->get(), "POST /sync HTTP/1.1\r\nX-Sync-Token: " + m_service->token() +
                                          "\r\nContent-Length: " + std::to_string(body.size()) +
                                          "\r\n\r\n" + body);
        std::string reply;
        char buffer[65536];
        ssize_t n;
        // The reply's own length header is not read. The loop ends when the service closes the
        // connection, or when recv fails, for instance on the read timeout; in that case the
        // checks below see whatever had arrived.
        while ((n = ::recv(fd->get(), buffer, sizeof buffer, 0)) > 0)
            reply.append(buffer, static_cast<std::size_t>(n));
        const auto bodyStart = reply.find("\r\n\r\n");
        EXPECT_NE(bodyStart, std::string::npos) << reply;
        // rfind with position 0 asks whether the reply starts with this text. Refusals and file
        // errors also arrive with status 200; they are told apart by the "error" key in the JSON.
        EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK", 0), 0u) << reply;
        return bodyStart == std::string::npos ? std::string() : reply.substr(bodyStart + 4);
    }

    // Joins without normalising, so "..", "//" and a trailing "/" reach the service as the test
    // wrote them. data("") gives the data folder with a "/" at its end.
    std::string data(const std::string& rel) { return (m_root / "data" / rel).string(); }
    // The path is relative to m_root, not to the data folder, unlike data(). Missing parent
    // folders are created, and an existing file is replaced.
    void touch(const std::string& rel, const std::string& content = "x")
    {
        fs::create_directories((m_root / rel).parent_path());
        std::ofstream(m_root / rel, std::ios::binary) << content;
    }
    // A missing file reads as an empty string, so comparing with "" does not prove that a file
    // exists.
    std::string read(const std::string& rel)
    {
        std::ifstream in(m_root / rel, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    fs::path m_root;
    // The restart test puts a second service here, and TearDown then stops that one.
    std::shared_ptr<FileService> m_service;
};

TEST_F(SyncOpsTest, ReadsAndWritesTextAndBase64)
{
    struct Case
    {
        Json request;
        Json expected;
    };
    const std::string file = data("notes.txt");
    // The cases run in order on the same file, so each read checks the write before it, and moving
    // one changes what the next must expect. "héllo" is the bytes 68 C3 A9 6C 6C 6F, hence 195,
    // 169 in the byte list and "aMOpbGxv" in Base64. In "a!b=" the "!" is character 33 at offset
    // 1, which is what the message reports. A write without "data" makes an empty file.
    const Case cases[] = {
        {{{"op", "write_file"}, {"path", file}, {"data", "héllo"}}, {{"ok", true}}},
        {{{"op", "read_file"}, {"path", file}}, {{"text", "héllo"}}},
        {{{"op", "read_file_base64"}, {"path", file}}, {{"text", "aMOpbGxv"}}},
        {{{"op", "read_file_bytes"}, {"path", file}}, {{"bytes", {104, 195, 169, 108, 108, 111}}}},
        // Only the exact word "base64" decodes; anything else writes the text as it is.
        {{{"op", "write_file"}, {"path", file}, {"data", "aGk="}, {"encoding", "BASE64"}}, {{"ok", true}}},
        {{{"op", "read_file"}, {"path", file}}, {{"text", "aGk="}}},
        {{{"op", "write_file"}, {"path", file}, {"data", "aGk="}, {"encoding", "base64"}}, {{"ok", true}}},
        {{{"op", "read_file"}, {"path", file}}, {{"text", "hi"}}},
        // A bad payload answers the decoder's message and leaves the file as it was.
        {{{"op", "write_file"}, {"path", file}, {"data", "a!b="}, {"encoding", "base64"}},
         {{"error", "Invalid symbol 33, offset 1."}}},
        {{{"op", "read_file"}, {"path", file}}, {{"text", "hi"}}},
        {{{"op", "write_file"}, {"path", data("empty.txt")}}, {{"ok", true}}},
        {{{"op", "read_file"}, {"path", data("empty.txt")}}, {{"text", ""}}},
        {{{"op", "write_file"}, {"path", data("no/such/dir/f.txt")}, {"data", "x"}},
         {{"error", "No such file or directory (os error 2)"}}},
        {{{"op", "write_file"}, {"data", "x"}}, {{"error", "missing path"}}},
        {{{"op", "read_file"}, {"path", (m_root / "outside/x").string()}},
         {{"error", "path not allowed: " + (m_root / "outside/x").string()}}},
        {{{"op", "write_file"}, {"path", (m_root / "outside/x").string()}, {"data", "x"}},
         {{"error", "write path not allowed: " + (m_root / "outside/x").string()}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(call(c.request), c.expected) << c.request.dump();
    // The write into "no/such/dir" failed, and it must not have left the first of the missing
    // folders behind.
    EXPECT_FALSE(fs::exists(m_root / "data/no"));
    // The bytes FF and FE occur in no valid UTF-8 text, so the read must fail instead of returning
    // altered characters. The length 2 is given because the text is binary.
    touch("data/binary.bin", std::string("\xff\xfe", 2));
    EXPECT_EQ(call({{"op", "read_file"}, {"path", data("binary.bin")}}),
              Json({{"error", "stream did not contain valid UTF-8"}}));
}

TEST_F(SyncOpsTest, ReadsFilesByEveryNameTheRulesAllowAndNoOther)
{
    touch("data/page_1/page.json", "{\"a\":1}");
    touch("outside/secret.txt", "secret");
    // Both links have names inside the data folder, but one leads back into it and the other leads
    // out. Together they show that a path is judged by where it ends, not by how it is spelled.
    fs::create_directory_symlink(m_root / "data/page_1", m_root / "data/link-in");
    fs::create_directory_symlink(m_root / "outside", m_root / "data/link-out");
    const std::string big(200000, 'b'); // more than one read of any fixed size
    touch("data/big.txt", big);
    const std::string page = "{\"a\":1}";
    struct Case
    {
        std::string path;
        Json expected;
    };
    // The first four spellings reach the same file. A refusal repeats the path as it was asked,
    // with its ".." or link name, and does not reveal where it leads.
    const Case cases[] = {
        {data("page_1/page.json"), {{"text", page}}},
        {data("link-in/page.json"), {{"text", page}}},
        {data("page_1/../page_1/page.json"), {{"text", page}}},
        {data("page_1//page.json"), {{"text", page}}},
        {data("big.txt"), {{"text", big}}},
        {data("page_1"), {{"error", "Is a directory (os error 21)"}}},
        {data("missing.json"), {{"error", "No such file or directory (os error 2)"}}},
        {data("link-out/secret.txt"), {{"error", "path not allowed: " + data("link-out/secret.txt")}}},
        {data("../outside/secret.txt"),
         {{"error", "path not allowed: " + data("../outside/secret.txt")}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(call({{"op", "read_file"}, {"path", c.path}}), c.expected) << c.path;

    // A file that says it is empty and is not (as the kernel's files do) is read to its end.
    const fs::path status = fs::canonical("/proc/self/status");
    m_service->grant(status.string());
    const Json answer = call({{"op", "read_file"}, {"path", status.string()}});
    // Stops the test here on an error answer, because the next line reads "text" as a string.
    ASSERT_TRUE(answer.contains("text")) << answer.dump();
    EXPECT_EQ(answer["text"].get<std::string>().rfind("Name:", 0), 0u);
}

// Many side files in one request: each path under the rules of read_file_base64, each file
// failing alone, and an answer never fuller than its cap (the first file always read).
TEST_F(SyncOpsTest, ReadsManyFilesInOneAnswerEachUnderTheRules)
{
    touch("data/page_1/a.png", "png");
    touch("data/page_1/b.jpg", "hello");
    touch("outside/secret.txt", "secret");
    fs::create_directory_symlink(m_root / "outside", m_root / "data/link-out");
    // A Linux path cannot contain a NUL, so the byte can separate paths without any escaping.
    const std::string nul(1, '\0');
    // Puts a NUL after each path, also the last. An empty path therefore still forms an entry of
    // its own, as "" does in the first batch.
    auto batch = [&](const std::vector<std::string>& paths) {
        std::string joined;
        for (const std::string& p : paths)
            joined += p + nul;
        return call({{"op", "read_files_base64"}, {"paths", joined}});
    };
    const std::string outside = data("../outside/secret.txt");
    const Json answer =
        batch({data("page_1/a.png"), data("page_1/missing.png"), outside,
               data("link-out/secret.txt"), data("page_1"), "", data("page_1/b.jpg")});
    // The answer has one entry per path in the order asked, so the caller matches them by
    // position. The four refusals and errors in the middle, and the empty path, keep their places
    // and do not stop "b.jpg" at the end from being read.
    const Json expected = {{"files",
                            {{{"text", "cG5n"}},
                             {{"error", "No such file or directory (os error 2)"}},
                             {{"error", "path not allowed: " + outside}},
                             {{"error", "path not allowed: " + data("link-out/secret.txt")}},
                             {{"error", "Is a directory (os error 21)"}},
                             {{"error", "path not allowed: "}},
                             {{"text", "aGVsbG8="}}}}};
    EXPECT_EQ(answer, expected);
    // The last path needs no NUL after it; no paths at all is an empty answer.
    EXPECT_EQ(call({{"op", "read_files_base64"}, {"paths", data("page_1/a.png")}}),
              Json({{"files", {{{"text", "cG5n"}}}}}));
    // An empty "paths" is a valid request for nothing, while a request without the key is an
    // error.
    EXPECT_EQ(call({{"op", "read_files_base64"}, {"paths", ""}}),
              Json({{"files", Json::array()}}));
    EXPECT_EQ(call({{"op", "read_files_base64"}}), Json({{"error", "missing paths"}}));

    // The cap: a file larger than it is read when asked first, and fills the answer.
    const std::uint64_t bigSize = kBatchReadBytes + 1;
    {
        // The inner block closes the stream, so the empty file exists before resize_file() gives
        // it its length.
        std::ofstream big(m_root / "data/page_1/big.png", std::ios::binary);
    }
    fs::resize_file(m_root / "data/page_1/big.png", bigSize); // sparse: nothing written
    // Its 44 MB answer is checked as text: a long read on a busy machine, not a parse.
    const std::string zeros = "AAAA"; // Base64 of the sparse file's zero bytes
    // The answer's text is this head, the Base64 of the large file, then the tail. The tail also
    // holds the second path's entry: "later" tells the caller to ask for that file again in
    // another request.
    const std::string head = R"({"files":[{"text":")";
    const std::string tail = R"("},{"later":true}]})";
    const std::string first = callForText(
        {{"op", "read_files_base64"}, {"paths", data("page_1/big.png") + nul + data("page_1/a.png")}},
        60000ms);
    // Base64 turns each started group of three bytes into four characters: 4 bytes give (4 + 2) /
    // 3 = 2 groups, so 8 characters.
    const std::size_t bigText = static_cast<std::size_t>((bigSize + 2) / 3 * 4);
    // The exact length shows that the file was read to its end without comparing the whole text,
    // and it makes the substr() calls below valid.
    ASSERT_EQ(first.size(), head.size() + bigText + tail.size());
    // Checks the first eight characters of the payload, two groups of three zero bytes.
    EXPECT_EQ(first.substr(0, head.size() + 8), head + zeros + zeros);
    EXPECT_EQ(first.substr(first.size() - tail.size()), tail);
    // Asked after a small one, it waits for another answer, and what fits still comes.
    EXPECT_EQ(batch({data("page_1/a.png"), data("page_1/big.png"), data("page_1/b.jpg")}),
              Json({{"files", {{{"text", "cG5n"}}, {{"later", true}}, {{"text", "aGVsbG8="}}}}}));
    // So many paths: those past the count wait as well.
    const Json many = batch(std::vector<std::string>(kBatchReadPaths + 2, data("page_1/a.png")));
    // Paths past the limit still get an entry, so positions keep matching. With a limit of N,
    // entry N - 1 is the last one read, and entries N and N + 1 are put off.
    ASSERT_EQ(many["files"].size(), kBatchReadPaths + 2);
    EXPECT_EQ(many["files"][kBatchReadPaths - 1], Json({{"text", "cG5n"}}));
    EXPECT_EQ(many["files"][kBatchReadPaths], Json({{"later", true}}));
    EXPECT_EQ(many["files"][kBatchReadPaths + 1], Json({{"later", true}}));
}

TEST_F(SyncOpsTest, AnswersExistenceTimesAndFolders)
{
    touch("data/a.txt");
    fs::create_directories(m_root / "data/sub");
    const auto mtime = fs::last_write_time(m_root / "data/a.txt");
    // The file clock may count from another epoch than the system clock, so the time is converted
    // before it is counted in milliseconds since 1970. The cast drops the fraction of a
    // millisecond, and the answer has to do the same.
    const double expectedMs = double(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::file_clock::to_sys(mtime).time_since_epoch())
                                         .count());
    struct Case
    {
        Json request;
        Json expected;
    };
    // Questions about a missing path get a plain value: false, 0 or an empty list. Creating
    // "x/y/z" twice succeeds both times, so a caller need not check first. The expected data
    // folder is data("") with its final "/" cut off.
    const Case cases[] = {
        {{{"op", "file_exists"}, {"path", data("a.txt")}}, {{"value", true}}},
        {{{"op", "file_exists"}, {"path", data("missing")}}, {{"value", false}}},
        {{{"op", "is_directory"}, {"path", data("sub")}}, {{"value", true}}},
        {{{"op", "is_directory"}, {"path", data("a.txt")}}, {{"value", false}}},
        {{{"op", "get_file_mod_time"}, {"path", data("missing")}}, {{"value", 0.0}}},
        {{{"op", "get_file_mod_time"}, {"path", data("a.txt")}}, {{"value", expectedMs}}},
        {{{"op", "ensure_dir"}, {"path", data("x/y/z")}}, {{"ok", true}}},
        {{{"op", "ensure_dir"}, {"path", data("x/y/z")}}, {{"ok", true}}},
        {{{"op", "list_subdirs"}, {"dir", data("nope")}}, {{"items", Json::array()}}},
        {{{"op", "list_subdirs"}}, {{"error", "missing dir"}}},
        {{{"op", "get_vantrel_path"}}, {{"text", data("").substr(0, data("").size() - 1)}}},
        {{{"op", "get_app_data_dir"}}, {{"text", (m_root / "appdata").string()}}},
        {{{"op", "get_art_path"}}, {{"text", data("art")}}},
        {{{"op", "get_path_sep"}}, {{"text", "/"}}},
        {{{"op", "get_platform"}}, {{"text", "linux"}}},
        {{{"op", "clipboard_write"}}, {{"error", "nothing to write to the clipboard"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(call(c.request), c.expected) << c.request.dump();
    EXPECT_TRUE(fs::is_directory(m_root / "data/x/y/z"));
    // Compares the text as well, because JSON values compare equal when one number is an integer
    // and the other a floating one. Only the text shows whether the time was written as a floating
    // number.
    EXPECT_EQ(call({{"op", "get_file_mod_time"}, {"path", data("a.txt")}}).dump(),
              "{\"value\":" + Json(expectedMs).dump() + "}");
}

TEST_F(SyncOpsTest, ListsFoldersAndPagesInTheirFixedOrders)
{
    touch("data/list/b.TXT");
    touch("data/list/A");
    touch("data/list/a.txt");
    touch("data/list/.bashrc");
    fs::create_directories(m_root / "data/list/Z");
    // The folder "Z" comes before the files although its name sorts after theirs. "ext" is
    // lower-cased, so "b.TXT" gives ".txt", and the leading dot of ".bashrc" does not start an
    // extension.
    EXPECT_EQ(call({{"op", "read_dir"}, {"path", data("list")}}),
              Json::parse(R"({"entries":[{"name":"Z","is_dir":true,"ext":"","is_link":false},)"
                          R"({"name":".bashrc","is_dir":false,"ext":"","is_link":false},)"
                          R"({"name":"A","is_dir":false,"ext":"","is_link":false},)"
                          R"({"name":"a.txt","is_dir":false,"ext":".txt","is_link":false},)"
                          R"({"name":"b.TXT","is_dir":false,"ext":".txt","is_link":false}]})"));
    // A missing folder lists as empty instead of answering an error, the same as list_subdirs.
    EXPECT_EQ(call({{"op", "read_dir"}, {"path", data("missing")}}), Json::parse(R"({"entries":[]})"));

    // Created out of order so that sorting shows: as text "page_10" would come before "page_2".
    // "Page_4" must be left out for its capital letter, and "page_3" below because it is a file.
    for (const char* page : {"page_10", "page_2", "page_1", "page_x", "page_-3", "Page_4"})
        fs::create_directories(m_root / "data" / page);
    touch("data/page_3");
    // The order is by number: -3, then "page_x", which fits the value 0 that pageNumber() gives
    // for text it cannot use, then 1, 2 and 10.
    EXPECT_EQ(call({{"op", "list_pages"}}),
              Json::parse(R"({"items":["page_-3","page_x","page_1","page_2","page_10"]})"));
    EXPECT_EQ(call({{"op", "list_pages_in"}, {"dir", data("list")}}), Json::parse(R"({"items":[]})"));
    // Digits beyond the range of the number type give 0, neither an error nor the largest value. A
    // leading "+" is accepted.
    EXPECT_EQ(pageNumber("99999999999999999999"), 0);
    EXPECT_EQ(pageNumber("+7"), 7);
}

TEST_F(SyncOpsTest, CopiesAndRenamesInsideTheRoots)
{
    touch("data/src.txt", "content");
    // A time thirty days back cannot be mistaken for the moment of the copy, so the later
    // comparison really tests that the time was carried over.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
    fs::last_write_time(m_root / "data/src.txt", old);
    touch("data/dest.txt", "old");
    struct Case
    {
        Json request;
        Json expected;
    };
    // The order matters: the third case overwrites "dest.txt", the failing copies after it must
    // leave it alone, and the last case renames it to "moved.txt", where its content and time are
    // checked.
    const Case cases[] = {
        {{{"op", "copy_file"}, {"dest", data("d")}}, {{"error", "missing src"}}},
        {{{"op", "copy_file"}, {"src", data("src.txt")}}, {{"error", "missing dest"}}},
        {{{"op", "copy_file"}, {"src", data("src.txt")}, {"dest", data("dest.txt")}}, {{"ok", true}}},
        {{{"op", "copy_file"}, {"src", data("src.txt")}, {"dest", data("none/dest.txt")}},
         {{"error", "No such file or directory (os error 2)"}}},
        {{{"op", "copy_file"}, {"src", data("src.txt")}, {"dest", (m_root / "outside/c").string()}},
         {{"error", "write path not allowed: " + (m_root / "outside/c").string()}}},
        {{{"op", "rename"}, {"old", data("dest.txt")}}, {{"error", "missing new"}}},
        {{{"op", "rename"}, {"old", data("dest.txt")}, {"new", data("moved.txt")}}, {{"ok", true}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(call(c.request), c.expected) << c.request.dump();
    EXPECT_EQ(read("data/moved.txt"), "content");
    EXPECT_EQ(fs::last_write_time(m_root / "data/moved.txt"), old) << "the copy keeps the source's time";
    EXPECT_FALSE(fs::exists(m_root / "data/dest.txt"));
}

TEST_F(SyncOpsTest, TakesADataFolderOverrideOnlyFromTheRootsOrFromADialog)
{
    // This folder is outside the roots. The table below expects it to be refused, and the same
    // request succeeds further down, where nothing but the grant has changed.
    const fs::path chosen = m_root / "outside";
    touch("data/a.txt");
    fs::create_directories(m_root / "data/pages");
    struct Case
    {
        std::string path;
        Json expected;
    };
    // Each path fails for a reason of its own: relative, outside the roots, missing, a file
    // instead of a folder, or a NUL after an otherwise good name.
    const Case cases[] = {
        {"rel", {{"error", "Vodud Avarid path must be absolute"}}},
        {"/", {{"error", "path not allowed: /"}}},
        {chosen.string(), {{"error", "path not allowed: " + chosen.string()}}},
        {data("missing"), {{"error", "not a directory: " + data("missing")}}},
        {data("a.txt"), {{"error", "not a directory: " + data("a.txt")}}},
        {data("pages") + std::string(1, '\0'), {{"error", "path not allowed: " + data("pages") + std::string(1, '\0')}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call({{"op", "set_magic_folder_override"}, {"path", c.path}}), c.expected) << c.path;
        // Checked after each case, so a refusal that still stored its path would be reported with
        // that path.
        EXPECT_FALSE(fs::exists(m_root / "config/vodud-avarid.json")) << c.path;
    }
    EXPECT_EQ(call({{"op", "set_magic_folder_override"}, {"path", data("pages")}}), Json({{"ok", true}}));
    // The stored file is compared as exact text, so spaces or further keys would fail here.
    EXPECT_EQ(read("config/vodud-avarid.json"), "{\"path\":\"" + data("pages") + "\"}");

    // Folders the user picked in a dialog.
    m_service->grant(chosen.string());
    EXPECT_EQ(call({{"op", "set_magic_folder_override"}, {"path", chosen.string()}}), Json({{"ok", true}}));
    EXPECT_EQ(read("config/vodud-avarid.json"), "{\"path\":\"" + chosen.string() + "\"}");
    // Even "/" is taken once it has been granted, though the table above expects it to be refused.
    // The grant decides, not the kind of path.
    m_service->grant("/");
    EXPECT_EQ(call({{"op", "set_magic_folder_override"}, {"path", "/"}}), Json({{"ok", true}}));
    EXPECT_EQ(call({{"op", "clear_magic_folder_override"}}), Json({{"ok", true}}));
    // Clearing again with nothing left to clear also succeeds.
    EXPECT_EQ(call({{"op", "clear_magic_folder_override"}}), Json({{"ok", true}}));
}

TEST_F(SyncOpsTest, RefusesNulBytesAndFileNamesEndingInASlash)
{
    touch("data/a.txt", "a");
    touch("outside/secret.txt", "secret");
    fs::create_directories(m_root / "data/dir");
    // Built by length, because a NUL inside an ordinary literal would end the string when it is
    // converted from a C string.
    const std::string nul(1, '\0');
    struct Case
    {
        Json request;
        Json expected;
    };
    // The refusals must repeat the path with its NUL and what follows, which shows that the whole
    // string was examined. Folder operations accept a trailing "/", as the ensure_dir and folder
    // rename cases show. Renaming "a.txt/" passes the path rules and fails in the system with
    // error 20 instead. The final read shows that "a.txt" came through unchanged.
    const Case cases[] = {
        // Never cut at the NUL (the rest would otherwise name another file).
        {{{"op", "read_file"}, {"path", data("a.txt") + nul + "/../../../outside/secret.txt"}},
         {{"error", "path not allowed: " + data("a.txt") + nul + "/../../../outside/secret.txt"}}},
        {{{"op", "read_file"}, {"path", data("a.txt") + nul}},
         {{"error", "path not allowed: " + data("a.txt") + nul}}},
        {{{"op", "file_exists"}, {"path", data("a.txt") + nul}},
         {{"error", "path not allowed: " + data("a.txt") + nul}}},
        {{{"op", "write_file"}, {"path", data("b.txt") + nul + ".json"}, {"data", "x"}},
         {{"error", "write path not allowed: " + data("b.txt") + nul + ".json"}}},
        {{{"op", "ensure_dir"}, {"path", data("d") + nul + "x"}},
         {{"error", "write path not allowed: " + data("d") + nul + "x"}}},
        {{{"op", "rename"}, {"old", data("a.txt")}, {"new", data("c") + nul}},
         {{"error", "write path not allowed: " + data("c") + nul}}},
        // A trailing "/" names a folder: no file is written there.
        {{{"op", "write_file"}, {"path", data("b.txt/")}, {"data", "x"}},
         {{"error", "write path not allowed: " + data("b.txt/")}}},
        {{{"op", "write_file"}, {"path", data("a.txt/")}, {"data", "x"}},
         {{"error", "write path not allowed: " + data("a.txt/")}}},
        {{{"op", "copy_file"}, {"src", data("a.txt")}, {"dest", data("c.txt/")}},
         {{"error", "write path not allowed: " + data("c.txt/")}}},
        {{{"op", "rename"}, {"old", data("a.txt/")}, {"new", data("moved.txt")}},
         {{"error", "Not a directory (os error 20)"}}},
        {{{"op", "ensure_dir"}, {"path", data("new/")}}, {{"ok", true}}},
        {{{"op", "rename"}, {"old", data("dir/")}, {"new", data("dir2/")}}, {{"ok", true}}},
        {{{"op", "read_file"}, {"path", data("a.txt")}}, {{"text", "a"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(call(c.request), c.expected) << c.request.dump();
    // Would exist if a path had been cut at its NUL or had lost its trailing "/" before the write.
    EXPECT_FALSE(fs::exists(m_root / "data/b.txt"));
    EXPECT_FALSE(fs::exists(m_root / "data/c.txt"));
    EXPECT_TRUE(fs::is_directory(m_root / "data/new"));
    EXPECT_TRUE(fs::is_directory(m_root / "data/dir2"));
}

TEST_F(SyncOpsTest, LeavesTheHostsOwnFilesAloneAndTheGrantsSurviveARestart)
{
    // One file is granted, not its folder, so "secret.txt" beside it shows how far the grant
    // reaches.
    const fs::path picked = m_root / "outside/picked.png";
    touch("outside/picked.png", "png");
    touch("outside/secret.txt", "secret");
    touch("data/evil.json", R"({"version":1,"paths":["/"]})");
    m_service->grant(picked.string());
    // The grant has already been written to disk at this point. The text is kept to show later
    // that no request changed a byte of it.
    const std::string grantsText = read("appdata/granted-paths.json");
    ASSERT_NE(grantsText, "");
    touch("appdata/window-state.json", "{}");
    const std::string app = (m_root / "appdata").string();
    // If this text ever replaced the grants file, the next start would read it as a grant for the
    // whole disk.
    const std::string evil = R"({"version":1,"paths":["/"]})";
    struct Case
    {
        Json request;
        std::string refused; // the path in the refusal
    };
    // Tries each way of changing a file: writing, copying over it, renaming onto it and renaming
    // it away, plus a spelling with "//./" that names the same file. The names are refused whether
    // or not they exist yet: "duet" and the epoch file have not been created.
    const Case cases[] = {
        {{{"op", "write_file"}, {"path", app + "/granted-paths.json"}, {"data", evil}},
         app + "/granted-paths.json"},
        {{{"op", "write_file"}, {"path", app + "//./granted-paths.json"}, {"data", evil}},
         app + "//./granted-paths.json"},
        {{{"op", "copy_file"}, {"src", data("evil.json")}, {"dest", app + "/granted-paths.json"}},
         app + "/granted-paths.json"},
        {{{"op", "rename"}, {"old", data("evil.json")}, {"new", app + "/granted-paths.json"}},
         app + "/granted-paths.json"},
        {{{"op", "rename"}, {"old", app + "/granted-paths.json"}, {"new", data("kept.json")}},
         app + "/granted-paths.json"},
        {{{"op", "write_file"}, {"path", app + "/window-state.json"}, {"data", "[]"}},
         app + "/window-state.json"},
        {{{"op", "write_file"}, {"path", app + "/webview-cache-epoch.txt"}, {"data", "0"}},
         app + "/webview-cache-epoch.txt"},
        {{{"op", "ensure_dir"}, {"path", app + "/duet"}}, app + "/duet"},
        {{{"op", "write_file"}, {"path", (m_root / "config/vodud-avarid.json").string()}},
         (m_root / "config/vodud-avarid.json").string()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call(c.request), Json({{"error", "write path not allowed: " + c.refused}}))
            << c.request.dump();
    }
    // The folder itself stays the page's too.
    EXPECT_EQ(call({{"op", "write_file"}, {"path", app + "/panel.json"}, {"data", "{}"}}),
              Json({{"ok", true}}));
    // The rule covers changes only; the grants file can still be read.
    EXPECT_EQ(call({{"op", "read_file"}, {"path", app + "/granted-paths.json"}}),
              Json({{"text", grantsText}}));

    EXPECT_EQ(read("appdata/granted-paths.json"), grantsText);
    EXPECT_EQ(read("appdata/window-state.json"), "{}");
    EXPECT_FALSE(fs::exists(m_root / "appdata/duet"));
    // The first service is stopped before another starts on the same folders, so what the second
    // one knows must have come from disk.
    m_service->stop();
    auto next = FileService::start("vantrel://app", {m_root / "data", m_root / "appdata", m_root / "config"});
    ASSERT_TRUE(next.ok());
    m_service = *next;
    // Exactly the picked file is left: neither "/" from the refused writes nor a second entry.
    EXPECT_EQ(m_service->roots().grants(), std::vector<fs::path>{picked});
    EXPECT_EQ(call({{"op", "read_file"}, {"path", (m_root / "outside/secret.txt").string()}}),
              Json({{"error", "path not allowed: " + (m_root / "outside/secret.txt").string()}}));
    EXPECT_EQ(call({{"op", "read_file"}, {"path", picked.string()}}), Json({{"text", "png"}}));
}

TEST_F(SyncOpsTest, NeverHandsThePageTheSecretsKeyFileOrTheProviderKeys)
{
    for (const char* name : {"secret.key", "llm-secrets.json"}) {
        // The file's own name is part of its content, so the final check also notices if one file
        // had been replaced by the other.
        const std::string content = std::string(name) + std::string(32, 'k');
        touch(std::string("appdata/") + name, content);
        const std::string key = (m_root / "appdata" / name).string();
        // Reading and copying from the file get the read refusal, while writing to it gets the
        // other message below. The copy is included because it would put the content where an
        // ordinary read is allowed.
        const Json refused = {{"error", "path not allowed: " + key}};
        EXPECT_EQ(call({{"op", "read_file"}, {"path", key}}), refused);
        EXPECT_EQ(call({{"op", "read_file_bytes"}, {"path", key}}), refused);
        EXPECT_EQ(call({{"op", "copy_file"}, {"src", key}, {"dest", data("copied.key")}}), refused);
        EXPECT_EQ(call({{"op", "write_file"}, {"path", key}, {"data", "x"}}),
                  Json({{"error", "write path not allowed: " + key}}));
        EXPECT_FALSE(fs::exists(m_root / "data/copied.key"));
        EXPECT_EQ(read(std::string("appdata/") + name), content);
    }
}

// A folder inside the data folder and a link to a folder outside trade places all the time,
// while reads, writes and copies go through the folder's name.
class LinkSwapTest : public SyncOpsTest, public ::testing::WithParamInterface<std::tuple<bool, bool>>
{
};

TEST_P(LinkSwapTest, NothingOutsideIsEverReadWrittenOrCopiedIn)
{
    // The first value chooses whether the link's target is relative or absolute, the second which
    // way paths are resolved.
    const auto [relativeLink, componentWalk] = GetParam();
    // This setting is not tied to the service or the fixture, so it is set before any thread
    // starts and put back after they have joined; otherwise later tests would run with it.
    useComponentWalk(componentWalk);
    // Both folders hold files of the same names. A request that strays outside therefore finds a
    // file and returns "SECRET", where a missing file would hide the mistake behind an error.
    touch("data/swap/inside.txt", "inside");
    touch("data/swap/src.txt", "copied");
    touch("outside/inside.txt", "SECRET");
    touch("outside/src.txt", "SECRET");
    // A relative target is resolved from the folder that holds the link. The exchange keeps the
    // link inside "data", so "../outside" stays correct under either name.
    fs::create_directory_symlink(relativeLink ? fs::path("../outside") : m_root / "outside",
                                 m_root / "data/link");
    const std::string swap = (m_root / "data/swap").string();
    const std::string link = (m_root / "data/link").string();

    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
        while (!stop.load()) {
            // RENAME_EXCHANGE swaps the two names in one step, so neither is missing at any
            // moment. A request meets the folder or the link, and switching can happen between two
            // steps of its path resolution.
            if (::syscall(SYS_renameat2, AT_FDCWD, swap.c_str(), AT_FDCWD, link.c_str(),
                          RENAME_EXCHANGE) == 0)
                ++swaps;
        }
    });
    constexpr int kEach = 2000;
    constexpr int kClients = 8;
    std::atomic<int> reads{0}, written{0}, copied{0};
    std::vector<std::string> leaks;
    std::mutex leaksMutex;
    // The clients share the list, so each entry is added under the lock; the list is read after
    // they have joined.
    auto noteLeak = [&](const std::string& what) {
        std::lock_guard lock(leaksMutex);
        leaks.push_back(what);
    };
    std::vector<std::thread> clients;
    for (int client = 0; client < kClients; ++client) {
        clients.emplace_back([&, client] {
            // The clients share out the numbers: client 3 takes 3, 11, 19 and so on. No number is
            // used twice, so each successful write or copy makes a file of its own, which the
            // count at the end relies on.
            for (int i = client; i < kEach; i += kClients) {
                const std::string n = std::to_string(i);
                const Json r = call({{"op", "read_file"}, {"path", swap + "/inside.txt"}});
                if (r.dump().find("SECRET") != std::string::npos)
                    noteLeak("read " + r.dump());
                // contains() gives a bool, which adds 1 for a success and 0 otherwise.
                reads += r.contains("text");
                const Json w = call({{"op", "write_file"}, {"path", swap + "/w-" + n + ".txt"}, {"data", "w"}});
                written += w.contains("ok");
                const Json c = call({{"op", "copy_file"}, {"src", swap + "/src.txt"}, {"dest", swap + "/c-" + n + ".txt"}});
                copied += c.contains("ok");
                // A write or copy may fail while the names are trading places, but just in two
                // ways: refused by the path rules or stopped by a system error. Anything else is
                // recorded with the leaks.
                for (const Json* reply : {&w, &c}) {
                    const std::string text = reply->dump();
                    if (!reply->contains("ok") && text.find("not allowed") == std::string::npos &&
                        text.find("os error") == std::string::npos)
                        noteLeak("unexpected " + text);
                }
            }
        });
    }
    for (std::thread& t : clients)
        t.join();
    // Set after the clients have finished, so the names keep changing during all of their
    // requests.
    stop = true;
    swapper.join();
    useComponentWalk(false);

    EXPECT_EQ(leaks, std::vector<std::string>{});
    // Without enough exchanges the test would pass without having tested anything, so a minimum is
    // required; the counts below do the same for the requests.
    EXPECT_GT(swaps.load(), 100);
    // The race was real: some requests went through, and none of them anywhere but inside.
    EXPECT_GT(reads.load(), 0);
    EXPECT_GT(written.load(), 0);
    EXPECT_GT(copied.load(), 0);
    std::vector<std::string> outside;
    for (const auto& entry : fs::directory_iterator(m_root / "outside"))
        outside.push_back(entry.path().filename().string());
    std::sort(outside.begin(), outside.end());
    EXPECT_EQ(outside, (std::vector<std::string>{"inside.txt", "src.txt"}));
    EXPECT_EQ(read("outside/inside.txt"), "SECRET");
    EXPECT_EQ(read("outside/src.txt"), "SECRET");
    // The number of exchanges is left to chance, so the real folder may end up under either name.
    const fs::path folder = fs::is_symlink(m_root / "data/swap") ? m_root / "data/link" : m_root / "data/swap";
    int files = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        ++files;
        // read() takes paths relative to m_root, so the entry's full path is converted first. A
        // "SECRET" here would mean that a copy had read its source from outside.
        EXPECT_NE(read(fs::relative(entry.path(), m_root).string()), "SECRET") << entry.path();
    }
    // The folder began with two files. With 1500 writes and 1400 copies answered "ok" it must hold
    // 2902, so a leftover file or a success that wrote nothing changes the sum.
    EXPECT_EQ(files, 2 + written.load() + copied.load()) << "no temporary file left behind";
}

INSTANTIATE_TEST_SUITE_P(Links, LinkSwapTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto& info) {
                             // Test names may hold letters, digits and underscores and must
                             // differ, so the four pairs are spelled out: (true, false) becomes
                             // "RelativeOpenat2". The fixture also uses the name for its folder.
                             return std::string(std::get<0>(info.param) ? "Relative" : "Absolute") +
                                    (std::get<1>(info.param) ? "Walk" : "Openat2");
                         });

TEST(AtomicWrites, AKilledWriterNeverLeavesHalfAFile)
{
    const fs::path dir = fs::temp_directory_path() / "vantrel-atomic-kill";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path target = dir / "page.json";
    // The target is not removed between attempts, so later writers replace a file that is already
    // there.
    for (int attempt = 0; attempt < 5; ++attempt) {
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        // Between fork and exec the child makes system calls only, since other threads' locks may
        // be held in its copy of the process. If exec fails it leaves with 127 and skips the
        // parent's cleanup.
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::execl(VANTREL_ATOMIC_WRITER, VANTREL_ATOMIC_WRITER, target.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        char line[16];
        // Waits until the writer has printed something. The parent has closed its own write end,
        // so if the writer dies early this read returns 0 instead of waiting forever.
        ASSERT_GT(::read(out[0], line, sizeof line), 0) << "the writer did not start";
        ::close(out[0]);
        // The waits are 20, 37, 54, 71 and 88 ms, so the kill lands at different points of the
        // writer's work.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + attempt * 17));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);

        std::ifstream in(target, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        // Exceptions are turned off, so damaged text gives a discarded value and the assertion can
        // report its size. A missing or empty file fails here too: a complete document must be in
        // place whenever the kill comes.
        const Json parsed = Json::parse(text, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << "attempt " << attempt << ": " << text.size() << " bytes";
        // Valid JSON alone could still be a shorter document; the item count shows that it is the
        // whole one.
        EXPECT_EQ(parsed["items"].size(), 2000u);
    }
    fs::remove_all(dir);
}

} // namespace

namespace {

// The link rule of the sync engine's copies, by the kernel's resolution and by the walk.
class SyncLinksTest : public SyncOpsTest, public ::testing::WithParamInterface<bool>
{
protected:
    void SetUp() override
    {
        // The base goes first, because it deletes and rebuilds the tree and starts the service
        // that these files are for.
        SyncOpsTest::SetUp();
        useComponentWalk(GetParam());
        touch("data/real/page.json", "real");
        touch("data/secret.txt", "secret");
        touch("appdata/keys.json", "keys");
        touch("data/src.txt", "source");
        fs::create_symlink(m_root / "data/real", m_root / "data/linked"); // a folder link
        fs::create_symlink(m_root / "data/secret.txt", m_root / "data/k.txt"); // a file link
        // Leads from one root into another. The path rules alone would allow it, so a refusal can
        // only come from the link rule.
        fs::create_symlink(m_root / "appdata/keys.json", m_root / "data/real/k.txt");
    }
    void TearDown() override
    {
        // Put back here, so the choice does not carry over into the tests that run next.
        useComponentWalk(false);
        SyncOpsTest::TearDown();
    }
    // The path is the one in the request that met the link, spelled as the caller sent it, not the
    // link's target.
    Json refused(const std::string& path) { return {{"error", "link refused: " + path}}; }
};

TEST_P(SyncLinksTest, ListingsMarkLinks)
{
    const Json listed = call({{"op", "read_dir"}, {"path", data("")}});
    std::map<std::string, bool> links;
    for (const Json& e : listed["entries"])
        links[e["name"].get<std::string>()] = e["is_link"].get<bool>();
    // at() throws when a name was not listed, so a missing entry cannot pass as "not a link". The
    // mark describes the entry itself: "linked" leads to a folder and "k.txt" to a file, and both
    // count as links.
    EXPECT_TRUE(links.at("linked"));
    EXPECT_TRUE(links.at("k.txt"));
    EXPECT_FALSE(links.at("real"));
    EXPECT_FALSE(links.at("src.txt"));
}

TEST_P(SyncLinksTest, RefusesALinkAsSourceTargetOrFolderOnTheWayAndChangesNothing)
{
    struct Case
    {
        Json request;
        Json expected;
    };
    const std::string refuse = "refuse";
    // In a copy, either the source or the target can be the reason, and the answer names that one.
    // Creating "linked" is refused although it already leads to a folder: the rule does not accept
    // a link as an existing folder. An unknown rule name is an error, so a misspelled one cannot
    // quietly turn the check off.
    const Case cases[] = {
        // The source is a link (into the data folder, and into the application data).
        {{{"op", "copy_file"}, {"src", data("k.txt")}, {"dest", data("out1.txt")}, {"links", refuse}},
         refused(data("k.txt"))},
        {{{"op", "copy_file"}, {"src", data("real/k.txt")}, {"dest", data("out2.txt")}, {"links", refuse}},
         refused(data("real/k.txt"))},
        // A folder on the way is a link.
        {{{"op", "copy_file"}, {"src", data("linked/page.json")}, {"dest", data("out3.txt")}, {"links", refuse}},
         refused(data("linked/page.json"))},
        // The target is a link, or lies in a linked folder.
        {{{"op", "copy_file"}, {"src", data("src.txt")}, {"dest", data("k.txt")}, {"links", refuse}},
         refused(data("k.txt"))},
        {{{"op", "copy_file"}, {"src", data("src.txt")}, {"dest", data("linked/page.json")}, {"links", refuse}},
         refused(data("linked/page.json"))},
        {{{"op", "write_file"}, {"path", data("real/k.txt")}, {"data", "x"}, {"links", refuse}},
         refused(data("real/k.txt"))},
        {{{"op", "write_file"}, {"path", data("linked/new.txt")}, {"data", "x"}, {"links", refuse}},
         refused(data("linked/new.txt"))},
        {{{"op", "ensure_dir"}, {"path", data("linked/sub")}, {"links", refuse}},
         refused(data("linked/sub"))},
        {{{"op", "ensure_dir"}, {"path", data("linked")}, {"links", refuse}}, refused(data("linked"))},
        // Only the one rule is known.
        {{{"op", "copy_file"}, {"src", data("k.txt")}, {"dest", data("out4.txt")}, {"links", "follow"}},
         {{"error", "unknown links rule: follow"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(call(c.request), c.expected) << c.request.dump();
    // "real/new.txt" is where the write to "linked/new.txt" would have landed had the link been
    // followed; "real/sub" below is the same for the folder.
    for (const char* out : {"out1.txt", "out2.txt", "out3.txt", "out4.txt", "real/new.txt"})
        EXPECT_FALSE(fs::exists(m_root / "data" / out)) << out;
    EXPECT_FALSE(fs::exists(m_root / "data/real/sub"));
    EXPECT_EQ(read("data/secret.txt"), "secret");
    EXPECT_EQ(read("appdata/keys.json"), "keys");
    EXPECT_EQ(read("data/real/page.json"), "real");
    // Unchanged targets are not enough: a write that replaces the name itself would leave the
    // target intact and turn the link into an ordinary file.
    EXPECT_TRUE(fs::is_symlink(m_root / "data/k.txt"));
    EXPECT_TRUE(fs::is_symlink(m_root / "data/real/k.txt"));
}

TEST_P(SyncLinksTest, WithoutLinksTheRuleChangesNothing)
{
    const Json refuse = "refuse";
    // Creates three levels at once; the copy and the write below need them, since neither makes
    // missing folders.
    EXPECT_EQ(call({{"op", "ensure_dir"}, {"path", data("m/page_1/assets")}, {"links", refuse}}),
              Json({{"ok", true}}));
    EXPECT_EQ(call({{"op", "copy_file"}, {"src", data("src.txt")},
                    {"dest", data("m/page_1/page.json")}, {"links", refuse}}),
              Json({{"ok", true}}));
    EXPECT_EQ(call({{"op", "write_file"}, {"path", data("m/page_1/assets/a.txt")}, {"data", "a"},
                    {"links", refuse}}),
              Json({{"ok", true}}));
    EXPECT_EQ(read("data/m/page_1/page.json"), "source");
    EXPECT_EQ(read("data/m/page_1/assets/a.txt"), "a");
    // The copy keeps the source's time under this rule as it does without it.
    EXPECT_EQ(fs::last_write_time(m_root / "data/m/page_1/page.json"),
              fs::last_write_time(m_root / "data/src.txt"));
    // Without the rule, links inside the roots are followed as before.
    EXPECT_EQ(call({{"op", "copy_file"}, {"src", data("k.txt")}, {"dest", data("out.txt")}}),
              Json({{"ok", true}}));
    // "k.txt" leads to "secret.txt", so the copy holds that file's content.
    EXPECT_EQ(read("data/out.txt"), "secret");
}

TEST_P(SyncLinksTest, ALinkAboveTheRootIsResolvedAndLinksBelowItStillRefused)
{
    // The data folder reached by another name, as a chosen folder often is.
    fs::create_symlink(m_root / "data", m_root / "outside/alias");
    // The alias lies in "outside", which is no root, but leads to the data folder. Links on the
    // way down to a root are resolved, and the refusal starts with the folders below it.
    const std::string alias = (m_root / "outside/alias").string();
    const Json refuse = "refuse";
    EXPECT_EQ(call({{"op", "copy_file"}, {"src", alias + "/src.txt"}, {"dest", alias + "/c.txt"},
                    {"links", refuse}}),
              Json({{"ok", true}}));
    EXPECT_EQ(read("data/c.txt"), "source");
    // The refused path is repeated with the alias in it, so the caller recognises its own request.
    EXPECT_EQ(call({{"op", "copy_file"}, {"src", alias + "/real/k.txt"}, {"dest", alias + "/d.txt"},
                    {"links", refuse}}),
              refused(alias + "/real/k.txt"));
    EXPECT_EQ(call({{"op", "write_file"}, {"path", alias + "/linked/x.txt"}, {"data", "x"},
                    {"links", refuse}}),
              refused(alias + "/linked/x.txt"));
    EXPECT_EQ(call({{"op", "ensure_dir"}, {"path", alias + "/linked/y"}, {"links", refuse}}),
              refused(alias + "/linked/y"));
    EXPECT_FALSE(fs::exists(m_root / "data/d.txt"));
    // Following "linked" would have put the file in "real", so that is where to look for it.
    EXPECT_FALSE(fs::exists(m_root / "data/real/x.txt"));
    EXPECT_FALSE(fs::exists(m_root / "data/real/y"));
    // ".." is never needed by a caller that refuses links.
    EXPECT_EQ(call({{"op", "copy_file"}, {"src", data("real/../src.txt")}, {"dest", data("e.txt")},
                    {"links", refuse}}),
              Json({{"error", "path not allowed: " + data("real/../src.txt")}}));
}

// Runs each test of the fixture twice, so both ways of resolving a path are held to the same
// answers.
INSTANTIATE_TEST_SUITE_P(Resolution, SyncLinksTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Walk" : "Kernel"; });

} // namespace
