/*
 * Chooses the script, the root folder and the node runtime for a launch by looking at the disk
 * and, for node, by running a candidate. Whether the executable lies in its build folder decides
 * which script locations count, and the root folder then follows from the script found. The node
 * search takes its places and its probe from a NodeSearch value, so a caller can supply others.
 * Nothing is cached between calls, and a search without a hit returns an empty optional.
 */
#include "sidecar/locate.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vantrel::sidecar {
namespace fs = std::filesystem;

namespace {

bool isExecutableFile(const fs::path& path)
{
    // The regular-file test matters because access with X_OK also succeeds on a folder that may be
    // entered. A path that cannot be examined counts as not executable.
    std::error_code ec;
    return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

fs::path installedScript(const fs::path& exeDir)
{
    return exeDir / ".." / "share" / "vantrel" / "sidecar" / "index.js";
}

// Compares whole components after links and `..` are resolved: with folder /w/build, the path
// /w/build/bin is inside, /w/build2 is not, and /w/build itself is. A path that cannot be resolved
// counts as outside.
bool isInside(const fs::path& path, const fs::path& folder)
{
    std::error_code ec;
    const fs::path inner = fs::weakly_canonical(path, ec);
    if (ec)
        return false;
    fs::path outer = fs::weakly_canonical(folder, ec);
    if (ec || outer.empty())
        return false;
    // A folder written with a trailing slash can end in an empty component, which no component of
    // a path inside it would match.
    if (outer.filename().empty())
        outer = outer.parent_path();
    auto [end, _] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return end == outer.end();
}

std::optional<fs::path> firstExisting(const std::vector<fs::path>& candidates)
{
    for (const fs::path& candidate : candidates) {
        std::error_code ec;
        if (!fs::exists(candidate, ec))
            continue;
        const fs::path canonical = fs::canonical(candidate, ec);
        // A file that exists but cannot be resolved is still returned, under the path it was found
        // by.
        return ec ? candidate : canonical;
    }
    return std::nullopt;
}

} // namespace

bool runsFromBuildTree(const ScriptSearch& search)
{
    if (!search.resourceDir || !search.buildDir || !isInside(*search.resourceDir, *search.buildDir))
        return false;
    std::error_code ec;
    return !fs::exists(installedScript(*search.resourceDir), ec);
}

std::optional<fs::path> findScript(const ScriptSearch& search)
{
    if (!runsFromBuildTree(search)) {
        if (!search.resourceDir)
            return std::nullopt;
        return firstExisting({installedScript(*search.resourceDir)});
    }
    std::vector<fs::path> candidates;
    if (search.sourceDir)
        candidates.push_back(*search.sourceDir / "sidecar" / "index.js");
    // Dereferencing resourceDir needs no check here, because runsFromBuildTree returns true only
    // when it is set.
    candidates.push_back(*search.resourceDir / "sidecar" / "index.js");
    candidates.push_back(*search.resourceDir / "_up_" / "sidecar" / "index.js");
    return firstExisting(candidates);
}

fs::path rootFolderFor(const fs::path& script, const std::optional<fs::path>& sourceDir)
{
    const fs::path root = script.parent_path().parent_path();
    if (!root.empty())
        return root;
    if (!sourceDir)
        return {};
    std::error_code ec;
    const fs::path canonical = fs::canonical(*sourceDir, ec);
    return ec ? *sourceDir : canonical;
}

NodeSearch NodeSearch::forThisSystem(const fs::path& exeDir)
{
    NodeSearch search;
    search.exeDir = exeDir;
    // Only stored here; node runs when findNode calls the probe, and not at all if an executable
    // node lies beside the program.
    search.probe = [] { return probeRuns("node"); };
    if (const char* path = std::getenv("PATH"))
        search.pathVariable = path;
    search.fallbackDirs = {"/usr/local/bin", "/usr/bin"};
    return search;
}

std::optional<std::string> findNode(const NodeSearch& search)
{
    if (!search.exeDir.empty() && isExecutableFile(search.exeDir / "node"))
        return (search.exeDir / "node").string();
    if (search.probe && search.probe())
        return std::string("node");
    std::string_view rest = search.pathVariable;
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        // npos + 1 wraps to 0, so without this test the last folder would be cut off again and
        // again and the loop would not end.
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        // An empty entry, as in /a::/b, would give the relative path `node` and so search the
        // working folder; it is skipped.
        if (!folder.empty() && isExecutableFile(fs::path(folder) / "node"))
            return (fs::path(folder) / "node").string();
    }
    for (const fs::path& folder : search.fallbackDirs) {
        if (isExecutableFile(folder / "node"))
            return (folder / "node").string();
    }
    return std::nullopt;
}

// Plain posix_spawn and waitpid, so the probe can run on any thread, also before the
// application object exists.
bool probeRuns(const std::string& program, std::chrono::milliseconds timeout)
{
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0)
        return false;
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                           fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    std::string name = program;
    std::string flag = "-v";
    char* argv[] = {name.data(), flag.data(), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, name.c_str(), &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The pause doubles from 0.5 ms to at most 8 ms, so a quick exit is noticed soon and a slow
    // one costs few wake-ups.
    auto pause = std::chrono::microseconds(500);
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0 && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() >= deadline) {
            // A runtime that hangs must not hold start-up.
            ::kill(pid, SIGKILL);
            // The killed child must still be waited for, or it would stay behind as a zombie. This
            // wait may block, since SIGKILL cannot be caught or ignored.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return false;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(8000));
    }
}

} // namespace vantrel::sidecar
