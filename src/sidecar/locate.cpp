#include "sidecar/locate.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace vantrel::sidecar {
namespace fs = std::filesystem;

namespace {

bool isExecutableFile(const fs::path& path)
{
    std::error_code ec;
    return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

std::optional<fs::path> findScript(const ScriptSearch& search)
{
    std::vector<fs::path> candidates;
    if (search.sourceDir)
        candidates.push_back(*search.sourceDir / "sidecar" / "index.js");
    if (search.resourceDir) {
        candidates.push_back(*search.resourceDir / "sidecar" / "index.js");
        candidates.push_back(*search.resourceDir / "_up_" / "sidecar" / "index.js");
    }
    for (const fs::path& candidate : candidates) {
        std::error_code ec;
        if (!fs::exists(candidate, ec))
            continue;
        const fs::path canonical = fs::canonical(candidate, ec);
        return ec ? candidate : canonical;
    }
    return std::nullopt;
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
    search.probe = [] { return probeRuns(QStringLiteral("node")); };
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
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (!folder.empty() && isExecutableFile(fs::path(folder) / "node"))
            return (fs::path(folder) / "node").string();
    }
    for (const fs::path& folder : search.fallbackDirs) {
        if (isExecutableFile(folder / "node"))
            return (folder / "node").string();
    }
    return std::nullopt;
}

bool probeRuns(const QString& program, std::chrono::milliseconds timeout)
{
    QProcess probe;
    probe.setProgram(program);
    probe.setArguments({QStringLiteral("-v")});
    probe.setStandardInputFile(QProcess::nullDevice());
    probe.setStandardOutputFile(QProcess::nullDevice());
    probe.setStandardErrorFile(QProcess::nullDevice());
    const QDeadlineTimer deadline(timeout.count());
    probe.start();
    if (!probe.waitForStarted(int(deadline.remainingTime())))
        return false;
    if (!probe.waitForFinished(int(deadline.remainingTime()))) {
        // A runtime that hangs must not hold set-up.
        probe.kill();
        probe.waitForFinished(-1);
        return false;
    }
    return probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

} // namespace vantrel::sidecar
