#include "files/data_folder.h"

#include "core/json.h"
#include "files/fs_ops.h"
#include "platform/folders.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <vector>

namespace vantrel::files {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> envFolder(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !*value)
        return std::nullopt;
    return fs::path(value);
}

bool isFolder(const fs::path& path)
{
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// The override's folder, when the file names an existing one (used exactly as written).
std::optional<fs::path> readOverride(const fs::path& roamingConfig)
{
    std::ifstream in(roamingConfig / kOverrideFileName, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    const Json value = Json::parse(text.str(), nullptr, false);
    if (!value.is_object())
        return std::nullopt;
    const auto it = value.find("path");
    if (it == value.end() || !it->is_string() || it->get<std::string>().empty())
        return std::nullopt;
    fs::path folder(it->get<std::string>());
    if (!isFolder(folder))
        return std::nullopt;
    return folder;
}

} // namespace

DataFolderPlaces systemPlaces()
{
    DataFolderPlaces places;
    places.home = platform::homeDir();
    auto documents = platform::documentsDir();
    places.documents = documents ? *documents : places.home / "Documents";
    auto roaming = platform::roamingConfigDir();
    places.roamingConfig = roaming ? *roaming : fs::current_path();
    places.oneDrive = envFolder("OneDrive");
    places.oneDriveCommercial = envFolder("OneDriveCommercial");
    return places;
}

std::uint32_t scoreCandidate(const fs::path& folder)
{
    if (!isFolder(folder))
        return 0;
    std::uint32_t score = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder / "books", ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec)) {
            score += 100;
            break;
        }
    }
    ec.clear();
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code typeError;
        if (name.rfind("page_", 0) == 0 && it->is_directory(typeError))
            score += 10;
    }
    return score;
}

bool samePath(const fs::path& a, const fs::path& b)
{
    return a.lexically_normal() == b.lexically_normal();
}

fs::path resolveDataFolder(const DataFolderPlaces& places)
{
    if (auto chosen = readOverride(places.roamingConfig))
        return *chosen;

    const fs::path primary = places.home / "Documents" / kDefaultFolderName;
    if (scoreCandidate(primary) >= 1)
        return primary;

    std::vector<fs::path> alternatives;
    auto consider = [&](const fs::path& candidate) {
        if (!isFolder(candidate) || samePath(candidate, primary))
            return;
        for (const fs::path& known : alternatives) {
            if (samePath(candidate, known))
                return;
        }
        alternatives.push_back(candidate);
    };
    consider(places.documents / kDefaultFolderName);
    if (places.oneDrive)
        consider(*places.oneDrive / "Documents" / kDefaultFolderName);
    if (places.oneDriveCommercial)
        consider(*places.oneDriveCommercial / "Documents" / kDefaultFolderName);

    std::optional<fs::path> best;
    std::uint32_t bestScore = 0;
    for (const fs::path& candidate : alternatives) {
        const std::uint32_t score = scoreCandidate(candidate);
        if (score > bestScore) {
            best = candidate;
            bestScore = score;
        }
    }
    if (best)
        return *best;

    std::error_code ec;
    fs::create_directories(primary, ec); // a failure shows up at the first file operation
    return primary;
}

fs::path vantrelBase()
{
    static std::once_flag once;
    static fs::path folder;
    std::call_once(once, [] { folder = resolveDataFolder(systemPlaces()); });
    return folder;
}

Result<void> setOverride(const fs::path& roamingConfig, const std::string& path)
{
    const fs::path folder(path);
    if (!folder.is_absolute())
        return fail("Vodud Avarid path must be absolute");
    if (path.find('\0') != std::string::npos || !isFolder(folder))
        return fail("not a directory: " + path);
    std::error_code ec;
    fs::create_directories(roamingConfig, ec);
    if (ec)
        return fail(ec.message());
    if (!writeFileAtomically(roamingConfig / kOverrideFileName, toJsonText(Json{{"path", path}})))
        return fail("could not write " + (roamingConfig / kOverrideFileName).string());
    return {};
}

Result<void> clearOverride(const fs::path& roamingConfig)
{
    std::error_code ec;
    fs::remove(roamingConfig / kOverrideFileName, ec);
    if (ec)
        return fail(ec.message());
    return {};
}

fs::path dataArtFolder(const fs::path& dataFolder)
{
    return dataFolder / "art";
}

} // namespace vantrel::files
