#pragma once

// Per-user protection of secrets at rest (sign-in tokens, provider keys): values are sealed
// with a 32-byte master key (libsodium secretbox) and written as "vsealed1:" followed by the
// Base64 of the nonce and the box. The master key lives in the Secret Service (libsecret,
// under our own schema); without a Secret Service it lives in a 0600 key file `secret.key`
// in the application-data folder, and one warning line says so. The key is looked up on the
// first seal or open, never before, and kept for the life of the store. Thread-safe.

#include "core/result.h"

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::platform {

class SecretStore
{
public:
    static constexpr const char* kKeyFileName = "secret.key";
    static constexpr std::string_view kSealedPrefix = "vsealed1:";
    static constexpr const char* kSchemaName = "com.vantrel.app.MasterKey";

    enum class Source { None, SecretService, KeyFile };

    struct Options
    {
        // Where the key file goes when there is no Secret Service; none: nowhere.
        std::optional<std::filesystem::path> keyFileFolder;
        // The Secret Service is asked on the session bus ($DBUS_SESSION_BUS_ADDRESS).
        bool useSecretService = true;
        // Diagnostics (the one warning); standard error when empty.
        std::function<void(std::string_view)> log;
    };

    explicit SecretStore(Options options);
    ~SecretStore();
    SecretStore(const SecretStore&) = delete;
    SecretStore& operator=(const SecretStore&) = delete;

    // Whether `text` has the form of a sealed value (it may still fail to open).
    static bool isSealed(std::string_view text);

    [[nodiscard]] Result<std::string> seal(std::string_view text);
    // The clear text of a sealed value; fails for a value sealed with another key, a damaged
    // one or one that is not sealed at all.
    [[nodiscard]] Result<std::string> open(std::string_view sealed);

    // Where the master key came from (None until the first seal or open).
    Source source() const;

    // Ends a Secret Service call that waits (an unlock prompt nobody answers), at exit; later
    // calls that need the key fail.
    void cancel();

private:
    using Key = std::array<unsigned char, 32>;
    struct Service;

    // The master key; `create`: make one when there is none yet (sealing), else fail (opening
    // needs no new key, and a read should not make one).
    Result<Key> key(bool create);
    Result<Key> loadKey(bool create);
    void warn(std::string_view line) const;

    Options m_options;
    std::unique_ptr<Service> m_service;
    mutable std::mutex m_mutex;
    std::optional<Key> m_key;
    Source m_source = Source::None;
    bool m_warned = false;
};

} // namespace vantrel::platform
