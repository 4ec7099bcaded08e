// Copies every file of a data folder into its sync folder through the folder sync's batch copy,
// over and over, so a test can kill it part-way and check what a kill
// leaves in the mirror.

#include "files/fs_ops.h"
#include "files/tree_sync.h"

#include <cstdio>
#include <memory>
#include <string>

int main(int argc, char** argv)
{
    using namespace vantrel::files;
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DATA MIRROR\n", argv[0]);
        return 2;
    }
    const std::string data = argv[1];
    const std::string mirror = argv[2];
    auto roots = std::make_shared<AllowedRoots>(
        std::vector<std::filesystem::path>{data, mirror}, std::nullopt);
    TreeSync trees(roots, data);
    auto listing = trees.list(data, {".folder-sync-config"});
    if (!listing)
        return 1;
    std::vector<CopyItem> items;
    for (const TreeEntry& e : listing->entries) {
        if (!e.isDir && !e.isLink)
            items.push_back({e.path, e.path});
    }
    bool told = false;
    for (;;) {
        auto done = trees.copy(data, mirror, items, [&](const CopyProgress& p) {
            if (!told && p.done > 0) {
                told = true;
                std::fputs("copying\n", stdout);
                std::fflush(stdout);
            }
        });
        if (!done)
            return 1;
    }
}
