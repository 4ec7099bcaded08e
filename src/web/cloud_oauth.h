#pragma once

// The OAuth sign-in window: `cloud_oauth_authorize` opens the provider's authorization page in
// a window of its own ("Sign in", on its own persistent profile), catches the navigation to the
// redirect URI before anything is sent to it, and answers with the code or the provider's
// error. Also the two settings every outside page of the program shares (the desktop user
// agent, the browser arguments) and the guards such pages get: no other programs, no
// certificate exceptions, no downloads.

#include "core/json.h"
#include "core/result.h"

#include <QUrl>

#include <cstdint>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

class QWebEnginePage;
class QWebEngineProfile;

namespace vantrel::app {
class Host;
}

namespace vantrel::web::cloud_oauth {

inline constexpr char kWindowLabel[] = "cloud-oauth";
inline constexpr char kClosedByUser[] = "Window closed by user";
inline constexpr char kUserAgent[] =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/146.0.0.0 Safari/537.36";
inline constexpr char kBrowserArgs[] =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,"
    "ThirdPartyStoragePartitioning";

// Sets the desktop user agent on a profile (Qt keeps it per profile) and returns the profile.
QWebEngineProfile* applyUserAgent(QWebEngineProfile* profile);
// The engine takes its arguments once per process and knows none of these features, so the
// text is kept for the windows that name it and nothing changes per profile.
QWebEngineProfile* applyBrowserArgs(QWebEngineProfile* profile);

// Settings of a profile that serves outside pages: unknown schemes never start another
// program, and downloads are cancelled.
void guardOutsideProfile(QWebEngineProfile* profile);
// Per page: certificate errors and permission requests (microphone, camera, ...) are always
// refused.
void guardOutsidePage(QWebEnginePage* page);

// The first `code`, `error` and `state` of an application/x-www-form-urlencoded query ("+" is
// a space, percent escapes are UTF-8 with bad sequences replaced).
struct RedirectQuery
{
    std::optional<std::string> code;
    std::optional<std::string> error;
    std::optional<std::string> state;
};
RedirectQuery readRedirectQuery(std::string_view query);
// One form value decoded as above.
std::string decodeFormValue(std::string_view value);

// True when `target` is the redirect URI itself: scheme, host, port (defaults filled in) and
// the normalised path equal, the path compared case-sensitively. Query and fragment may differ.
bool isRedirectTarget(const QUrl& target, const QUrl& redirect);

// The answer a caught redirect gives, given the state the sign-in expects.
Json answerForRedirect(const RedirectQuery& query, const std::string& expectedState);

// The authorization URL to load and the state its redirect must carry: the caller's own
// `state` when the URL has one, else a fresh random one appended to the query.
struct PreparedAuthUrl
{
    std::string url;
    std::string state;
};
PreparedAuthUrl prepareAuthUrl(const std::string& authUrl, const std::string& freshState);

// `oauth-session` below the application-data folder, or below the temporary folder when there
// is none; created here (a failure is logged and the folder used all the same).
std::filesystem::path sessionDir(const std::optional<std::filesystem::path>& appData,
                                 const std::string& appDataError);

// The one sign-in state: the waiting caller's channel and the generation of the sign-in.
class CloudOAuthState
{
public:
    enum class Begin { Started, InProgress };
    struct Started
    {
        std::uint64_t generation = 0;
        std::future<Json> answer;
    };

    bool pending() const;
    // Claims the state for a new sign-in, or nothing while one waits.
    std::optional<Started> begin();
    // Answers sign-in `generation` when it is still the one waiting; otherwise drops it.
    bool deliver(std::uint64_t generation, const Json& answer);
    // Answers whatever sign-in waits.
    bool deliverAny(const Json& answer);
    std::uint64_t generation() const;

private:
    mutable std::mutex m_mutex;
    std::optional<std::promise<Json>> m_pending;
    std::uint64_t m_generation = 0;
};

Json failure(const std::string& error);

// Adds `cloud_oauth_authorize`, the state and the main window's closing hook.
[[nodiscard]] Result<void> registerCloudOAuth(app::Host& host);

} // namespace vantrel::web::cloud_oauth
