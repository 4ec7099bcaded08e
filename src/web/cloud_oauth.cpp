/*
 * Runs one OAuth sign-in at a time in its own web window and hands the authorization code back to
 * the command that asked. The command's task checks the addresses, takes the single pending slot,
 * has the GUI thread open the window and then waits on a future. The page and its request
 * interceptor both watch for the redirect URI; the first to see it checks the state value,
 * delivers the answer and has the window closed. A window closed by hand delivers an answer too.
 * Each sign-in has a generation number, so late answers from an older window fall away.
 */
#include "web/cloud_oauth.h"

#include "app/host.h"
#include "app/page_permissions.h"
#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"
#include "platform/secrets.h"
#include "windows/embed_gui_call.h"

#include <QPointer>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <QWidget>

#include <system_error>

namespace vantrel::web::cloud_oauth {
namespace fs = std::filesystem;

QWebEngineProfile* applyUserAgent(QWebEngineProfile* profile)
{
    profile->setHttpUserAgent(QString::fromLatin1(kUserAgent));
    return profile;
}

QWebEngineProfile* applyBrowserArgs(QWebEngineProfile* profile)
{
    return profile;
}

void guardOutsideProfile(QWebEngineProfile* profile)
{
    QWebEngineSettings* settings = profile->settings();
    // Links with schemes the engine does not know could otherwise be handed to the desktop to
    // open.
    settings->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    // Nothing is saved from these pages until downloads have their own place.
    QObject::connect(profile, &QWebEngineProfile::downloadRequested, profile,
                     [](QWebEngineDownloadRequest* download) { download->cancel(); });
}

void guardOutsidePage(QWebEnginePage* page)
{
    app::answerPermissions(page, QString());
    QObject::connect(page, &QWebEnginePage::certificateError, page,
                     [](QWebEngineCertificateError error) { error.rejectCertificate(); });
}

// '+' is tested on the raw text, so an escaped plus survives: "a%2Bb+c" gives "a+b c". A '%'
// without two hex digits after it stays as it is, so "%4" comes out as "%4".
std::string decodeFormValue(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < value.size() && core::hexDigitValue(value[i + 1]) >= 0 &&
                   core::hexDigitValue(value[i + 2]) >= 0) {
            out.push_back(char(core::hexDigitValue(value[i + 1]) * 16 +
                               core::hexDigitValue(value[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    // Escapes can spell any byte, such as %FF, while the result goes into JSON text, which has to
    // be valid UTF-8.
    return core::sanitizeUtf8(out);
}

// The first value of a name wins: code=a&code=b gives a. A name without '=' counts as present and
// empty, which answerForRedirect() tells apart from absent for error.
RedirectQuery readRedirectQuery(std::string_view query)
{
    RedirectQuery read;
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (piece.empty())
            continue;
        const std::size_t eq = piece.find('=');
        const std::string name = decodeFormValue(piece.substr(0, eq));
        const std::string_view raw =
            eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
        std::optional<std::string>* slot = name == "code"    ? &read.code
                                           : name == "error" ? &read.error
                                           : name == "state" ? &read.state
                                                             : nullptr;
        if (slot && !*slot)
            *slot = decodeFormValue(raw);
    }
    return read;
}

namespace {

// /a/../cb compares as /cb, and an empty path compares as /.
QString normalisedPath(const QUrl& url)
{
    const QString path = url.adjusted(QUrl::NormalizePathSegments).path(QUrl::FullyEncoded);
    return path.isEmpty() ? QStringLiteral("/") : path;
}

// Goes through every byte up to the longer length, so the time taken does not tell where the first
// difference lies. The shorter text is filled up with zeros; unequal lengths already set diff, so
// the filling cannot make two texts equal.
bool sameTextConstantTime(const std::string& a, const std::string& b)
{
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? a[i] : 0;
        const unsigned char y = i < b.size() ? b[i] : 0;
        diff |= x ^ y;
    }
    return diff == 0;
}

} // namespace

// Query and fragment are left out of the comparison, because the target carries a code and state
// that the configured redirect does not have.
bool isRedirectTarget(const QUrl& target, const QUrl& redirect)
{
    if (!target.isValid() || !redirect.isValid() || target.isRelative())
        return false;
    const QString scheme = target.scheme().toLower();
    if (scheme != redirect.scheme().toLower())
        return false;
    if (target.host().toLower() != redirect.host().toLower())
        return false;
    const int defaultPort = scheme == QLatin1String("https") ? 443
                            : scheme == QLatin1String("http") ? 80
                                                              : -1;
    if (target.port(defaultPort) != redirect.port(defaultPort))
        return false;
    return normalisedPath(target) == normalisedPath(redirect);
}

Json failure(const std::string& error)
{
    Json reply = Json::object();
    reply["success"] = false;
    reply["error"] = error;
    return reply;
}

Json answerForRedirect(const RedirectQuery& query, const std::string& expectedState)
{
    // A redirect that does not carry the state this sign-in sent was not started by it.
    if (!query.state || !sameTextConstantTime(*query.state, expectedState))
        return failure("Authorization state mismatch");
    // Comes after the state test, so the error text of a redirect that does not belong to this
    // sign-in is not passed on.
    if (query.error)
        return failure(query.error->empty() ? "Authorization failed" : *query.error);
    if (query.code && !query.code->empty()) {
        Json reply = Json::object();
        reply["success"] = true;
        reply["code"] = *query.code;
        return reply;
    }
    return failure("No authorization code received");
}

// With the fresh state S, p?x=1#top becomes p?x=1&state=S#top, and p becomes p?state=S. The
// parameter has to stand before the fragment, which is not sent to the server. The returned state
// is the one the redirect must bring back.
PreparedAuthUrl prepareAuthUrl(const std::string& authUrl, const std::string& freshState)
{
    const std::size_t hash = authUrl.find('#');
    const std::string beforeFragment = authUrl.substr(0, hash);
    const std::size_t mark = beforeFragment.find('?');
    if (mark != std::string::npos) {
        // A state the caller put in is kept and expected back; freshState then goes unused.
        if (auto state = readRedirectQuery(beforeFragment.substr(mark + 1)).state)
            return {authUrl, *state};
    }
    // Appended as text: the caller's other parameters (a PKCE challenge...) stay byte for byte.
    std::string url = beforeFragment;
    if (mark == std::string::npos)
        url += '?';
    else if (url.back() != '?' && url.back() != '&')
        url += '&';
    url += "state=" + freshState;
    if (hash != std::string::npos)
        url += authUrl.substr(hash);
    return {url, freshState};
}

fs::path sessionDir(const std::optional<fs::path>& appData, const std::string& appDataError)
{
    fs::path dir;
    if (appData) {
        dir = *appData / "oauth-session";
    } else {
        logLine("[cloud-oauth] app_data_dir failed: " + appDataError);
        std::error_code ec;
        fs::path temp = fs::temp_directory_path(ec);
        if (ec)
            temp = "/tmp";
        dir = temp / "vantrel-oauth-session" / "oauth-session";
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        logLine("[cloud-oauth] create_dir_all(" + dir.string() + "): " + ec.message());
    return dir;
}

bool CloudOAuthState::pending() const
{
    std::lock_guard lock(m_mutex);
    return m_pending.has_value();
}

// Testing and taking the slot happen under one lock, so of two simultaneous calls just one gets a
// Started.
std::optional<CloudOAuthState::Started> CloudOAuthState::begin()
{
    std::lock_guard lock(m_mutex);
    if (m_pending)
        return std::nullopt;
    m_pending.emplace();
    Started started;
    // The sign-in's handlers keep this number. If the window of sign-in 3 is destroyed while 4 is
    // waiting, deliver() drops its answer.
    started.generation = ++m_generation;
    started.answer = m_pending->get_future();
    return started;
}

// A caught redirect, a destroyed window and a failed start may all try to answer; the first one
// empties the slot and the others get false.
bool CloudOAuthState::deliver(std::uint64_t generation, const Json& answer)
{
    std::lock_guard lock(m_mutex);
    if (generation != m_generation || !m_pending)
        return false;
    m_pending->set_value(answer);
    // Only after set_value(): a promise destroyed unanswered gives the waiting future an error
    // instead of the answer.
    m_pending.reset();
    return true;
}

bool CloudOAuthState::deliverAny(const Json& answer)
{
    std::lock_guard lock(m_mutex);
    if (!m_pending)
        return false;
    m_pending->set_value(answer);
    m_pending.reset();
    return true;
}

std::uint64_t CloudOAuthState::generation() const
{
    std::lock_guard lock(m_mutex);
    return m_generation;
}

namespace {

// What one sign-in's handlers carry.
struct SignIn
{
    std::shared_ptr<CloudOAuthState> state;
    std::uint64_t generation = 0;
    QUrl redirect;
    std::string expectedState;
};

// Answers the sign-in from a caught redirect; the window closes afterwards.
void catchRedirect(const SignIn& signIn, const QUrl& target, QObject* window)
{
    const RedirectQuery query =
        readRedirectQuery(target.query(QUrl::FullyEncoded).toStdString());
    // Must come before the window closes, because its destroyed handler delivers kClosedByUser and
    // the first answer counts.
    signIn.state->deliver(signIn.generation, answerForRedirect(query, signIn.expectedState));
    // The window may be gone before the posted call runs; the guard is then null and nothing is
    // closed.
    QPointer<QObject> guard(window);
    app::postTo(window, [guard] {
        if (auto* widget = qobject_cast<QWidget*>(guard.data()))
            widget->close();
    });
}

// Blocks every request to the redirect URI, so its owner receives nothing; a main-frame one
// (a server redirect, say) is the sign-in's end.
class RedirectBlocker final : public QWebEngineUrlRequestInterceptor
{
public:
    RedirectBlocker(SignIn signIn, QObject* window)
        : QWebEngineUrlRequestInterceptor(window), m_signIn(std::move(signIn)), m_window(window)
    {
    }

    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        if (!isRedirectTarget(info.requestUrl(), m_signIn.redirect))
            return;
        info.block(true);
        // Images, frames and other requests to the redirect URI are blocked as well but do not end
        // the sign-in.
        if (info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame)
            catchRedirect(m_signIn, info.requestUrl(), m_window);
    }

private:
    SignIn m_signIn;
    QObject* m_window;
};

// Stops a navigation to the redirect URI before it is carried out, next to RedirectBlocker, which
// works on requests. If both see the same redirect, the second delivery finds the slot empty and
// does nothing.
class SignInPage final : public QWebEnginePage
{
public:
    SignInPage(QWebEngineProfile* profile, SignIn signIn, QObject* window)
        : QWebEnginePage(profile, window), m_signIn(std::move(signIn)), m_window(window)
    {
        guardOutsidePage(this);
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override
    {
        if (!isRedirectTarget(url, m_signIn.redirect))
            return true;
        // A frame inside the provider's page never ends the sign-in.
        if (isMainFrame)
            catchRedirect(m_signIn, url, m_window);
        return false;
    }

private:
    SignIn m_signIn;
    QObject* m_window;
};

// GUI thread: the sign-in window and its profile.
class SignInWindows
{
public:
    SignInWindows(app::Host& host, std::shared_ptr<CloudOAuthState> state)
        : m_host(host), m_state(std::move(state))
    {
    }

    void closeExisting()
    {
        // Deletes at once rather than closing, so the destroyed handler has run before this
        // returns. With no window the pointer is null and nothing happens.
        delete m_window.data();
    }

    // Nothing, or the reason the window could not be built.
    std::optional<std::string> open(const SignIn& signIn, const QUrl& url)
    {
        // Built at the first sign-in and kept for later ones, so they share its cookies. The
        // storage name makes the profile keep data on disk.
        if (!m_profile) {
            const fs::path dir = sessionDir(m_host.folders.appData, "no application-data folder");
            m_profile = new QWebEngineProfile(QStringLiteral("oauth-session"), nullptr);
            m_profile->setPersistentStoragePath(QString::fromStdString(dir.string()));
            m_profile->setCachePath(QString::fromStdString((dir / "cache").string()));
            applyUserAgent(m_profile);
            applyBrowserArgs(m_profile);
            guardOutsideProfile(m_profile);
        }
        auto* window = new QWidget(nullptr, Qt::Window);
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setWindowTitle(QStringLiteral("Sign in"));
        window->setObjectName(QString::fromLatin1(kWindowLabel));
        window->resize(600, 700);
        // The window is the parent of the page and the interceptor, so deleting it takes them
        // along. The profile has no parent and must outlive the page.
        auto* page = new SignInPage(m_profile, signIn, window);
        page->setUrlRequestInterceptor(new RedirectBlocker(signIn, window));
        auto* view = new QWebEngineView(window);
        view->setPage(page);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        // Runs however the window goes. After a caught redirect the slot is already empty and the
        // delivery does nothing. The lambda holds the state itself, not this object.
        QObject::connect(window, &QObject::destroyed, [state = m_state, g = signIn.generation] {
            state->deliver(g, failure(kClosedByUser));
        });
        m_window = window;
        // Loading starts only now, with the blocker and the destroyed handler in place, so a quick
        // redirect is not missed.
        page->load(url);
        window->show();
        return std::nullopt;
    }

    // The main window is gone: the sign-in window goes too and a waiting sign-in ends.
    void cancelOnClose()
    {
        // The window goes first, since a profile must not be deleted while a page still uses it.
        // deliverAny() then covers a sign-in that has begun but has no window yet.
        delete m_window.data();
        m_state->deliverAny(failure(kClosedByUser));
        delete m_profile;
        m_profile = nullptr;
    }

private:
    app::Host& m_host;
    std::shared_ptr<CloudOAuthState> m_state;
    QWebEngineProfile* m_profile = nullptr;
    QPointer<QWidget> m_window;
};

// Three outcomes: a failure when the argument cannot be read, nothing when it is absent or blank,
// else the trimmed text.
Result<std::optional<std::string>> readText(const app::Args& args, std::string_view key)
{
    auto value = args.optional<std::string>(key);
    if (!value)
        return fail(value.error());
    if (!*value)
        return std::optional<std::string>();
    const QString trimmed = QString::fromStdString(**value).trimmed();
    if (trimmed.isEmpty())
        return std::optional<std::string>();
    return std::optional<std::string>(trimmed.toStdString());
}

Result<Json> authorize(app::Host& host, const std::shared_ptr<CloudOAuthState>& state,
                       const std::shared_ptr<SignInWindows>& signIns, const app::Args& args)
{
    auto authUrl = readText(args, "authUrl");
    if (!authUrl)
        return fail(authUrl.error());
    auto redirectUri = readText(args, "redirectUri");
    if (!redirectUri)
        return fail(redirectUri.error());
    if (!*authUrl)
        return failure("authUrl is required");
    if (!*redirectUri)
        return failure("redirectUri is required");
    // Has to come before closeExisting(), which would otherwise tear down the window of the
    // sign-in that is running.
    if (state->pending())
        return failure("Authorization already in progress");

    const QUrl parsed(QString::fromStdString(**authUrl), QUrl::StrictMode);
    if (!parsed.isValid())
        return failure("Invalid authUrl: " + parsed.errorString().toStdString());
    if (parsed.isRelative())
        return failure("Invalid authUrl: relative URL without a base");
    // A redirect URI that does not parse could never be caught: the window would wait forever.
    const QUrl redirect(QString::fromStdString(**redirectUri), QUrl::StrictMode);
    if (!redirect.isValid() || redirect.isRelative())
        return failure("Invalid redirectUri: " +
                       (redirect.isValid() ? std::string("relative URL without a base")
                                           : redirect.errorString().toStdString()));

    windows::awaitGui<bool>(
        host, [signIns] { signIns->closeExisting(); return true; }, false);

    // Another call may have begun since the pending() test, so the slot is tested again as it is
    // taken.
    auto started = state->begin();
    if (!started)
        return failure("Authorization already in progress");

    const PreparedAuthUrl prepared = prepareAuthUrl(**authUrl, platform::randomHex(16));
    SignIn signIn{state, started->generation, redirect, prepared.state};
    const QUrl target(QString::fromStdString(prepared.url), QUrl::TolerantMode);
    const std::optional<std::string> built = windows::awaitGui<std::optional<std::string>>(
        host, [signIns, signIn, target] { return signIns->open(signIn, target); },
        std::string("the program is shutting down"));
    if (built) {
        logLine("[cloud-oauth] window create failed: " + *built);
        // Frees the slot; without it pending() would stay true and the next sign-in would be
        // refused.
        state->deliver(started->generation, failure(*built));
        return failure(*built);
    }

    std::future<Json> answer = std::move(started->answer);
    // The lambda refers to answer in this frame, so the frame must stay until the wait has ended.
    return host.runtime.awaitBlocking([&answer]() -> Json {
        try {
            return answer.get();
        } catch (const std::future_error&) {
            // Reached when the promise was destroyed unanswered, as happens if the state goes away
            // first.
            return failure(kClosedByUser);
        }
    });
}

} // namespace

Result<void> registerCloudOAuth(app::Host& host)
{
    auto state = std::make_shared<CloudOAuthState>();
    host.states.manage(state);
    auto windows = std::make_shared<SignInWindows>(host, state);
    // Ends a waiting sign-in along with the main window, so its task does not go on waiting for an
    // answer.
    host.onMainWindowDestroyed([windows] { windows->cancelOnClose(); });
    return host.commands.add(
        "web", {"cloud_oauth_authorize", app::Window::Main, app::Thread::Tasks,
                app::answering([&host, state, windows](const app::Args& args,
                                                       const app::Call&) -> Result<Json> {
                    if (host.shuttingDown())
                        return failure(kClosedByUser);
                    return authorize(host, state, windows, args);
                })});
}

} // namespace vantrel::web::cloud_oauth
