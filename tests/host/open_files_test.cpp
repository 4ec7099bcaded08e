/*
 * Checks how command-line arguments become bundle files waiting to be opened. An argument is first
 * reduced to a plain path by its text alone, and collecting then drops repeats and keeps the first
 * thirty-two. The queue goes further and looks at the disk: it resolves each path and accepts only
 * existing bundle files within the size limit. Its own limit of thirty-two counts what is already
 * waiting, and taking the paths empties it.
 */
#include "app/open_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using vantrel::app::open_files::collectArgs;
using vantrel::app::open_files::normalizeArg;
using vantrel::app::open_files::PendingQueue;

namespace {

struct NormalizeCase
{
    const char* input;
    const char* expected; // nullptr: ignored
};

class NormalizeArgTest : public ::testing::TestWithParam<NormalizeCase>
{
};

TEST_P(NormalizeArgTest, MapsArgumentToBundlePath)
{
    const auto& c = GetParam();
    const auto result = normalizeArg(c.input);
    // The message dereferences result only when the expectation fails, which is exactly when it
    // holds a value.
    if (c.expected == nullptr)
        EXPECT_FALSE(result.has_value()) << "got " << *result;
    else
        EXPECT_EQ(result.value_or("<none>"), c.expected);
}

// The extension matches in either case but the spelling is kept, and it must end the path, so
// "/tmp/dir.vantrelx/inner" is ignored. From a file URL the query and fragment are cut and escapes
// decoded: "My%20Pages/x.vantrelx?y=1#frag" gives "My Pages/x.vantrelx". "%zz" is no valid escape
// and stays as text.
INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeArgTest,
    ::testing::Values(
        NormalizeCase{"/home/u/a.vantrelx", "/home/u/a.vantrelx"},
        NormalizeCase{"  \"/home/u/My Page.VANTRELX\"  ", "/home/u/My Page.VANTRELX"},
        NormalizeCase{"file:///home/u/My%20Pages/x.vantrelx?y=1#frag", "/home/u/My Pages/x.vantrelx"},
        NormalizeCase{"FILE://localhost/srv/b.vantrelx", "/srv/b.vantrelx"},
        NormalizeCase{"file:///tmp/100%zz.vantrelx", "/tmp/100%zz.vantrelx"},
        NormalizeCase{"file:///tmp/bad%FF.vantrelx", "/tmp/bad\xEF\xBF\xBD.vantrelx"},
        NormalizeCase{"relative/c.vantrelx", "relative/c.vantrelx"},
        NormalizeCase{"--flag", nullptr}, NormalizeCase{".", nullptr},
        NormalizeCase{"focus", nullptr}, NormalizeCase{"notes.txt", nullptr},
        NormalizeCase{"/tmp/dir.vantrelx/inner", nullptr}, NormalizeCase{"file://", nullptr},
        NormalizeCase{"", nullptr}, NormalizeCase{"\"\"", nullptr},
        // A NUL would cut the path at /tmp/ where the system reads it.
        NormalizeCase{"file:///tmp/%00x.vantrelx", nullptr}));

TEST(CollectArgs, KeepsFirstThirtyTwoDistinctPathsInOrder)
{
    std::vector<std::string> args{"/usr/bin/vantrel", "/a/0.vantrelx", "/a/0.vantrelx",
                                  "/a/0.VANTRELX"};
    // With the two spellings of 0 this makes 41 distinct paths. Number i lands at index i + 1, so
    // the last one kept, index 31, is number 30.
    for (int i = 1; i < 40; ++i)
        args.push_back("/a/" + std::to_string(i) + ".vantrelx");
    const auto paths = collectArgs(args);
    ASSERT_EQ(paths.size(), 32u);
    EXPECT_EQ(paths[0], "/a/0.vantrelx");
    // Paths compare case-sensitively here: the upper-case name is another file.
    EXPECT_EQ(paths[1], "/a/0.VANTRELX");
    EXPECT_EQ(paths[31], "/a/30.vantrelx");
}

class PendingQueueTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() /
                ("vantrel-queue-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                 "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted earlier run may have left under the same name.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string file(const std::string& name)
    {
        const fs::path path = m_dir / name;
        std::ofstream(path) << "{}";
        // The queue reports canonical names, and the temporary directory may itself lie behind a
        // symbolic link, so the expected name is resolved the same way. The unnamed stream above
        // has already closed, so the file is complete here.
        return fs::canonical(path).string();
    }

    fs::path m_dir;
};

TEST_F(PendingQueueTest, QueuesOnlyExistingBundleFilesByTheirCanonicalName)
{
    const std::string bundle = file("a.vantrelx");
    const std::string text = file("notes.txt");
    fs::create_directories(m_dir / "folder.vantrelx");
    fs::create_symlink(text, m_dir / "disguised.vantrelx");
    fs::create_symlink(bundle, m_dir / "link-to-bundle.vantrelx");

    PendingQueue queue;
    // Links are judged by their target: "disguised.vantrelx" leads to a text file and is refused.
    // "link-to-bundle.vantrelx" and "./a.vantrelx" both resolve to the first entry and are dropped
    // as repeats.
    const auto added = queue.queue({bundle, (m_dir / "missing.vantrelx").string(),
                                    (m_dir / "folder.vantrelx").string(),
                                    (m_dir / "disguised.vantrelx").string(),
                                    (m_dir / "link-to-bundle.vantrelx").string(),
                                    (m_dir / "." / "a.vantrelx").string()});
    EXPECT_EQ(added, std::vector<std::string>{bundle});
    EXPECT_EQ(queue.take(), std::vector<std::string>{bundle});
    EXPECT_TRUE(queue.take().empty());
}

TEST_F(PendingQueueTest, HoldsAtMostThirtyTwoAcrossCalls)
{
    PendingQueue queue;
    std::vector<std::string> first, second;
    for (int i = 0; i < 20; ++i)
        first.push_back(file(std::to_string(i) + ".vantrelx"));
    for (int i = 20; i < 40; ++i)
        second.push_back(file(std::to_string(i) + ".vantrelx"));
    EXPECT_EQ(queue.queue(first).size(), 20u);
    const auto added = queue.queue(second);
    // The first call left 12 of 32 places free, so the second takes its entries 0 to 11 and drops
    // the other eight.
    ASSERT_EQ(added.size(), 12u);
    EXPECT_EQ(added.back(), second[11]);
    EXPECT_EQ(queue.take().size(), 32u);
}

TEST_F(PendingQueueTest, SkipsABundleLargerThan256MiB)
{
    const std::string small = file("small.vantrelx");
    const std::string large = file("large.vantrelx");
    // Sparse: the size counts, not the disk space.
    fs::resize_file(large, vantrel::app::open_files::kMaxBundleBytes + 1);
    const std::string atLimit = file("limit.vantrelx");
    fs::resize_file(atLimit, vantrel::app::open_files::kMaxBundleBytes);
    PendingQueue queue;
    // The limit is inclusive: exactly kMaxBundleBytes passes and one byte more does not. A refused
    // file does not stop those after it. The extra parentheses keep the comma in the braces from
    // splitting the macro's arguments.
    EXPECT_EQ(queue.queue({large, small, atLimit}), (std::vector<std::string>{small, atLimit}));
}

} // namespace
