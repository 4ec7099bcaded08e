#pragma once

// What an embedded page may load and how its failures read: the web browser item's host
// blocklist, blank pages, and the status a failed load reports. Pure functions, any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::windows {

// The blocklist of the web browser item, as the checks read it.
struct EmbedPolicy
{
    bool enabled = false;
    std::vector<std::string> hosts; // normalised
};

// A blocklist entry as stored: trimmed, ASCII lower-case, without a leading "*." and without
// leading or trailing dots; empty when nothing is left (the entry is then dropped).
std::string normalizeBlocklistEntry(std::string_view entry);

// True when the policy is on and the host is an entry or a subdomain of one.
bool hostIsBlocked(std::string_view host, const EmbedPolicy& policy);

// Empty, "about:blank", or "about:blank" followed by "?" or "#", in any ASCII case.
bool isBlankUrl(std::string_view url);

// The status an `embed-load-error` reports for the engine's network error, or nothing for a
// load another navigation replaced (-3) and for HTTP answers (positive codes).
std::optional<int> loadErrorStatus(int netError);

inline constexpr int kLoadErrorCredentials = 17;
inline constexpr int kLoadErrorProxyCredentials = 18;

} // namespace vantrel::windows
