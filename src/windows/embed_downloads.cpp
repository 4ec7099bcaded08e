/*
 * Sends the downloads of embedded pages into a staging folder and later moves them to a chosen
 * place or deletes them. A starting download gets a new folder of its own under the staging root,
 * and events report its start and its end. The page then names the staged path in
 * `download_finalize` or `download_discard`, and both accept only an existing regular file inside
 * the root. The root is set during setup and guarded by a mutex. While it is unset, downloads
 * still run but are not staged, and finalizing or discarding fails.
 */
#include "windows/embed_downloads.h"

#include "app/host.h"
#include "core/log.h"
#include "windows/embed_page.h"

#include <QFile>
#include <QSaveFile>
#include <QWebEngineDownloadRequest>
#include <chrono>
#include <exception>
#include <system_error>

namespace vantrel::windows {
namespace fs = std::filesystem;

namespace {

// Files are copied in pieces of 1,048,576 bytes, so a large download is never held in memory as a
// whole.
constexpr qint64 kCopyChunk = 1 << 20;

std::string pathText(const fs::path& path)
{
    return path.string();
}

fs::path pathOf(const QString& text)
{
    return fs::path(text.toStdString());
}

std::int64_t nowMillis()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A clock set before 1970 would give a negative number, so the value is held at 0 and the
    // folder name does not begin with a minus sign.
    return ms > 0 ? ms : 0;
}

// Copies `from` into a temporary file beside `to`, flushed to disk, then renames it over `to`:
// a failure leaves neither half a file nor a damaged file it would have replaced.
Result<void> copyReplacing(const fs::path& from, const fs::path& to)
{
    QFile in(QString::fromStdString(from.string()));
    if (!in.open(QIODevice::ReadOnly))
        return fail(in.errorString().toStdString());
    QSaveFile out(QString::fromStdString(to.string()));
    if (!out.open(QIODevice::WriteOnly))
        return fail(out.errorString().toStdString());
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(kCopyChunk);
        // An empty read alone is not a failure: the error state decides.
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError) {
            out.cancelWriting();
            return fail(in.errorString().toStdString());
        }
        // A short write, as on a full disk, counts as a failure. The error text is taken before
        // `cancelWriting`, which could change it.
        if (out.write(chunk) != chunk.size()) {
            const std::string error = out.errorString().toStdString();
            out.cancelWriting();
            return fail(error);
        }
    }
    // Only `commit` puts the new file in place, so until here the old destination is untouched.
    if (!out.commit())
        return fail(out.errorString().toStdString());
    return {};
}

} // namespace

fs::path downloadsStagingDir(const fs::path& localAppData)
{
    return localAppData / "downloads-staging";
}

// Keeps a proposed name to one path component, so that joining it to the download folder cannot
// lead out of it. ` report.pdf ` becomes `report.pdf`, while `a/b.pdf`, `..` and an empty name all
// become `download`.
QString stagedFileName(const QString& proposed)
{
    const QString name = proposed.trimmed();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return QStringLiteral("download");
    return name;
}

// Both paths are resolved first, so links and `..` are followed before the comparison. As
// `canonical` needs existing files, a missing path counts as outside, and so does the root itself.
bool pathIsInside(const fs::path& root, const fs::path& path)
{
    std::error_code ec;
    const fs::path base = fs::canonical(root, ec);
    if (ec)
        return false;
    const fs::path full = fs::canonical(path, ec);
    if (ec || full == base)
        return false;
    auto b = base.begin();
    auto f = full.begin();
    // Compares whole components, not text: with root `/data/staging`, the path
    // `/data/staging-old/f` fails at the second name although the strings share a prefix.
    for (; b != base.end(); ++b, ++f) {
        if (f == full.end() || *f != *b)
            return false;
    }
    return true;
}

void DownloadStaging::setRoot(std::optional<fs::path> root)
{
    std::lock_guard lock(m_mutex);
    m_root = std::move(root);
}

// Returns a copy made under the lock. Callers take it once and use that copy throughout, so a
// change of root cannot affect a running operation.
std::optional<fs::path> DownloadStaging::root() const
{
    std::lock_guard lock(m_mutex);
    return m_root;
}

Result<fs::path> DownloadStaging::makeDownloadFolder(std::int64_t millisSinceEpoch)
{
    const auto base = root();
    if (!base)
        return fail("no staging folder");
    // The counter keeps folders apart when downloads start in the same millisecond: `5000-0` is
    // followed by `5000-1`.
    const fs::path folder =
        *base / (std::to_string(millisSinceEpoch) + "-" + std::to_string(m_counter++));
    std::error_code ec;
    // `create_directories` returns true only when it made the folder, so access is narrowed to the
    // owner on creation and an existing root keeps its permissions. An error from either call
    // skips the next step.
    if (fs::create_directories(*base, ec))
        fs::permissions(*base, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (!ec)
        fs::create_directories(folder, ec);
    if (ec)
        return fail(pathText(folder) + "\n" + ec.message());
    return folder;
}

// Turns a path given by the caller into the resolved path of a staged file, or nothing. `finalize`
// and `discard` work on this result and not on the caller's text.
std::optional<fs::path> DownloadStaging::stagedFile(const fs::path& root,
                                                    const std::string& from) const
{
    if (from.empty() || !pathIsInside(root, from))
        return std::nullopt;
    std::error_code ec;
    fs::path file = fs::canonical(from, ec);
    // A download folder, or anything else that is not a plain file, is not a download.
    if (ec || !fs::is_regular_file(file, ec))
        return std::nullopt;
    return file;
}

// Tidies up after a file has left its folder. The root itself is never removed, nor is a folder
// that still holds something. Errors are ignored, since a leftover empty folder does no harm to
// the result.
void DownloadStaging::removeEmptyFolder(const fs::path& root, const fs::path& file) const
{
    const fs::path folder = file.parent_path();
    std::error_code ec;
    if (fs::equivalent(folder, root, ec) || ec)
        return;
    if (fs::is_empty(folder, ec) && !ec)
        fs::remove(folder, ec);
}

// Tries a rename and falls back to copying. On success it returns the destination as it was given.
Result<std::string> DownloadStaging::finalize(const std::string& from, const std::string& to) const
{
    const auto base = root();
    if (!base)
        return fail("The download staging folder is unavailable.");
    const auto file = stagedFile(*base, from);
    if (!file) {
        logLine("[embed] download_finalize refused a source outside staging: " + from);
        return fail("That file is not a staged download.");
    }
    const fs::path dest(to);
    std::error_code ec;
    if (dest.has_parent_path())
        fs::create_directories(dest.parent_path(), ec);
    // A failure to create the parent folder is not reported here. If the folder is really missing,
    // the rename and the copy fail too, and the copy's error is the one returned.
    ec.clear();
    fs::rename(*file, dest, ec);
    if (ec) {
        // Another file system, most likely: copy, then drop the staged copy.
        if (auto copied = copyReplacing(*file, dest); !copied)
            return fail("Could not write " + to + ": " + copied.error());
        // By now the destination is complete, so failing to delete the staged file is only logged
        // and the call still succeeds.
        std::error_code removed;
        fs::remove(*file, removed);
        if (removed)
            logLine("[embed] staged download left behind (" + pathText(*file) +
                    "): " + removed.message());
    }
    removeEmptyFolder(*base, *file);
    return to;
}

// Every failure is a plain false, with the reason in the log except when there is no staging root.
bool DownloadStaging::discard(const std::string& from) const
{
    const auto base = root();
    if (!base)
        return false;
    const auto file = stagedFile(*base, from);
    if (!file) {
        logLine("[embed] download_discard refused a source outside staging: " + from);
        return false;
    }
    std::error_code ec;
    // `remove` returns false without an error when the file has already gone, which the log line
    // reports as "not found".
    if (!fs::remove(*file, ec) || ec) {
        logLine("[embed] download_discard remove_file(" + from +
                "): " + (ec ? ec.message() : std::string("not found")));
        return false;
    }
    removeEmptyFolder(*base, *file);
    return true;
}

// Picks folder and name, announces the download, connects the end handler and accepts last. If no
// folder can be made, the download still runs in the engine's own directory with `staged` false.
void DownloadStaging::stage(QWebEngineDownloadRequest* download, const EmbedContext& context)
{
    // The engine's own name, before it was made unique against the default download folder:
    // the staged file lies alone in a new folder.
    const QString suggested = download->suggestedFileName();
    const QString name =
        stagedFileName(suggested.trimmed().isEmpty() ? download->downloadFileName() : suggested);
    bool staged = false;
    if (root()) {
        auto folder = makeDownloadFolder(nowMillis());
        if (folder) {
            // The engine takes a new directory or name only before the download is accepted.
            download->setDownloadDirectory(QString::fromStdString(folder->string()));
            download->setDownloadFileName(name);
            staged = true;
        } else {
            const std::string& error = folder.error();
            const std::size_t cut = error.find('\n');
            logLine("[embed] download staging create_dir_all(" + error.substr(0, cut) +
                    ") failed: " + error.substr(cut == std::string::npos ? cut : cut + 1));
        }
    }
    const QString url = embedUrlText(download->url());
    Json started = embedPayload(context);
    started["url"] = url.toStdString();
    started["name"] = name.toStdString();
    started["staged"] = staged;
    context.emit(kEmbedDownloadStartedEvent, started);

    // Connected before `accept`, so that even a very short download is reported. The handler uses
    // this object through a bare pointer, so it has to outlive the download.
    QObject::connect(download, &QWebEngineDownloadRequest::isFinishedChanged, download,
                     [this, download, context, url] {
                         if (!download->isFinished())
                             return;
                         const QString dir = download->downloadDirectory();
                         const QString file = download->downloadFileName();
                         // Built from the engine's final values, not from the name chosen above.
                         // Without a file name the path stays empty, and the event then reports
                         // `staged` as false.
                         const fs::path path =
                             file.isEmpty() ? fs::path() : pathOf(dir) / pathOf(file);
                         const auto base = root();
                         Json finished = embedPayload(context);
                         finished["url"] = url.toStdString();
                         finished["name"] = path.filename().string();
                         finished["path"] = path.string();
                         // The path has to exist to count as inside, so a cancelled download that
                         // left no file is reported as not staged.
                         finished["staged"] = !path.empty() && base && pathIsInside(*base, path);
                         // Cancelled and interrupted downloads finish too, and this field tells
                         // them from completed ones.
                         finished["success"] =
                             download->state() == QWebEngineDownloadRequest::DownloadCompleted;
                         context.emit(kEmbedDownloadFinishedEvent, finished);
                     });
    download->accept();
}

// Declares the events, queues the setup step that provides the root, and adds the two commands.
// The setup step and the handlers share ownership of the staging object.
Result<void> registerDownloads(app::Host& host, std::shared_ptr<DownloadStaging> staging)
{
    if (auto declared =
            host.events.declare({kEmbedDownloadStartedEvent, kEmbedDownloadFinishedEvent});
        !declared)
        return declared;
    host.setup.add(app::SetupPhase::DownloadsStaging, "downloads staging folder",
                   [staging](app::SetupContext& context) -> Result<void> {
                       const app::Folders& folders = context.host.folders;
                       if (folders.localAppData) {
                           staging->setRoot(downloadsStagingDir(*folders.localAppData));
                       } else {
                           // Having no local data folder does not stop the program: the root stays
                           // unset and downloads go on without staging.
                           logLine("[embed] app_local_data_dir failed (no download staging): " +
                                   folders.localAppDataError);
                       }
                       return {};
                   });

    auto finalize = [&host, staging](const app::Args& args, const app::Call&) -> Result<Json> {
        auto from = args.required<std::string>("from");
        if (!from)
            return fail(from.error());
        auto to = args.required<std::string>("to");
        if (!to)
            return fail(to.error());
        // Both checks come before the file work, so a call that cannot succeed is answered without
        // starting a blocking job.
        if (!staging->root())
            return fail("The download staging folder is unavailable.");
        if (to->empty())
            return fail("No destination was chosen.");
        try {
            // The move may turn into a long copy, so it is run as a blocking job with its own
            // copies of the arguments. Exceptions that reach this point become an ordinary command
            // error.
            auto moved = host.runtime.awaitBlocking(
                [staging, f = *from, t = *to] { return staging->finalize(f, t); });
            if (!moved)
                return fail(moved.error());
            return Json(*moved);
        } catch (const std::exception& error) {
            return fail(std::string("Saving the download failed: ") + error.what());
        }
    };
    auto discard = [staging](const app::Args& args, const app::Call&) -> Result<Json> {
        auto from = args.required<std::string>("from");
        if (!from)
            return fail(from.error());
        // A refused or missing file is answered with false, not with an error. Only an unreadable
        // `from` argument fails the command.
        return Json(staging->discard(*from));
    };
    const auto main = app::Window::Main;
    const auto tasks = app::Thread::Tasks;
    return host.commands.addAll("windows",
                                {
                                    {"download_finalize", main, tasks, app::answering(finalize)},
                                    {"download_discard", main, tasks, app::answering(discard)},
                                });
}

} // namespace vantrel::windows
