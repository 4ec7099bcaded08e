#pragma once

// The file service's operations: reading, writing, copying, renaming and listing files and page
// folders, and the data-folder queries. Every path is opened beneath the root that allows it
// (fs_ops.h): the read rule or the write rule decides, and the operation acts on what was
// opened, never on the name again.

#include "core/result.h"
#include "files/fs_ops.h"
#include "files/last_drop.h"
#include "files/sync_request.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::files {

// read_files_base64 reads files up to this many bytes in one answer (the first file asked is
// always read), and at most this many paths; those beyond answer {"later": true}.
inline constexpr std::uint64_t kBatchReadBytes = 32ull << 20;
inline constexpr std::size_t kBatchReadPaths = 1024;

struct FileOpsContext
{
    std::filesystem::path dataFolder;
    std::optional<std::filesystem::path> appData;
    std::filesystem::path roamingConfig;
    std::function<std::string()> artPath; // the art folder chosen at set-up
    std::shared_ptr<LastDrop> lastDrop;   // the last drop's paths (last_drop_paths)
};

Result<void> registerFileOps(SyncOps& ops, std::shared_ptr<AllowedRoots> roots,
                             std::shared_ptr<const FileOpsContext> context);

// Helpers with rules of their own, exposed for tests.
struct DirEntry
{
    std::string name;
    bool isDir = false;
    std::string ext;
    bool isLink = false; // the entry itself is a symbolic link (`isDir` says where it leads)
};
std::int64_t pageNumber(std::string_view rest);
std::string extensionOf(const std::string& name);

} // namespace vantrel::files
