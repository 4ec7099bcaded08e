/*
 * Builds the skins reply by walking the package folders in name order and turning each into
 * exactly one candidate or one fault. A package is first searched for executable files, then its
 * manifest is read, parsed and checked for forbidden keys, and the first problem ends the work on
 * that package. A bad package does not stop the others, but a failure on the skins folder itself
 * ends the listing with a single fault. Asset entries that do not qualify are dropped without a
 * fault.
 */
#include "panel/panel_skins.h"

#include "core/utf8.h"
#include "panel/package_files.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace vantrel::panel {
namespace fs = std::filesystem;
namespace {

constexpr std::array<std::string_view, 9> kExecutable = {"js",  "mjs", "cjs", "ts",  "tsx",
                                                         "jsx", "mts", "cts", "wasm"};
constexpr std::array<std::string_view, 6> kForbiddenKeys = {"script", "module",  "setup",
                                                            "render", "onInput", "main"};
constexpr const char* kDataOnly =
    "Ship executable behavior as a widget plugin (vantrel-widget-*).";

Json fault(const char* code, std::string message, const std::string& packageDir)
{
    return Json{{"code", code}, {"message", std::move(message)}, {"packageDir", packageDir}};
}

// Only the last extension counts, in any letter case: "run.MJS" matches as "mjs", while "a.js.png"
// is judged as "png".
bool isExecutableName(const fs::path& name)
{
    std::string ext = name.extension().native();
    if (ext.empty())
        return false;
    ext.erase(0, 1);
    // The unsigned parameter keeps bytes above 0x7F from reaching std::tolower as negative values,
    // which is undefined; such bytes are left as they are.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return c < 0x80 ? char(std::tolower(c)) : char(c); });
    return std::find(kExecutable.begin(), kExecutable.end(), ext) != kExecutable.end();
}

// The first executable file directly in the folder (sub-folders and links are not looked at).
Result<std::optional<std::string>> executableFile(const fs::path& folder)
{
    // The result has three outcomes: an error when the folder cannot be listed, an empty optional
    // when nothing executable was found, or the file's name. Callers must test the Result before
    // the optional. Sorted entries make the reported name the same on each run.
    auto entries = sortedEntries(folder);
    if (!entries)
        return fail(entries.error());
    for (const fs::directory_entry& entry : *entries) {
        std::error_code ec;
        const fs::file_status status = entry.symlink_status(ec);
        // An entry whose status cannot be read is passed over like a link, so it does not fail the
        // package.
        if (ec || !fs::is_regular_file(status))
            continue;
        if (isExecutableName(entry.path().filename()))
            return std::optional<std::string>(pathText(entry.path().filename()));
    }
    return std::optional<std::string>();
}

// Maps each asset key to the canonical path of its file. A missing or non-object "assets" gives an
// empty object, so the candidate has the field in any case.
Json assetMap(const Json& manifest, const fs::path& folder)
{
    Json assets = Json::object();
    if (!manifest.is_object() || !manifest.contains("assets") || !manifest["assets"].is_object())
        return assets;
    for (const auto& [key, value] : manifest["assets"].items()) {
        if (!value.is_string())
            continue;
        const std::string relative = value.get<std::string>();
        // Matches two dots anywhere, so a harmless name such as "a..b.png" is dropped too. Links
        // that lead out are left to containedFile.
        if (relative.find("..") != std::string::npos)
            continue;
        if (auto file = containedFile(folder, relative))
            assets[key] = pathText(*file);
    }
    return assets;
}

void listOne(const fs::path& folder, Json& candidates, Json& faults)
{
    const std::string dirText = pathText(folder);
    // Comes before the manifest is read, so a folder with a script and no skin.json is reported as
    // "executable", not as missing its manifest.
    auto executable = executableFile(folder);
    if (!executable) {
        faults.push_back(
            fault("dir-unreadable", "failed to list: " + executable.error(), dirText));
        return;
    }
    if (*executable) {
        faults.push_back(fault("executable",
                               "Skin package at " + dirText + " contains executable file \"" +
                                   **executable + "\". Skins are data only. " + kDataOnly,
                               dirText));
        return;
    }
    const fs::path manifestPath = folder / "skin.json";
    ManifestRead read = readManifest(manifestPath);
    if (read.status == ManifestRead::Status::Missing) {
        faults.push_back(fault("skin-json-missing",
                               "Skin package at " + dirText + " has no skin.json.", dirText));
        return;
    }
    if (read.status == ManifestRead::Status::Failed) {
        faults.push_back(fault("skin-json-unreadable",
                               "failed to read " + pathText(manifestPath) + ": " + read.error,
                               dirText));
        return;
    }
    auto parsed = parseJson(read.text);
    if (!parsed) {
        faults.push_back(fault("skin-json-invalid", "invalid JSON: " + parsed.error(), dirText));
        return;
    }
    // Only top-level keys are checked. JSON that is not an object has no keys to refuse and goes
    // on to become a candidate with an empty asset map.
    if (parsed->is_object()) {
        std::vector<std::string> keys;
        for (const auto& item : parsed->items())
            keys.push_back(item.key());
        // The first forbidden key in sorted order is the one reported, whatever the order in the
        // file: with both "setup" and "main" present, the fault names "main".
        std::sort(keys.begin(), keys.end());
        for (const std::string& key : keys) {
            if (std::find(kForbiddenKeys.begin(), kForbiddenKeys.end(), key) ==
                kForbiddenKeys.end())
                continue;
            faults.push_back(
                fault("forbidden-key",
                      "Skin package at " + dirText + " declares executable key \"" + key +
                          "\". Skins are data only (manifest + parts + assets). " + kDataOnly,
                      dirText));
            return;
        }
    }
    // The manifest is passed on as text, not as the parsed value; parsing here serves the checks
    // and the asset map.
    candidates.push_back(Json{{"packageDir", dirText},
                              {"skinJson", core::sanitizeUtf8(read.text)},
                              {"assets", assetMap(*parsed, folder)}});
}

} // namespace

Json listSkins(const Result<fs::path>& appDataDir)
{
    // All three fields exist from the start, so each early return below hands back a reply of the
    // same shape.
    Json reply{{"dir", ""}, {"candidates", Json::array()}, {"faults", Json::array()}};
    if (!appDataDir) {
        reply["faults"].push_back(
            fault("dir-unreadable", "app_data_dir failed: " + appDataDir.error(), ""));
        return reply;
    }
    const fs::path dir = *appDataDir / "panel" / "skins";
    const std::string dirText = pathText(dir);
    reply["dir"] = dirText;
    std::error_code ec;
    // A folder that already exists is not an error here, so a first run and later runs take the
    // same path.
    fs::create_directories(dir, ec);
    if (ec) {
        reply["faults"].push_back(
            fault("dir-unreadable", "failed to create skins dir: " + ec.message(), dirText));
        return reply;
    }
    auto entries = sortedEntries(dir);
    if (!entries) {
        reply["faults"].push_back(
            fault("dir-unreadable", "failed to list: " + entries.error(), dirText));
        return reply;
    }
    for (const fs::directory_entry& entry : *entries) {
        // Loose files and links to folders are skipped without a fault.
        if (isRealFolder(entry))
            listOne(entry.path(), reply["candidates"], reply["faults"]);
    }
    return reply;
}

} // namespace vantrel::panel
