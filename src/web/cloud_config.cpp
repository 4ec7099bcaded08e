/*
 * Keeps the cloud-sync record and reads the user's Google OAuth client settings, both answered as
 * JSON to UI commands. Start-up joins the folders and the secret store into one service that the
 * command handlers share. Reading the record goes from file text to JSON to opened tokens; writing
 * goes the other way and seals before anything reaches the disk. The OAuth client file is only
 * read: the first usable candidate is parsed, then its credentials and endpoints are checked. No
 * copy of either file is kept between calls, so an edit on disk shows at the next one.
 */
#include "web/cloud_config.h"

#include "app/host.h"
#include "core/text.h"
#include "core/utf8.h"
#include "files/data_folder.h"
#include "files/fs_ops.h"
#include "platform/folders.h"
#include "platform/secret_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vantrel::web {
namespace fs = std::filesystem;

namespace {

// Far above any record or client file; a larger file is not read at all.
constexpr std::size_t kMaxFileBytes = 16u << 20;

// read() opens and write() seals exactly these two. A key taken out of this list would reach
// callers still sealed from records already on disk.
constexpr const char* kTokenKeys[] = {"accessToken", "refreshToken"};

constexpr const char* kNotConfigured =
    "OAuth is not configured. Copy google-oauth.json.example to google-oauth.json (project root "
    "in debug, or %APPDATA%\\\\Vantrel\\\\google-oauth.json in a release build).";
constexpr const char* kPlaceholder = "google-oauth.json still has placeholder credentials";
constexpr const char* kDefaultRedirect = "http://localhost/oauth2callback";

// The first of the two keys that is present; its trimmed text, '' when it is not a string,
// nothing when neither is present.
std::optional<std::string> field(const Json& object, const char* camel, const char* snake)
{
    for (const char* key : {camel, snake}) {
        const auto it = object.find(key);
        if (it == object.end())
            continue;
        // A present key of the wrong type ends the search: {"clientId": 5, "client_id": "abc"}
        // gives '' without a look at client_id.
        if (!it->is_string())
            return std::string();
        return std::string(core::trimAscii(it->get<std::string>()));
    }
    return std::nullopt;
}

// Where Google is reached may be pointed elsewhere by the client file (a test's local
// server, a proxy): an https address, or plain http only to this machine.
constexpr const char* kEndpointKeys[][3] = {
    {"authUri", "auth_uri", "authUri"},
    {"tokenUri", "token_uri", "tokenUri"},
    {"driveApiBase", "drive_api_base", "driveApiBase"},
    {"driveUploadBase", "drive_upload_base", "driveUploadBase"},
};

std::string lowerAscii(std::string text)
{
    // std::tolower is undefined for negative values, so a byte above 0x7F must arrive as unsigned
    // char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

bool isAllowedEndpoint(std::string_view address)
{
    const std::string text = lowerAscii(std::string(address));
    const auto schemeEnd = text.find("://");
    if (schemeEnd == std::string::npos)
        return false;
    const std::string scheme = text.substr(0, schemeEnd);
    const std::string rest = text.substr(schemeEnd + 3);
    const std::string authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty() || authority.find('@') != std::string::npos ||
        authority.find_first_of(" \t\r\n") != std::string::npos)
        return false;
    if (scheme == "https")
        return true;
    if (scheme != "http")
        return false;
    std::string host;
    // An IPv6 host has colons of its own, so it is cut at the bracket: [::1]:8080 gives ::1 and
    // leaves :8080, while [::1]x is refused because the rest must start with ':'.
    if (authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string::npos)
            return false;
        host = authority.substr(1, close - 1);
        const std::string after = authority.substr(close + 1);
        if (!after.empty() && after.front() != ':')
            return false;
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

namespace {

Json notConfigured(std::string error)
{
    Json reply = Json::object();
    reply["configured"] = false;
    reply["error"] = std::move(error);
    return reply;
}

} // namespace

CloudConfig::CloudConfig(CloudConfigPlaces places, std::shared_ptr<platform::SecretStore> secrets)
    : m_places(std::move(places)), m_secrets(std::move(secrets))
{
}

// A caller that reads the record and writes it back loses a token that did not open: it is erased
// from the value here, and write() replaces the whole file.
Json CloudConfig::read() const
{
    const auto text = files::readRegularFile(m_places.dataFolder() / kCloudSyncFileName, kMaxFileBytes);
    if (!text)
        return nullptr;
    auto parsed = parseJson(*text);
    if (!parsed)
        return nullptr;
    Json value = std::move(*parsed);
    if (!value.is_object())
        return value;
    for (const char* key : kTokenKeys) {
        const auto it = value.find(key);
        if (it == value.end() || !it->is_string())
            continue;
        const std::string stored = it->get<std::string>();
        if (!platform::SecretStore::isSealed(stored))
            continue; // written in the clear by an older version: sealed at the next write
        auto opened = m_secrets->open(stored);
        // One that no longer opens (another key, another machine) is as good as absent.
        if (opened)
            *it = std::move(*opened);
        else
            value.erase(key);
    }
    return value;
}

bool CloudConfig::write(const Json& data) const
{
    const fs::path folder = m_places.dataFolder();
    std::error_code ignored;
    fs::create_directories(folder, ignored); // a failure shows in the write below
    Json value = data;
    if (value.is_object()) {
        for (const char* key : kTokenKeys) {
            const auto it = value.find(key);
            if (it == value.end() || !it->is_string())
                continue;
            auto sealed = m_secrets->seal(it->get<std::string>());
            if (!sealed)
                return false; // never in the clear
            *it = std::move(*sealed);
        }
    }
    // The whole record is replaced, so a key that is not in data is gone from the file afterwards.
    // Mode 0600 lets only the owner read or write it.
    return files::writeFileAtomically(folder / kCloudSyncFileName, toJsonText(value), 0600).ok();
}

// A folder that is not set is skipped: the list has four entries with both set and one, the data
// folder's, with neither.
std::vector<fs::path> CloudConfig::oauthCandidates() const
{
    std::vector<fs::path> candidates;
    if (m_places.appData) {
        candidates.push_back(*m_places.appData / kOAuthClientFileName);
        candidates.push_back(*m_places.appData / "Vantrel" / kOAuthClientFileName);
    }
    if (m_places.roamingConfig)
        candidates.push_back(*m_places.roamingConfig / kOAuthClientFileName);
    candidates.push_back(m_places.dataFolder() / kOAuthClientFileName);
    return candidates;
}

// A candidate that cannot be read or is not UTF-8 is passed over, but once a file is taken its
// contents decide: bad JSON or empty credentials are reported, and later candidates are not tried.
Json CloudConfig::oauthClient() const
{
    std::optional<std::string> text;
    fs::path found;
    for (const fs::path& candidate : oauthCandidates()) {
        text = files::readRegularFile(candidate, kMaxFileBytes);
        if (text && core::isValidUtf8(*text)) {
            found = candidate;
            break;
        }
        // Without this, a last candidate that is not UTF-8 would leave its text behind and be
        // parsed after the loop as if it had been found.
        text.reset();
    }
    if (!text)
        return notConfigured(kNotConfigured);
    auto parsed = parseJson(*text);
    if (!parsed)
        return notConfigured("Could not parse " + found.string());
    const Json& object = *parsed;
    std::string clientId;
    std::string clientSecret;
    std::string redirectUri = kDefaultRedirect;
    // Valid JSON that is not an object leaves both credentials empty and so ends in the
    // placeholder reply.
    if (object.is_object()) {
        clientId = field(object, "clientId", "client_id").value_or("");
        clientSecret = field(object, "clientSecret", "client_secret").value_or("");
        auto redirect = field(object, "redirectUri", "redirect_uri");
        if (redirect && !redirect->empty())
            redirectUri = *redirect;
    }
    if (clientId.empty() || clientSecret.empty() ||
        clientId.find("YOUR_CLIENT") != std::string::npos ||
        clientSecret.find("YOUR_CLIENT") != std::string::npos)
        return notConfigured(kPlaceholder);
    Json reply = Json::object();
    reply["configured"] = true;
    reply["clientId"] = clientId;
    reply["clientSecret"] = clientSecret;
    reply["redirectUri"] = redirectUri;
    if (object.is_object()) {
        for (const auto& keys : kEndpointKeys) {
            // The spelling used in the file, for the error text only. With neither present this
            // names the second, but field() then gives nothing and the loop moves on before it is
            // used.
            const char* present = object.contains(keys[0]) ? keys[0] : keys[1];
            auto address = field(object, keys[0], keys[1]);
            if (!address || address->empty())
                continue;
            // One refused endpoint turns down the whole configuration instead of being dropped
            // silently from the reply.
            if (!isAllowedEndpoint(*address))
                return notConfigured(std::string("google-oauth.json: ") + present +
                                     " must be an https address");
            reply[keys[2]] = *address;
        }
    }
    return reply;
}

Result<void> registerCloudConfig(app::Host& host)
{
    std::optional<fs::path> appData;
    if (auto dir = platform::appDataDir())
        appData = *dir;
    std::optional<fs::path> roaming;
    if (auto dir = platform::roamingConfigDir())
        roaming = *dir;

    platform::SecretStore::Options options;
    options.keyFileFolder = appData;
    auto secrets = std::make_shared<platform::SecretStore>(std::move(options));
    // The AI keys file seals with the same store.
    host.states.manage(secrets);
    host.onExit([secrets] { secrets->cancel(); });

    // The data folder is handed over as a function and asked at each use, so a change of it takes
    // effect without registering again. The other two folders stay as they were found here.
    auto config = std::make_shared<CloudConfig>(
        CloudConfigPlaces{[] { return files::vantrelBase(); }, appData, roaming}, secrets);
    return addCloudConfigCommands(host.commands, std::move(config));
}

Result<void> addCloudConfigCommands(app::CommandRegistry& commands,
                                    std::shared_ptr<CloudConfig> config)
{
    // Off the GUI thread: the disk and, on first use, the Secret Service may keep them waiting.
    return commands.addAll("web", {
        {"cloud_read_config", app::Window::Main, app::Thread::Blocking,
         app::answering([config](const app::Args&, const app::Call&) -> Result<Json> {
             return config->read();
         })},
        {"cloud_write_config", app::Window::Main, app::Thread::Blocking,
         app::answering([config](const app::Args& args, const app::Call&) -> Result<Json> {
             auto data = args.required<Json>("data");
             if (!data)
                 return fail(data.error());
             // Only an argument that cannot be read fails the call; a record that could not be
             // sealed or saved is answered as false.
             return Json(config->write(*data));
         })},
        {"google_oauth_client_config", app::Window::Main, app::Thread::Blocking,
         app::answering([config](const app::Args&, const app::Call&) -> Result<Json> {
             return config->oauthClient();
         })},
    });
}

} // namespace vantrel::web
