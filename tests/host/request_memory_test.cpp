// A file-service write of N bytes holds about 2N at its peak: the body and the field read out
// of it while the request is read, then the field alone (and the decoded bytes for Base64)
// while the file is written. Counted with the allocator itself, replaced in this test program.

#include "core/base64.h"
#include "core/json.h"
#include "files/fs_ops.h"
#include "files/sync_ops.h"
#include "files/sync_request.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <malloc.h>
#include <new>

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long long> g_live{0}; // bytes allocated minus bytes freed since counting began
std::atomic<long long> g_peak{0};

void counted(long long change)
{
    const long long live = g_live.fetch_add(change, std::memory_order_relaxed) + change;
    long long peak = g_peak.load(std::memory_order_relaxed);
    while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
}

} // namespace

void* operator new(std::size_t size)
{
    void* p = std::malloc(size == 0 ? 1 : size);
    if (!p)
        throw std::bad_alloc();
    if (g_counting.load(std::memory_order_relaxed))
        counted(static_cast<long long>(::malloc_usable_size(p)));
    return p;
}

void operator delete(void* p) noexcept
{
    if (p && g_counting.load(std::memory_order_relaxed))
        counted(-static_cast<long long>(::malloc_usable_size(p)));
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    ::operator delete(p);
}

namespace {

namespace fs = std::filesystem;
using namespace vantrel;
using namespace vantrel::files;

TEST(RequestMemory, AWriteOfNBytesHoldsAboutTwiceN)
{
    const fs::path root = fs::temp_directory_path() / "vantrel-request-memory";
    fs::remove_all(root);
    fs::create_directories(root);
    SyncOps ops;
    auto context = std::make_shared<FileOpsContext>();
    context->dataFolder = root;
    context->roamingConfig = root / "config";
    context->artPath = [] { return std::string(); };
    ASSERT_TRUE(registerFileOps(
                    ops, std::make_shared<AllowedRoots>(std::vector{root}, std::nullopt), context)
                    .ok());

    // A page's text as saves send it, with quotes and line ends escaped; and Base64 bytes.
    std::string text;
    while (text.size() < (8u << 20))
        text += "{\"type\":\"note\",\"text\":\"line\\nnext \xC3\xA9\"},\n";
    const std::string bytes(6u << 20, '\x7f');
    struct Case
    {
        const char* name;
        std::string body;
        std::size_t written;
    };
    const Case cases[] = {
        {"text",
         toJsonText(
             Json{{"op", "write_file"}, {"path", (root / "page.json").string()}, {"data", text}}),
         text.size()},
        {"base64",
         toJsonText(Json{{"op", "write_file"},
                         {"path", (root / "image.bin").string()},
                         {"data", core::base64Encode(bytes)},
                         {"encoding", "base64"}}),
         bytes.size()},
    };
    for (const Case& c : cases) {
        std::string body = c.body;
        const auto n = static_cast<long long>(body.size());
        g_live = 0;
        g_peak = 0;
        g_counting = true;
        // The service's path: the body handed over, the operation run on the request.
        Json answer;
        {
            auto request = readSyncRequestBody(std::move(body));
            if (request)
                answer = ops.run(*request);
        }
        g_counting = false;
        EXPECT_EQ(toJsonText(answer), R"({"ok":true})") << c.name;
        EXPECT_EQ(
            fs::file_size(root / (c.name == std::string("text") ? "page.json" : "image.bin")),
            c.written);
        // The body was held before counting began: the peak is it plus what came on top.
        const long long peak = n + g_peak.load();
        EXPECT_LE(peak, n * 2 + (1 << 20))
            << c.name << ": peak " << peak << " for a body of " << n;
    }
    fs::remove_all(root);
}

} // namespace
