#pragma once

// Downloads of embedded views. The engine wants a destination at once, on the GUI thread, so
// every download of an embed goes into a fresh folder under a private staging folder; the page
// then asks the user where to keep it and has the host move it there (`download_finalize`) or
// delete it (`download_discard`). Both commands refuse anything that is not a regular file
// inside the staging folder.

#include "core/result.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

class QWebEngineDownloadRequest;

namespace vantrel::app {
class Host;
}

namespace vantrel::windows {

struct EmbedContext;

inline constexpr char kEmbedDownloadStartedEvent[] = "embed-download-started";
inline constexpr char kEmbedDownloadFinishedEvent[] = "embed-download-finished";

// `downloads-staging` in the local application-data folder.
std::filesystem::path downloadsStagingDir(const std::filesystem::path& localAppData);

// The proposed name trimmed; "download" for an empty name, ".", "..", or one holding a slash or
// a backslash.
QString stagedFileName(const QString& proposed);

// True when both paths exist, differ, and the canonical `path` lies below the canonical `root`.
bool pathIsInside(const std::filesystem::path& root, const std::filesystem::path& path);

class DownloadStaging
{
public:
    // Set once by set-up; nothing means downloads go where the engine puts them.
    void setRoot(std::optional<std::filesystem::path> root);
    std::optional<std::filesystem::path> root() const;

    // A new download folder "<ms>-<n>" (the staging folder made 0700 first); the path, or the
    // folder and the system's error.
    Result<std::filesystem::path> makeDownloadFolder(std::int64_t millisSinceEpoch);

    // The blocking part of `download_finalize`: moves a staged file to `to`, which may be on
    // another file system. The destination as text, or the rejection text.
    Result<std::string> finalize(const std::string& from, const std::string& to) const;
    // Deletes a staged file and its emptied download folder; false when refused or failed.
    bool discard(const std::string& from) const;

    // GUI thread: stages a request of an embedded view, reports it and accepts it.
    void stage(QWebEngineDownloadRequest* download, const EmbedContext& context);

private:
    // The canonical staged file, when `from` is a regular file inside the staging folder.
    std::optional<std::filesystem::path> stagedFile(const std::filesystem::path& root,
                                                    const std::string& from) const;
    void removeEmptyFolder(const std::filesystem::path& root,
                           const std::filesystem::path& file) const;

    mutable std::mutex m_mutex;
    std::optional<std::filesystem::path> m_root;
    std::atomic<std::uint64_t> m_counter{0};
};

// The two commands, the two events and the set-up step that names the staging folder.
Result<void> registerDownloads(app::Host& host, std::shared_ptr<DownloadStaging> staging);

} // namespace vantrel::windows
