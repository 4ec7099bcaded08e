#pragma once

// The folder sync's bulk file work: one listing of a whole tree with sizes and times, and one
// batch copy of many files between the data folder and the chosen sync folder. The page keeps
// deciding what to copy; this moves the bytes. Every path goes through the file service's rules
// (AllowedRoots): the read rule for sources, the write rule for targets, links refused on both.
// The two roots of a batch must be the data folder and the sync folder that its configuration
// names, one each way, so nothing is ever written anywhere else.
//
// A batch writes each file as a temporary file beside its target (".<name>.sync-XXXXXXXXXX")
// with the source's mode and times, then renames it over the target, in the order asked, so a
// kill leaves every file old or new, never torn; the temporary files it left behind are
// removed by the next batch that writes into their folder, and the listing never shows them.
// The batch flushes its file system once before it answers (one syncfs, not one fsync per
// file, which costs milliseconds each).

#include "core/result.h"
#include "files/fs_ops.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace vantrel::files {

struct TreeEntry
{
    std::string path; // relative to the listed root, "/"-joined
    bool isDir = false;
    bool isLink = false; // a link is listed, never followed
    std::uint64_t size = 0;
    std::int64_t mtimeMs = 0; // as get_file_mod_time answers it
};

struct TreeListing
{
    bool missing = false; // the root does not exist: no entries
    std::vector<TreeEntry> entries;
};

struct CopyItem
{
    std::string from; // relative to the batch's source root
    std::string to;   // relative to the batch's target root
};

struct CopyOutcome
{
    bool ok = false;
    std::string error; // why the file was not copied
};

struct CopyProgress
{
    std::size_t done = 0;
    std::size_t total = 0;
    std::uint64_t bytes = 0;
};

class TreeSync
{
public:
    static constexpr std::size_t kMaxListed = 500000;
    static constexpr const char* kTempKind = "sync";

    TreeSync(std::shared_ptr<const AllowedRoots> roots, std::filesystem::path dataFolder);

    // Every entry below `root` (files and folders, parents before children), names in
    // `exclude` left out at any depth, the batch's temporary files left out. Refused by the
    // read rule; a link as the root is refused.
    [[nodiscard]] Result<TreeListing> list(const std::string& root,
                                           const std::set<std::string>& exclude) const;

    // Copies each item from `fromRoot` to `toRoot`, creating the target's folders, and answers
    // one outcome per item in order. A refused root fails the whole batch; a refused file (a
    // link, an unsafe name, a missing source) fails alone and the batch goes on. One batch at a
    // time; `progress` is called now and then from this thread.
    using ProgressFn = std::function<void(const CopyProgress&)>;
    [[nodiscard]] Result<std::vector<CopyOutcome>> copy(const std::string& fromRoot,
                                                        const std::string& toRoot,
                                                        const std::vector<CopyItem>& items,
                                                        const ProgressFn& progress = {});

    // The sync folder that the data folder's configuration names, or empty.
    std::string configuredSyncFolder() const;

    // Ends a running batch after the file it is on (at exit); later items answer "cancelled".
    void stop() { m_stopped.store(true); }

    // ".<name>.sync-" followed by ten letters or digits: a batch's temporary file.
    static bool isTemporaryName(std::string_view name);

private:
    std::shared_ptr<const AllowedRoots> m_roots;
    std::filesystem::path m_dataFolder;
    std::mutex m_batch;
    std::atomic<bool> m_stopped{false};
};

// A relative path whose every "/"-separated segment is a plain name (not empty, ".", "..",
// and without a backslash or a NUL).
bool isSafeRelativePath(std::string_view rel);

} // namespace vantrel::files
