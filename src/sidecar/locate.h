#pragma once

// Finding what the sidecar needs: its script (`sidecar/index.js` in the source tree of a
// development build, `share/vantrel/sidecar/index.js` beside an installed executable) and the
// `node` runtime.

#include <QString>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::sidecar {

struct ScriptSearch
{
    std::optional<std::filesystem::path> sourceDir;   // the checkout the host was built from
    std::optional<std::filesystem::path> resourceDir; // the executable's folder
    std::optional<std::filesystem::path> buildDir;    // the folder the host was built in
};

// An executable inside its build folder, with no installed sidecar beside it, is a development
// run; anything else counts as installed.
bool runsFromBuildTree(const ScriptSearch& search);

// Installed: only <resources>/../share/vantrel/sidecar/index.js, so neither the checkout it was
// built from nor the working folder can put another script in its place. A development run:
// the first existing of <source>/sidecar/index.js, <resources>/sidecar/index.js and
// <resources>/_up_/sidecar/index.js. Canonical when it can be made so.
std::optional<std::filesystem::path> findScript(const ScriptSearch& search);

// The folder two levels above the script (the parent of its `sidecar` folder), else the
// source folder.
std::filesystem::path rootFolderFor(const std::filesystem::path& script,
                                    const std::optional<std::filesystem::path>& sourceDir);

struct NodeSearch
{
    std::filesystem::path exeDir;
    std::function<bool()> probe; // does the bare name `node` run?
    std::string pathVariable;    // $PATH
    std::vector<std::filesystem::path> fallbackDirs;

    // This system: the real probe, $PATH, then /usr/local/bin and /usr/bin.
    static NodeSearch forThisSystem(const std::filesystem::path& exeDir);
};

// `node` beside the executable, else the bare name `node` when the probe runs it, else the
// first executable `node` in a PATH folder, else in the fallback folders.
std::optional<std::string> findNode(const NodeSearch& search);

inline constexpr std::chrono::milliseconds kProbeTimeout{5000};

// Runs `program -v` with its output discarded: true on exit status 0. A program that does not
// end within `timeout` is killed and counts as failed. Safe on any thread.
bool probeRuns(const std::string& program, std::chrono::milliseconds timeout = kProbeTimeout);

} // namespace vantrel::sidecar
