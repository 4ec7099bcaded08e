#pragma once

// The AI provider keys `llm-secrets.json` in the application-data folder: one key per
// provider (`openaiKey`, `geminiKey`, `anthropicKey`), each non-empty one sealed by the secret
// store, the file 0600 and replaced whole. The page asks for them with `llm_secrets_read` and
// changes some with `llm_secrets_write`; the file service never hands the file itself out.
// Nothing here logs or forwards a key anywhere else.

#include "core/json.h"
#include "core/result.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace vantrel::app {
class CommandRegistry;
class Host;
} // namespace vantrel::app

namespace vantrel::platform {
class SecretStore;
} // namespace vantrel::platform

namespace vantrel::web {

inline constexpr const char* kLlmSecretsFileName = "llm-secrets.json";

class LlmSecrets
{
public:
    static constexpr const char* kKeyNames[] = {"openaiKey", "geminiKey", "anthropicKey"};

    LlmSecrets(std::optional<std::filesystem::path> appData,
               std::shared_ptr<platform::SecretStore> secrets);

    // {openaiKey, geminiKey, anthropicKey} in the clear ('' for an unset key or one that no
    // longer opens; a key written in the clear by an older version as it is); null without
    // an application-data folder or when the file is missing or unreadable.
    Json read() const;

    // Takes every known key of `keys` that is present and not null (as text) over what the
    // file holds and writes all three, sealed. Fails (writing nothing) when a key cannot be
    // sealed, without a folder, or when the write fails; the failure names no key.
    [[nodiscard]] Result<void> write(const Json& keys) const;

    std::optional<std::filesystem::path> path() const;

private:
    std::optional<std::filesystem::path> m_appData;
    std::shared_ptr<platform::SecretStore> m_secrets;
};

// `llm_secrets_read` and `llm_secrets_write` (main window only, off the GUI thread).
[[nodiscard]] Result<void> addLlmSecretsCommands(app::CommandRegistry& commands,
                                                 std::shared_ptr<LlmSecrets> secrets);

// The commands over the secret store that `registerCloudConfig` made a shared state.
[[nodiscard]] Result<void> registerLlmSecrets(app::Host& host);

} // namespace vantrel::web
