#pragma once

// The path rules of the file service. A path is allowed when its canonical form lies inside
// one of the allowed roots: the data folder, the art folder, the application-data folder, or a
// path the user handed to the program (a dialog answer, a drop, a bundle opened from the
// shell). Operations act on the checked canonical path, never on the text as sent.

#include "core/result.h"
#include "platform/socket.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::files {

// `candidate` equals `root` or lies below it, compared component by component.
bool isInside(const std::filesystem::path& candidate, const std::filesystem::path& root);

// The canonical form of a path that may not exist yet: its nearest existing ancestor
// canonicalised, with the missing tail appended. Nothing when the tail holds "." or ".." (the
// ancestor rule alone would let "D/missing/../../x" out of D) or the ancestor cannot be read.
std::optional<std::filesystem::path> checkedCanonical(const std::string& path);

class AllowedRoots
{
public:
    static constexpr std::size_t kMaxGrants = 4096;
    static constexpr const char* kGrantsFileName = "granted-paths.json";

    // `grantsFile`: where grants persist between runs (the application-data folder); none
    // keeps them for this run only.
    AllowedRoots(std::vector<std::filesystem::path> fixedRoots,
                 std::optional<std::filesystem::path> grantsFile);

    // The fixed roots change once, when set-up has chosen the art folder.
    void setFixedRoots(std::vector<std::filesystem::path> roots);

    // Adds a path the user handed over (a file allows itself, a folder everything below).
    void grant(const std::string& path);

    // The checked path, or "path not allowed: <path as sent>".
    Result<std::filesystem::path> checkRead(const std::string& path) const;
    // The checked path, or "write path not allowed: <path as sent>".
    Result<std::filesystem::path> checkWrite(const std::string& path) const;

    // The file opened for reading in a single walk, for a path that is its own canonical name:
    // absolute, without ".", ".." or empty components, inside the roots as written, and opened
    // with no link anywhere on the way (the kernel refuses links), so it is the file
    // checkRead() would allow. Nothing when any of that does not hold or the open fails: the
    // caller then checks and opens the usual way, which decides and words every failure.
    platform::UniqueFd openCanonicalForRead(const std::string& path) const;

    std::vector<std::filesystem::path> grants() const;

private:
    std::optional<std::filesystem::path> allowed(const std::string& path) const;
    bool insideRootsLocked(const std::filesystem::path& canonical) const;
    void loadGrants();
    void saveGrantsLocked() const;

    struct Root
    {
        std::filesystem::path given;
        std::optional<std::filesystem::path> canonical; // found once the folder exists
    };

    mutable std::vector<Root> m_fixedRoots;
    std::optional<std::filesystem::path> m_grantsFile;
    mutable std::mutex m_mutex;
    std::vector<std::filesystem::path> m_grants;
};

// Writes a file whole through a temporary file in the same folder and a rename, so readers
// never see half of it and a crash leaves the old file or the new one. The file keeps the
// mode of the one it replaces (0644 for a new file) unless `mode` is given.
Result<void> writeFileAtomically(const std::filesystem::path& path, std::string_view data,
                                 std::optional<unsigned> mode = std::nullopt);

} // namespace vantrel::files
