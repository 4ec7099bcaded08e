/*
 * Holds the decisions about embedded pages that need no browser engine: host matching, blank
 * addresses, error statuses and the tracking of main-frame loads. Blocklist entries must go
 * through normalizeBlocklistEntry first, since hostIsBlocked compares them exactly as stored.
 * MainFrameLoads is the only part with state: allowed() arms it, and a matching end or a refused
 * redirect disarms it.
 */
#include "windows/embed_policy.h"

#include "core/text.h"

#include <QString>

#include <utility>

namespace vantrel::windows {

std::string normalizeBlocklistEntry(std::string_view entry)
{
    // Unicode white space, as QString::trimmed knows it.
    std::string text = core::lowerAscii(
        QString::fromUtf8(entry.data(), qsizetype(entry.size())).trimmed().toStdString());
    // The prefix is removed once, then outer dots: "*.Example.COM." becomes "example.com", and
    // "..." leaves nothing.
    if (text.size() >= 2 && text.compare(0, 2, "*.") == 0)
        text.erase(0, 2);
    const auto first = text.find_first_not_of('.');
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of('.');
    return text.substr(first, last - first + 1);
}

bool hostIsBlocked(std::string_view host, const EmbedPolicy& policy)
{
    if (!policy.enabled)
        return false;
    std::string name = core::lowerAscii(host);
    // A fully qualified name may end in a dot, and "example.com." must match the entry
    // "example.com".
    while (!name.empty() && name.back() == '.')
        name.pop_back();
    if (name.empty())
        return false;
    for (const std::string& entry : policy.hosts) {
        if (name == entry)
            return true;
        if (name.size() > entry.size() &&
            name.compare(name.size() - entry.size(), entry.size(), entry) == 0 &&
            name[name.size() - entry.size() - 1] == '.')
            return true;
    }
    return false;
}

bool isBlankUrl(std::string_view url)
{
    if (url.empty())
        return true;
    constexpr std::string_view blank = "about:blank";
    if (url.size() < blank.size() || core::lowerAscii(url.substr(0, blank.size())) != blank)
        return false;
    // The next character decides, so "about:blank#a" is blank and "about:blanket" is not.
    return url.size() == blank.size() || url[blank.size()] == '?' || url[blank.size()] == '#';
}

std::optional<int> loadErrorStatus(int netError)
{
    if (netError == -3 || netError > 0)
        return std::nullopt;
    // Codes with a status of their own return here, so the certificate range below sees only the
    // rest: -201 gives 2, while -202 gives 5. Whatever fits neither, 0 included, gives 0.
    switch (netError) {
    case -105:
    case -137:
        return 13; // host name not resolved
    case -7:
    case -118:
        return 7; // timeout
    case -102:
    case -104:
        return 12; // cannot connect
    case -101:
        return 10; // connection reset
    case -103:
        return 9; // connection aborted
    case -106:
        return 11; // disconnected
    case -109:
        return 6; // server unreachable
    case -310:
    case -311:
        return 15; // redirect failed
    case -320:
    case -324:
        return 8; // invalid response
    case -200:
        return 1; // certificate name
    case -201:
        return 2; // certificate expired
    case -206:
        return 4; // certificate revoked
    case -110:
    case -117:
        return 3; // client certificate
    default:
        break;
    }
    // The engine's certificate errors fill -200 to -299.
    if (netError <= -200 && netError >= -299)
        return 5;
    return 0;
}

void MainFrameLoads::allowed(std::string url)
{
    m_navigating = std::move(url);
    m_pending = true;
}

bool MainFrameLoads::ended(std::string_view url, int errorCode)
{
    // If A is allowed and then B replaces it, A's abort carries another URL and B stays pending,
    // so B's own end still counts.
    if (errorCode == kNavigationAborted) {
        // The end of another navigation (replaced by the pending one) leaves it pending.
        if (url == m_navigating)
            m_pending = false;
        return false;
    }
    // The URL is not compared here, and a failed load counts as an end too. Clearing the mark
    // makes a second end of the same load return false.
    return std::exchange(m_pending, false);
}

bool isGuestPath(std::string_view path)
{
    for (std::string_view prefix : {std::string_view("/simulators/"),
                                    std::string_view("/vendor/@emulatorjs/")}) {
        // The prefix alone is not enough: "/simulators/" is refused, "/simulators/a" is accepted.
        if (path.substr(0, prefix.size()) == prefix && path.size() > prefix.size())
            return true;
    }
    return false;
}

} // namespace vantrel::windows
