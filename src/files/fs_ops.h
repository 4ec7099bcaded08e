#pragma once

// The path rules of the file service. A path is allowed when it lies inside one of the allowed
// roots: the data folder, the art folder, the application-data folder, or a path the user
// handed to the program (a dialog answer, a drop, a bundle opened from the shell).
//
// A path is never checked by name and then used by name: every operation opens what it needs
// from a descriptor of the root that allows it, beneath that root (see beneath.h), so a link
// swapped in between can never lead outside. A granted file is reached through its folder,
// opened once per use, and only by its own name. Writes go through the folder's descriptor:
// a temporary file created O_EXCL | O_NOFOLLOW beside the target, renamed with renameat.

#include "core/result.h"
#include "files/host_files.h"
#include "platform/socket.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace vantrel::files {

// `candidate` equals `root` or lies below it, compared component by component.
bool isInside(const std::filesystem::path& candidate, const std::filesystem::path& root);

// The canonical form of a path that may not exist yet: its nearest existing ancestor
// canonicalised, with the missing tail appended. Nothing when the tail holds "." or ".." (the
// ancestor rule alone would let "D/missing/../../x" out of D), the path holds a NUL, or the
// ancestor cannot be read.
std::optional<std::filesystem::path> checkedCanonical(const std::string& path);

// What a path names, opened beneath its root; or why not.
struct Lookup
{
    platform::UniqueFd fd;
    int error = 0;       // the system's error of the open, inside the roots
    std::string refusal; // set when no root allows the path: the rule's message
    bool refused() const { return !refusal.empty(); }
};

// Where a write lands: the folder that holds it, opened beneath its root, and its name there.
struct WriteTarget
{
    platform::UniqueFd folder; // O_PATH
    std::string name;
    int error = 0;
    std::string refusal;
    bool refused() const { return !refusal.empty(); }
};

class AllowedRoots
{
public:
    static constexpr std::size_t kMaxGrants = 4096;
    static constexpr const char* kGrantsFileName = "granted-paths.json";

    // `grantsFile`: where grants persist between runs (the application-data folder); none
    // keeps them for this run only. `hostFiles`: what the page may never write.
    AllowedRoots(std::vector<std::filesystem::path> fixedRoots,
                 std::optional<std::filesystem::path> grantsFile, HostFiles hostFiles = {});

    // The fixed roots change once, when set-up has chosen the art folder.
    void setFixedRoots(std::vector<std::filesystem::path> roots);

    // Adds a path the user handed over (a file allows itself, a folder everything below).
    void grant(const std::string& path);
    std::vector<std::filesystem::path> grants() const;

    // The read rule: opens `path` with open(2) `flags` (O_RDONLY, O_PATH, O_DIRECTORY ...). A
    // link is followed while it stays inside the root; refused: "path not allowed: <path>".
    // `noLinks`: a link as the path or as any folder between its root and it is refused with
    // "link refused: <path>" (the sync engine's copies, which must not read through one).
    Lookup open(const std::string& path, int flags, bool noLinks = false) const;

    enum class Target { File, Folder };
    // The write rule: the folder holding `path` and its name, the last component never
    // followed. Refused ("write path not allowed: <path>") outside the roots, for the root
    // folders themselves, for the host's own files, and for a File with a trailing "/".
    WriteTarget locate(const std::string& path, Target target, bool noLinks = false) const;

    // The write rule for ensure_dir: creates the folder and every missing parent beneath the
    // root; an existing folder is success. Answers 0, an errno, or the refusal.
    Lookup ensureFolder(const std::string& path, bool noLinks = false) const;

    // The host's own files (for operations that place files themselves).
    const HostFiles& hostFiles() const { return m_hostFiles; }

    // One step under one root: 0, an errno, EXDEV to try the next root that matches, or
    // kRefuse to stop with the rule's message. `nameOnly`: `rel` is the one name of a granted
    // path in its folder `dirFd`, and no more may be reached.
    static constexpr int kRefuse = -1;
    // A step's answer when `noLinks` meets a link: stops with "link refused: <path>".
    static constexpr int kLinkRefused = -2;
    using Step = std::function<int(int dirFd, std::string_view rel, bool nameOnly)>;
    // Runs `step` under the roots that hold `path`, the nearest way first: by the path as
    // written when it names a root without "..", then by its canonical form. Answers the
    // step's result, or kRefuse when no root allows the path.
    // `noLinks`: the canonical form may resolve links only up to the root: the path's
    // shortest leading part whose canonical form lies in a root stands in for that part, and
    // the rest is opened beneath the root as written (see `withinAsWritten`).
    int within(const std::string& path, const Step& step, bool noLinks = false) const;

private:
    struct Root;
    struct Anchor;
    std::vector<Anchor> anchors(const std::string& normalized, bool canonical) const;
    int runUnder(const Anchor& anchor, const Step& step) const;
    int withinAsWritten(const std::string& normalized, const Step& step) const;
    void loadGrants();
    void saveGrantsLocked() const;

    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<Root>> m_fixedRoots;
    std::vector<std::filesystem::path> m_grants;
    std::optional<std::filesystem::path> m_grantsFile;
    HostFiles m_hostFiles;
};

// Writes `data` as `name` in the folder `dirFd`, whole: a temporary file created O_EXCL |
// O_NOFOLLOW beside it, flushed, then renamed over the name with renameat, so readers never
// see half of it and a crash leaves the old file or the new one. The file keeps the mode of the
// one it replaces (0644 for a new file) unless `mode` is given. Answers 0 or an errno.
int writeFileAt(int dirFd, const std::string& name, std::string_view data,
                std::optional<unsigned> mode = std::nullopt);

// The same by path, for the host's own files.
Result<void> writeFileAtomically(const std::filesystem::path& path, std::string_view data,
                                 std::optional<unsigned> mode = std::nullopt);

// A regular file's whole text, or nothing (missing, a folder, unreadable, over `maxBytes`),
// for the host's own small files.
std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::size_t maxBytes);

// A temporary name beside `name` for atomic replacement (short enough for any file name).
std::string temporaryName(const std::string& name, const char* kind);

} // namespace vantrel::files
