#pragma once

// The files the host keeps for itself in folders the page may also use (the grants, the window
// state, the cache epoch, the Duet identity, the web profile, the data-folder override, the
// secrets' key file). The page reads them like any file in its roots but never writes, creates,
// replaces or moves them: a page that could write the grants would lift the path rules for
// every later run. The secrets' key file it may not even read: it opens every sealed value.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::files {

class HostFiles
{
public:
    struct Folder
    {
        std::filesystem::path path;
        std::vector<std::string> files;   // the host's files in it (and their temporary files)
        std::vector<std::string> folders; // folders in it that are the host's, whole
        std::vector<std::string> unreadable; // of `files`, those the page may not read either
    };

    HostFiles() = default;
    explicit HostFiles(std::vector<Folder> folders) : m_folders(std::move(folders)) {}

    // The host's places in its application-data, configuration and local application-data
    // folders.
    static HostFiles of(const std::optional<std::filesystem::path>& appData,
                        const std::filesystem::path& roamingConfig,
                        const std::optional<std::filesystem::path>& localAppData);

    // Whether writing `name` in the folder `dirFd` (creating, replacing or moving it) would
    // touch the host's files: one of its files, anything inside one of its folders, or one of
    // the host folders themselves or a folder holding one (a move would take them along).
    bool owns(int dirFd, const std::string& name) const;

    // Whether the open file `fd` is one the page may not read (compared by identity, so any
    // path or link that leads to it counts).
    bool hides(int fd) const;

    const std::vector<Folder>& folders() const { return m_folders; }

private:
    std::vector<Folder> m_folders;
};

} // namespace vantrel::files
