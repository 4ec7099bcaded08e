#pragma once

// Downloads from the one public repository of SPICE models for KiCad, for the model search
// window: HTTPS GETs only, to an allow-list of the code host's raw-content and API hosts and of
// paths inside that repository, with a fixed time-out and body limit. Every outcome, network
// and policy failures included, is one reply value. Knows nothing of commands or windows.

#include "core/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vantrel::web {
class TransferLoop;
}

namespace vantrel::circuits {

inline constexpr std::uint64_t kKicadMaxBody = 5242880;
inline constexpr std::chrono::milliseconds kKicadTimeout{30000};
inline constexpr char kKicadUserAgent[] = "Vantrel/7.0 (KiCad-Spice-Library fetch)";
inline constexpr char kKicadRawPrefix[] = "/kicad-spice-library/KiCad-Spice-Library/";
inline constexpr char kKicadApiPath[] = "/repos/kicad-spice-library/KiCad-Spice-Library";
inline constexpr char kKicadSettingsFile[] = "kicad-fetch.json";

struct KicadEndpoints
{
    std::string rawHost = "raw.githubusercontent.com";
    std::string apiHost = "api.github.com";
    // A loopback "address:port" every connection goes to instead (the URL, Host and TLS name
    // stay those of the allowed host).
    std::optional<std::string> connectTo;
    std::optional<std::string> caFile; // else the system's certificate store
};

// The endpoints from the settings file when it exists; a field that is missing or unusable
// keeps its default (a bad `connectTo` is dropped). The text is why something was dropped.
struct LoadedEndpoints
{
    KicadEndpoints endpoints;
    std::string warning;
};
LoadedEndpoints loadEndpoints(const std::optional<std::filesystem::path>& settingsFile);

// "address:port" when the address is a loopback one (127.0.0.0/8 or [::1]), else nothing.
std::optional<std::string> loopbackConnectTo(const std::string& value);

struct KicadReply
{
    bool ok = false;
    std::string text;
    long status = 0;
    std::optional<std::string> error;
};

// The URL to fetch, or the failure text of choosing it.
[[nodiscard]] Result<std::string> chooseTarget(const KicadEndpoints& endpoints,
                                               const std::optional<std::string>& url,
                                               const std::optional<std::string>& relPath);
bool isAllowedUrl(const KicadEndpoints& endpoints, const std::string& url);

class KicadFetch
{
public:
    [[nodiscard]] static Result<std::shared_ptr<KicadFetch>>
    start(KicadEndpoints endpoints, std::chrono::milliseconds timeout = kKicadTimeout);
    ~KicadFetch();
    KicadFetch(const KicadFetch&) = delete;
    KicadFetch& operator=(const KicadFetch&) = delete;

    // `done` runs once: on the calling thread when the target is refused, else on the
    // transfer loop's thread.
    void fetch(const std::optional<std::string>& url, const std::optional<std::string>& relPath,
               std::function<void(KicadReply)> done);

    void stop();

private:
    KicadFetch(KicadEndpoints endpoints, std::chrono::milliseconds timeout,
               std::unique_ptr<web::TransferLoop> loop);

    const KicadEndpoints m_endpoints;
    const std::chrono::milliseconds m_timeout;
    std::unique_ptr<web::TransferLoop> m_loop;
};

} // namespace vantrel::circuits
