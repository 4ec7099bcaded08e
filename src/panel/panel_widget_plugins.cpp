/*
 * Builds the widget plug-in reply by checking each package folder's manifest in name order.
 * checkPackage returns a single JSON object that is either a candidate or a fault, and the listing
 * sorts it into the right array by whether it has a "code" key. The checks run from the manifest
 * file to its name, type, panel block, contract version and module path, and the first that fails
 * decides the fault. Trouble with the widgets folder itself ends the listing with one fault.
 */
#include "panel/panel_widget_plugins.h"

#include "panel/package_files.h"

#include <string_view>

namespace vantrel::panel {
namespace fs = std::filesystem;
namespace {

constexpr const char* kUnreadable = "package-json-unreadable";

Json fault(const char* code, std::string message, const std::string& packageDir)
{
    return Json{{"code", code}, {"message", std::move(message)}, {"packageDir", packageDir}};
}

// Used once the manifest has been parsed, so the fault can also carry the package's name. The name
// may be empty or wrong, since the name check itself reports through here.
Json manifestFault(const char* code, std::string message, const std::string& packageDir,
                   const std::string& name)
{
    Json entry = fault(code, std::move(message), packageDir);
    entry["packageName"] = name;
    return entry;
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    // substr shortens the count to what the text holds, so a text shorter than the prefix simply
    // compares unequal.
    return text.substr(0, prefix.size()) == prefix;
}

std::string stringOr(const Json& object, const char* key, std::string fallback)
{
    // The contains test must come first: operator[] on a const Json does not insert, and looking
    // up an absent key is undefined. A value of another type counts as absent.
    if (object.contains(key) && object[key].is_string())
        return object[key].get<std::string>();
    return fallback;
}

// A candidate, or the manifest's fault.
Json checkPackage(const fs::path& folder)
{
    const std::string dirText = pathText(folder);
    const fs::path manifestPath = folder / "package.json";
    ManifestRead read = readManifest(manifestPath);
    if (read.status == ManifestRead::Status::Missing)
        return fault("package-json-missing", "no package.json at " + pathText(manifestPath),
                     dirText);
    if (read.status == ManifestRead::Status::Failed)
        return fault(kUnreadable, "failed to read " + pathText(manifestPath) + ": " + read.error,
                     dirText);
    auto parsed = parseJson(read.text);
    if (!parsed)
        return fault("package-json-invalid-json", "invalid JSON: " + parsed.error(), dirText);
    // JSON that is not an object, such as [], is treated as an empty manifest. It then fails the
    // name check and is reported as "name-prefix", and the lookups below can rely on having an
    // object.
    const Json manifest = parsed->is_object() ? *parsed : Json::object();

    const std::string name = stringOr(manifest, "name", "");
    if (!startsWith(name, "vantrel-widget-") && !startsWith(name, "@vantrel-widget/"))
        return manifestFault("name-prefix",
                             "package.json \"name\" must be vantrel-widget-* or @vantrel-widget/*",
                             dirText, name);
    // An absent or non-string type reads as "" and settles the condition on the left, so
    // manifest["type"] is reached only when the key exists.
    if (stringOr(manifest, "type", "") != "module" || !manifest["type"].is_string())
        return manifestFault("not-module", "package.json \"type\" must be \"module\"", dirText,
                             name);
    if (!manifest.contains("panel") || !manifest["panel"].is_object())
        return manifestFault("missing-panel-block", "package.json missing \"panel\" block",
                             dirText, name);
    // Refers into `manifest`, which must stay alive and unchanged for the rest of the checks.
    const Json& panel = manifest["panel"];
    // 1.0 is a float here and is refused, as are "1" and 1.5.
    const bool contractOne = panel.contains("contractVersion") &&
                             panel["contractVersion"].is_number_integer() &&
                             panel["contractVersion"] == 1;
    if (!contractOne)
        return manifestFault("unsupported-contract", "panel.contractVersion must be 1", dirText,
                             name);
    // The trimmed text is also what is looked up below, so " dist/w.js " finds dist/w.js. An
    // absent, non-string or blank entry ends up empty and gets the same fault.
    const std::string entry = trimUnicode(stringOr(panel, "widgets", ""));
    if (entry.empty())
        return manifestFault("widgets-entry-missing",
                             "panel.widgets must be a relative path string", dirText, name);
    // Refuses two dots anywhere in the entry, even inside a file name such as "a..b.js", and gives
    // a clearer message than the failed lookup would.
    if (entry.find("..") != std::string::npos)
        return manifestFault("widgets-entry-missing",
                             "panel.widgets must stay inside the plugin folder", dirText, name);
    std::string version = stringOr(manifest, "version", "");
    // An absent, non-string or empty version does not refuse the package; it gets this
    // placeholder, so candidates have a non-empty version.
    if (version.empty())
        version = "0.0.0";
    // Also empty when the entry names a folder or a link leading out of the package, so "not
    // found" covers those cases as well.
    auto file = containedFile(folder, entry);
    if (!file)
        return manifestFault("widgets-entry-missing", "panel.widgets file not found: " + entry,
                             dirText, name);
    const std::string fileText = pathText(*file);
    return Json{{"name", name},
                {"version", version},
                {"packageDir", dirText},
                {"widgetsPath", fileText},
                {"fileUrl", fileText}};
}

} // namespace

Json listWidgetPlugins(const Result<fs::path>& appDataDir)
{
    Json reply{{"dir", ""}, {"candidates", Json::array()}, {"faults", Json::array()}};
    if (!appDataDir) {
        reply["faults"].push_back(
            fault(kUnreadable, "app_data_dir failed: " + appDataDir.error(), ""));
        return reply;
    }
    const fs::path dir = *appDataDir / "panel" / "widgets";
    const std::string dirText = pathText(dir);
    reply["dir"] = dirText;
    std::error_code ec;
    // Creates missing parent folders too, and an existing folder is no error, so a first run lists
    // an empty folder instead of failing.
    fs::create_directories(dir, ec);
    if (ec) {
        reply["faults"].push_back(
            fault(kUnreadable, "failed to create widgets dir: " + ec.message(), dirText));
        return reply;
    }
    auto entries = sortedEntries(dir);
    if (!entries) {
        reply["faults"].push_back(
            fault(kUnreadable, "failed to list: " + entries.error(), dirText));
        return reply;
    }
    for (const fs::directory_entry& entry : *entries) {
        if (!isRealFolder(entry))
            continue;
        Json result = checkPackage(entry.path());
        // Candidates must never gain a "code" field, or they would be filed as faults here.
        if (result.contains("code"))
            reply["faults"].push_back(std::move(result));
        else
            reply["candidates"].push_back(std::move(result));
    }
    return reply;
}

} // namespace vantrel::panel
