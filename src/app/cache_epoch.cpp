/*
 * Compares the epoch stored in the application-data folder with the one built into the program
 * and, when they differ, deletes the cache folders and stores the new epoch. The epoch is written
 * after the deletions, so a run cut off between them wipes again at the next start.
 */
#include "app/cache_epoch.h"

#include "core/text.h"

#include <fstream>
#include <sstream>
#include <system_error>

namespace vantrel::app {
namespace fs = std::filesystem;

namespace {

// A missing or unreadable file gives an empty string, which differs from the built-in epoch and so
// leads to a wipe, as on a first start. Trimming lets a trailing line break pass.
std::string readTrimmed(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    return std::string(core::trimAscii(text.str()));
}

} // namespace

void applyWebviewCacheEpoch(const WebviewCacheFolders& folders,
                            const std::function<void(const std::string&)>& log)
{
    if (!folders.appData) {
        log("[webview-cache] app_data_dir failed (skip epoch wipe): no application-data folder");
        return;
    }
    const fs::path epochFile = *folders.appData / kCacheEpochFile;
    const std::string previous = readTrimmed(epochFile);
    if (previous == kWebviewCacheEpoch)
        return;

    if (folders.caches.empty()) {
        log("[webview-cache] app_local_data_dir failed: " + folders.cachesError);
    } else {
        for (const fs::path& dir : folders.caches) {
            // The error_code overloads report failures here instead of throwing, so one stubborn
            // folder does not keep the next from being tried.
            std::error_code ec;
            if (!fs::exists(dir, ec))
                continue;
            fs::remove_all(dir, ec);
            if (ec)
                log("[webview-cache] remove_dir_all(" + dir.string() + "): " + ec.message());
        }
    }

    std::error_code ec;
    fs::create_directories(*folders.appData, ec);
    if (ec) {
        log("[webview-cache] create_dir_all(" + folders.appData->string() + "): " + ec.message());
        return;
    }
    std::ofstream out(epochFile, std::ios::binary | std::ios::trunc);
    out << kWebviewCacheEpoch;
    // Closing flushes the buffered text, so a failed write shows in the stream's state tested
    // next.
    out.close();
    if (!out) {
        log("[webview-cache] write epoch " + epochFile.string() + ": write failed");
        return;
    }
    log("[webview-cache] epoch " + previous + " -> " + kWebviewCacheEpoch +
        "; HTTP/Code Cache wiped");
}

} // namespace vantrel::app
