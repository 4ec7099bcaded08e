/*
 * Turns command-line arguments and hand-off text into bundle paths and queues those that can be
 * opened. normalizeArg judges the text alone, without touching the disk; canonicalBundle then
 * resolves the path and checks the file itself. PendingQueue runs that second check on whatever it
 * is given, so its entries are canonical paths, and its mutex guards the list between threads. A
 * path is checked when queued, not again when taken, so the file may have changed by then.
 */
#include "app/open_files.h"

#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <utility>

namespace vantrel::app::open_files {
namespace {

using core::equalsIgnoringAsciiCase;
using core::trimAscii;

std::string percentDecode(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The bound requires both digits to be present. "%41" becomes "A", while "%zz" or a
        // trailing "%4" is copied through unchanged.
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = core::hexDigitValue(s[i + 1]);
            const int lo = core::hexDigitValue(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

bool hasBundleExtension(std::string_view path)
{
    const auto slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    return dot != std::string_view::npos && equalsIgnoringAsciiCase(name.substr(dot + 1), "vantrelx");
}

std::optional<std::string> pathFromFileUrl(std::string_view rest)
{
    // The query and fragment are cut before decoding, so an escaped mark stays in the name:
    // "/a%23b.vantrelx#top" gives "/a#b.vantrelx".
    const auto cut = rest.find_first_of("?#");
    if (cut != std::string_view::npos)
        rest = rest.substr(0, cut);
    std::string decoded = core::sanitizeUtf8(percentDecode(rest));
    // file://localhost/x names the local /x, the same as file:///x.
    constexpr std::string_view kLocalhost = "localhost/";
    // Erasing one character less than the prefix keeps its slash: "localhost/x" becomes "/x".
    if (decoded.size() >= kLocalhost.size() &&
        equalsIgnoringAsciiCase(std::string_view(decoded).substr(0, kLocalhost.size()), kLocalhost))
        decoded.erase(0, kLocalhost.size() - 1);
    if (decoded.empty())
        return std::nullopt;
    return decoded;
}

} // namespace

std::optional<std::string> normalizeArg(std::string_view text)
{
    std::string_view t = trimAscii(text);
    while (!t.empty() && t.front() == '"')
        t.remove_prefix(1);
    while (!t.empty() && t.back() == '"')
        t.remove_suffix(1);
    t = trimAscii(t);
    if (t.empty() || t.front() == '-' || t == "." || t == "focus")
        return std::nullopt;

    std::optional<std::string> path;
    constexpr std::string_view kScheme = "file://";
    if (t.size() > 6 && equalsIgnoringAsciiCase(t.substr(0, kScheme.size()), kScheme))
        path = pathFromFileUrl(t.substr(kScheme.size()));
    else
        path = std::string(t);
    // A NUL byte (raw, or %00 in a URL) would cut the path short wherever the system reads it.
    if (!path || path->find('\0') != std::string::npos || !hasBundleExtension(*path))
        return std::nullopt;
    return path;
}

std::vector<std::string> collectArgs(const std::vector<std::string>& args)
{
    std::vector<std::string> paths;
    for (const std::string& arg : args) {
        // The limit counts accepted paths, not arguments, so options and duplicates use up no
        // room.
        if (paths.size() >= kMaxPaths)
            break;
        auto path = normalizeArg(arg);
        if (path && std::find(paths.begin(), paths.end(), *path) == paths.end())
            paths.push_back(std::move(*path));
    }
    return paths;
}

std::optional<std::string> canonicalBundle(const std::string& path)
{
    // With a null buffer realpath allocates the result, which must be released with free. It fails
    // for a path that does not exist.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return std::nullopt;
    std::string canonical(resolved);
    std::free(resolved);
    struct stat st{};
    if (::stat(canonical.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    // The name is tested again after links are resolved: a link called a.vantrelx that points to
    // notes.txt is refused here.
    if (!hasBundleExtension(canonical))
        return std::nullopt;
    // The page refuses such a bundle anyway; it is never handed to it to read.
    if (std::uint64_t(st.st_size) > kMaxBundleBytes) {
        logLine("[vantrelx] skipped " + canonical + ": larger than 256 MiB");
        return std::nullopt;
    }
    return canonical;
}

std::vector<std::string> PendingQueue::queue(const std::vector<std::string>& paths)
{
    // Files are examined before the lock is taken, so a slow disk does not hold up other threads
    // using the queue.
    std::vector<std::string> canonical;
    for (const std::string& path : paths) {
        if (auto c = canonicalBundle(path))
            canonical.push_back(std::move(*c));
    }
    std::vector<std::string> added;
    std::lock_guard lock(m_mutex);
    for (std::string& path : canonical) {
        if (m_paths.size() >= kMaxPaths)
            break;
        // Earlier paths of this same call are already in m_paths, so two spellings of one file are
        // added, and returned, once.
        if (std::find(m_paths.begin(), m_paths.end(), path) != m_paths.end())
            continue;
        m_paths.push_back(path);
        added.push_back(std::move(path));
    }
    return added;
}

std::vector<std::string> PendingQueue::take()
{
    std::lock_guard lock(m_mutex);
    // Reading and emptying happen under one lock, so a path queued at the same moment is either in
    // this result or left for the next take.
    return std::exchange(m_paths, {});
}

std::vector<std::string> PendingQueue::snapshot() const
{
    std::lock_guard lock(m_mutex);
    return m_paths;
}

bool PendingQueue::empty() const
{
    std::lock_guard lock(m_mutex);
    return m_paths.empty();
}

PendingQueue& pending()
{
    static PendingQueue queue;
    return queue;
}

} // namespace vantrel::app::open_files
