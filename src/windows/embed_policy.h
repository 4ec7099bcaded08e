#pragma once

// What an embedded page may load and how its loads read: the web browser item's host
// blocklist, blank pages, which loads end as finished, and the status a failed load reports.
// Pure code, any thread.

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

// Whether an embed of the shared web profile may load this path of the app's own pages: the
// guest pages under /simulators/ and the emulator's files under /vendor/@emulatorjs/ (a path
// with "." or ".." segments is refused by the caller).
bool isGuestPath(std::string_view path);

// The engine's error for a navigation that ended before it loaded anything: refused (a
// mailto: link reports itself so), replaced by another navigation, or stopped.
inline constexpr int kNavigationAborted = -3;

// Which ends of a page's main-frame loads are finished loads: only the end of a navigation
// the page let through, once. A refused navigation still reports an end, and so does one
// aborted; neither loaded anything, and the page shown is the one it was.
class MainFrameLoads
{
public:
    // A main-frame navigation to `url` was let through.
    void allowed(std::string url);
    // The server redirected the navigation under way somewhere refused: it ends there.
    void redirectRefused() { m_pending = false; }
    // A load of `url` ended with the engine's error code (0 or an HTTP status when there was
    // none): true when that is a finished load.
    bool ended(std::string_view url, int errorCode);

private:
    std::string m_navigating; // the last navigation let through
    bool m_pending = false;   // and it has not ended yet
};

inline constexpr int kLoadErrorCredentials = 17;
inline constexpr int kLoadErrorProxyCredentials = 18;

} // namespace vantrel::windows
