#pragma once

// The cloud-sync record `.cloud-sync` at the root of the data folder, and the user's Google
// OAuth client description `google-oauth.json`. The record's `accessToken` and `refreshToken`
// lie on disk only sealed by the secret store; everything else is kept as given. Nothing here
// logs, shows or forwards what the files hold.

#include "core/json.h"
#include "core/result.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace vantrel::app {
class CommandRegistry;
class Host;
} // namespace vantrel::app

namespace vantrel::platform {
class SecretStore;
} // namespace vantrel::platform

namespace vantrel::web {

inline constexpr const char* kCloudSyncFileName = ".cloud-sync";
inline constexpr const char* kOAuthClientFileName = "google-oauth.json";

struct CloudConfigPlaces
{
    std::function<std::filesystem::path()> dataFolder; // asked at each call
    std::optional<std::filesystem::path> appData;      // per-user application data
    std::optional<std::filesystem::path> roamingConfig;  // $XDG_CONFIG_HOME/Vantrel
};

class CloudConfig
{
public:
    CloudConfig(CloudConfigPlaces places, std::shared_ptr<platform::SecretStore> secrets);

    // The stored value with its tokens opened, or null (missing, unreadable, not JSON). A
    // token that no longer opens is left out; one stored in the clear is answered as it is.
    Json read() const;

    // Seals the tokens and replaces the file (compact JSON, 0600). False when a token could
    // not be sealed (nothing is written then) or the write failed.
    bool write(const Json& data) const;

    // {configured: true, clientId, clientSecret, redirectUri} or {configured: false, error};
    // when the file names them, also authUri, tokenUri, driveApiBase and driveUploadBase.
    Json oauthClient() const;

    // Where `google-oauth.json` is looked for, in order.
    std::vector<std::filesystem::path> oauthCandidates() const;

private:
    CloudConfigPlaces m_places;
    std::shared_ptr<platform::SecretStore> m_secrets;
};

// An address Google may be reached at: https, or http to 127.0.0.1, ::1 or localhost.
[[nodiscard]] bool isAllowedEndpoint(std::string_view address);

// The three commands over one service (main window only, off the GUI thread).
[[nodiscard]] Result<void> addCloudConfigCommands(app::CommandRegistry& commands,
                                                  std::shared_ptr<CloudConfig> config);

// The commands `cloud_read_config`, `cloud_write_config` and `google_oauth_client_config`, and
// the secret store as a shared state (closed at exit).
[[nodiscard]] Result<void> registerCloudConfig(app::Host& host);

} // namespace vantrel::web
