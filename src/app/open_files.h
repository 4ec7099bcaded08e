#pragma once

// Page bundles (.vantrelx) named on the command line or handed over by a later process, kept in
// a queue that the user interface drains.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::app::open_files {

inline constexpr std::size_t kMaxPaths = 32;
// A bundle larger than this is never queued (the page would refuse to read it).
inline constexpr std::uint64_t kMaxBundleBytes = std::uint64_t(256) * 1024 * 1024;

// The path an argument (or a hand-off line) names, when it names a .vantrelx bundle: quotes
// and white space trimmed, file:// URLs decoded, options and protocol words ignored. The path
// need not exist; the queue checks that.
std::optional<std::string> normalizeArg(std::string_view text);

// Step over the process arguments (argv[0] included; it never qualifies) and keep up to 32
// distinct bundle paths in order.
std::vector<std::string> collectArgs(const std::vector<std::string>& args);

// The canonical path of an existing regular file of at most 256 MiB whose canonical name ends
// in ".vantrelx", or nothing (a larger one is logged). Only such paths are queued (and so
// granted to the file service).
std::optional<std::string> canonicalBundle(const std::string& path);

// The process-wide pending-open queue: at most 32 distinct canonical paths in insertion order.
class PendingQueue
{
public:
    // Appends the openable paths not queued yet while there is room; returns those appended.
    std::vector<std::string> queue(const std::vector<std::string>& paths);
    // The whole queue in order; the queue is empty afterwards.
    std::vector<std::string> take();
    bool empty() const;
    // A copy of the queue, left as it is.
    std::vector<std::string> snapshot() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_paths;
};

PendingQueue& pending();

} // namespace vantrel::app::open_files
