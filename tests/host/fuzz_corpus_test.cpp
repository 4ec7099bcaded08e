// The fuzz targets' kept inputs (tests/fixtures/fuzz/<target>/: crashes found, and inputs such
// as 1e999 and deep nesting) run through the same checks as the fuzzers, on every test run.

#include "fuzz_checks.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace fs = std::filesystem;

namespace {

TEST(FuzzCorpus, EveryKeptInputPassesItsTargetsChecks)
{
    const fs::path root = fs::path(VANTREL_TEST_FIXTURES) / "fuzz";
    std::size_t inputs = 0;
    for (const char* target : {"sync_request", "duet_frame", "handoff_lines", "sidecar_lines"}) {
        const auto check = vantrel::fuzz::checkNamed(target);
        ASSERT_NE(check, nullptr) << target;
        std::size_t forTarget = 0;
        for (const auto& entry : fs::directory_iterator(root / target)) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            EXPECT_EQ(check(bytes.str()), "") << entry.path();
            ++forTarget;
        }
        EXPECT_GT(forTarget, 0u) << "no kept inputs for " << target;
        inputs += forTarget;
    }
    EXPECT_GT(inputs, 0u);
}

} // namespace
