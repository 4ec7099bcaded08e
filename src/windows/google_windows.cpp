/*
 * Opens top-level web windows for plain browsing, Google apps, Google Drive and Google sign-in,
 * and registers the commands that open, focus and close them. Each window is tracked under a
 * label, and an open request first tries to focus the window with that label before a new one is
 * built. The open and sign-in commands run on the task side and hand their window work to the GUI
 * thread, while focus and close run on the GUI thread directly. Sign-in callers share one list of
 * waiters, released together by a navigation, a closed window or shutdown. The windows must be
 * gone before the web profiles their pages use.
 */
#include "windows/google_windows.h"

#include "app/host.h"
#include "app/web_profile.h"
#include "core/log.h"
#include "web/cloud_oauth.h"
#include "windows/embed_gui_call.h"
#include "windows/embed_view.h"

#include <QVBoxLayout>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

#include <algorithm>
#include <array>

namespace vantrel::windows {
namespace {

constexpr char kDriveLabel[] = "google-drive";
constexpr char kSigninLabel[] = "google-signin";
constexpr char kAppPrefix[] = "google-app-";
constexpr char kDrivePage[] = "https://drive.google.com/drive/my-drive";
constexpr char kAccountsPage[] = "https://accounts.google.com/";
constexpr char kAccountsHost[] = "accounts.google.com";

// Ids are stored in lower case because findGoogleApp lowers its input before comparing. The page
// is the address used when a request gives none.
constexpr std::array<GoogleApp, 6> kApps{{
    {"calendar", "Google Calendar", "https://calendar.google.com/"},
    {"docs", "Google Docs", "https://docs.google.com/document/"},
    {"sheets", "Google Sheets", "https://docs.google.com/spreadsheets/"},
    {"slides", "Google Slides", "https://docs.google.com/presentation/"},
    {"gmail", "Gmail", "https://mail.google.com/"},
    {"drive", "Google Drive", kDrivePage},
}};

std::string trimmed(std::string_view text)
{
    // Takes unsigned char because std::isspace is undefined for the negative values a plain char
    // can hold for non-ASCII bytes.
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

std::string asciiLower(std::string text)
{
    // Only A to Z change, whatever the locale, so the bytes of a UTF-8 character pass through
    // untouched.
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    // substr clamps to the text's length, so a text shorter than the prefix compares unequal
    // instead of throwing.
    return text.substr(0, prefix.size()) == prefix;
}

// The address a window may open, or why not: only http and https pages (and a blank page where
// `blankAllowed`).
Result<QUrl> windowUrl(const std::string& text, bool blankAllowed)
{
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (!url.isValid())
        return fail(url.errorString().toStdString());
    // An address typed without a scheme, such as "docs.google.com", parses as a relative URL and
    // is refused here; no scheme is added for it.
    if (url.isRelative())
        return fail("relative URL without a base");
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return url;
    // Compares the whole address, not just the scheme, so other about: pages are refused even
    // where a blank page is allowed.
    if (blankAllowed && url.toString() == QLatin1String("about:blank"))
        return url;
    return fail("scheme not allowed: " + scheme.toStdString());
}

// A page of one of these windows: main-frame navigations keep to http, https and about, new
// windows go where `openPopup` sends them, and the page closes its window when its script asks.
class AuxPage final : public QWebEnginePage
{
public:
    using Navigated = std::function<void(const QUrl&)>;
    using PopupOpener = std::function<void(QWebEngineNewWindowRequest&)>;

    // The window is the page's parent, so the page is destroyed with it. The popup handler is
    // copied into the connection because the constructor's parameter is gone by the time a request
    // arrives.
    AuxPage(QWebEngineProfile* profile, QWidget* window, PopupOpener openPopup, Navigated navigated)
        : QWebEnginePage(profile, window), m_navigated(std::move(navigated))
    {
        web::cloud_oauth::guardOutsidePage(this);
        connect(this, &QWebEnginePage::windowCloseRequested, window, &QWidget::close);
        connect(this, &QWebEnginePage::newWindowRequested, this,
                [openPopup](QWebEngineNewWindowRequest& request) { openPopup(request); });
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override
    {
        // Subframes load without a scheme check and without reaching m_navigated, so a Google
        // frame embedded in the sign-in page does not count as a finished sign-in.
        if (!isMainFrame)
            return true;
        const QString scheme = url.scheme().toLower();
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https") &&
            scheme != QLatin1String("about"))
            return false;
        // Runs when a main-frame navigation is requested, before the page has loaded, and only for
        // a scheme that passed the check above.
        if (m_navigated)
            m_navigated(url);
        return true;
    }

private:
    Navigated m_navigated;
};

Json openedAnswer(bool opened)
{
    return Json{{"opened", opened}};
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Rules

const GoogleApp* findGoogleApp(std::string_view appId)
{
    // " Gmail " becomes "gmail" and matches. The result points into the static table, so it stays
    // valid for the whole run and can be handed to another thread; an unknown id gives null.
    const std::string id = asciiLower(trimmed(appId));
    const auto it = std::find_if(kApps.begin(), kApps.end(),
                                 [&id](const GoogleApp& app) { return id == app.id; });
    return it == kApps.end() ? nullptr : &*it;
}

// Replaces every byte outside letters, digits and underscore with a hyphen, so "a b/1" gives
// "browser-a-b-1" and an empty id gives "browser-anon". The mapping is not unique: "a.b" and "a-b"
// both give "browser-a-b" and therefore share one window.
std::string browserWindowLabel(std::string_view id)
{
    std::string safe;
    for (const char c : id) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '_';
        safe.push_back(keep ? c : '-');
    }
    return "browser-" + (safe.empty() ? std::string("anon") : safe);
}

// True once a navigation heads for a google.com subdomain other than the accounts host.
// "myaccount.google.com" ends the sign-in; "accounts.google.com" does not, and neither does bare
// "google.com", which lacks the leading dot.
bool endsGoogleSignin(const QUrl& url)
{
    const QString host = url.host().toLower();
    return host.endsWith(QLatin1String(".google.com")) && host != QLatin1String(kAccountsHost);
}

bool isAuxWindowLabel(std::string_view label)
{
    return label == kDriveLabel || label == kSigninLabel || startsWith(label, kAppPrefix) ||
           startsWith(label, "embed-") || startsWith(label, "browser-");
}

// ---------------------------------------------------------------------------------------------
// Sign-in waiters

std::future<bool> GoogleSigninState::join()
{
    // Each caller gets its own promise, so several sign-in requests can wait for the same window
    // and receive the same outcome.
    std::lock_guard lock(m_mutex);
    m_waiters.emplace_back();
    return m_waiters.back().get_future();
}

void GoogleSigninState::finish(bool outcome)
{
    // The list is taken out under the lock and the promises are set after it is released, so a
    // woken caller can join again without contending for it. Emptying the list also means each
    // promise is set once: a later finish finds nobody from the earlier round, and the first
    // outcome stands.
    std::vector<std::promise<bool>> waiters;
    {
        std::lock_guard lock(m_mutex);
        waiters = std::exchange(m_waiters, {});
    }
    for (std::promise<bool>& waiter : waiters)
        waiter.set_value(outcome);
}

std::size_t GoogleSigninState::waiting() const
{
    std::lock_guard lock(m_mutex);
    return m_waiters.size();
}

// ---------------------------------------------------------------------------------------------
// Windows

GoogleWindows::GoogleWindows(app::Host& host, std::shared_ptr<EmbedViews> views,
                             std::shared_ptr<GoogleSigninState> signin, CloseEmbed closeEmbed)
    : m_host(host), m_views(std::move(views)), m_signin(std::move(signin)),
      m_closeEmbed(std::move(closeEmbed))
{
}

GoogleWindows::~GoogleWindows()
{
    closeAll();
}

QWidget* GoogleWindows::find(const std::string& label) const
{
    // Null means either an unknown label or a window already destroyed. The entry of a window the
    // user closed stays in the map with a null pointer until it is overwritten or removed.
    const auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second.data();
}

bool GoogleWindows::focus(const std::string& label)
{
    QWidget* window = find(label);
    if (!window)
        return false;
    // Clears only the minimized bit, so a window that was maximized before being minimized comes
    // back maximized.
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
    return true;
}

// Builds, registers and shows a window. Callers try focus first, because the map entry for the
// label is overwritten without looking at what it held. The window deletes itself when closed, and
// the map's QPointer then reads as null. `google` picks the profile and the popup handling;
// `signin` adds the hooks that release the sign-in waiters.
QWidget* GoogleWindows::make(const std::string& label, const QString& title, QSize size,
                             const QUrl& url, bool google, bool signin)
{
    QWebEngineProfile* profile = google ? m_views->googleProfile() : m_views->webProfile();
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setObjectName(QString::fromStdString(label));
    window->setWindowTitle(title);
    window->resize(size);

    AuxPage::PopupOpener popups;
    if (google) {
        popups = [views = m_views](QWebEngineNewWindowRequest& request) {
            views->openGooglePopup(request);
        };
    } else {
        // A browser window's new windows are the system browser's to open.
        popups = [](QWebEngineNewWindowRequest& request) {
            const QString scheme = request.requestedUrl().scheme().toLower();
            if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
                app::openExternally(request.requestedUrl());
        };
    }
    AuxPage::Navigated navigated;
    if (signin) {
        // Holds the window through a QPointer, since the page that owns this callback lives inside
        // that window and must not keep a raw pointer to it.
        navigated = [signinState = m_signin, window = QPointer<QWidget>(window)](const QUrl& to) {
            if (!endsGoogleSignin(to))
                return;
            logLine("[google] sign-in finished at " + to.host().toLower().toStdString());
            signinState->finish(true);
            // Queued so that the close happens after this callback has returned to the page that
            // is still handling the navigation.
            if (window)
                QMetaObject::invokeMethod(window.data(), &QWidget::close, Qt::QueuedConnection);
        };
        // A closed window ends the sign-in; after a finished one nobody is waiting any more.
        connect(window, &QObject::destroyed, window,
                [signinState = m_signin] { signinState->finish(false); });
    }
    auto* page = new AuxPage(profile, window, std::move(popups), std::move(navigated));
    auto* view = new QWebEngineView(window);
    view->setPage(page);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    page->load(url);
    m_windows[label] = window;
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

// No value means success, and a string is the reason for failure. A window already open under the
// label is only brought forward: it keeps its current page and `url` is ignored.
std::optional<std::string> GoogleWindows::openBrowser(const std::string& label, const QUrl& url)
{
    if (focus(label))
        return std::nullopt;
    if (m_host.shuttingDown())
        return std::string("the program is shutting down");
    make(label, QStringLiteral("Browser"), QSize(1000, 700), url, false, false);
    return std::nullopt;
}

std::optional<std::string> GoogleWindows::openApp(const GoogleApp& app, const QUrl& url)
{
    const std::string label = std::string(kAppPrefix) + app.id;
    if (focus(label))
        return std::nullopt;
    if (m_host.shuttingDown())
        return std::string("the program is shutting down");
    make(label, QString::fromUtf8(app.title), QSize(900, 600), url, true, false);
    return std::nullopt;
}

// Drive has a fixed label of its own, outside the app prefix, so the Drive command and the app
// command with id "drive" reach the same window.
bool GoogleWindows::openDrive()
{
    if (focus(kDriveLabel))
        return true;
    if (m_host.shuttingDown()) {
        logLine("[google] drive window create failed: the program is shutting down");
        return false;
    }
    make(kDriveLabel, QStringLiteral("Google Drive"), QSize(1100, 760),
         QUrl(QString::fromLatin1(kDrivePage)), true, false);
    return true;
}

// True also when a sign-in window is already open; the new caller then waits for the outcome of
// that window.
bool GoogleWindows::openSignin()
{
    if (focus(kSigninLabel))
        return true;
    if (m_host.shuttingDown()) {
        logLine("[google] sign-in window create failed: the program is shutting down");
        return false;
    }
    make(kSigninLabel, QStringLiteral("Sign in to Google"), QSize(520, 660),
         QUrl(QString::fromLatin1(kAccountsPage)), true, true);
    return true;
}

bool GoogleWindows::close(const std::string& label)
{
    const auto it = m_windows.find(label);
    if (it == m_windows.end())
        return false;
    // The pointer is copied and the entry erased before closing, so the label is free at once and
    // a following open builds a new window instead of focusing the one going away.
    QPointer<QWidget> window = it->second;
    m_windows.erase(it);
    if (!window)
        return false;
    window->close();
    return true;
}

// Accepts only labels of auxiliary windows; one such as "float-3" is answered false. Embeds are
// not in this class's map, so their labels go to the callback, and without a callback the answer
// is false.
bool GoogleWindows::closeAux(const std::string& label)
{
    if (!isAuxWindowLabel(label))
        return false;
    if (startsWith(label, "embed-"))
        return m_closeEmbed && m_closeEmbed(label);
    return close(label);
}

// Empties the map before deleting, so nothing can look up a window while it is being destroyed.
// Windows are deleted directly rather than closed, as a deferred deletion could come after the
// profiles are gone. A second run, from the destructor after the main window's hook, finds an
// empty map and does no harm.
void GoogleWindows::closeAll()
{
    // The pages go before the profiles they live on, which the embeds delete next.
    for (auto& [label, window] : std::exchange(m_windows, {}))
        delete window.data();
    // Also releases callers who joined but never got a window, who would otherwise wait forever.
    m_signin->finish(false);
}

// ---------------------------------------------------------------------------------------------
// Commands

namespace {

Result<std::string> labelArg(const app::Args& args)
{
    auto raw = args.required<std::string>("label");
    if (!raw)
        return fail(raw.error());
    return trimmed(*raw);
}

} // namespace

Result<void> registerGoogleWindows(app::Host& host, std::shared_ptr<EmbedViews> views,
                                   GoogleWindows::CloseEmbed closeEmbed)
{
    auto signin = std::make_shared<GoogleSigninState>();
    host.states.manage(signin);
    auto windows = std::make_shared<GoogleWindows>(host, std::move(views), signin,
                                                   std::move(closeEmbed));
    host.states.manage(windows);
    // Before the embeds' hook, which deletes the profiles these windows' pages live on.
    host.onMainWindowDestroyed([windows] { windows->closeAll(); }, app::HookOrder::First);

    const auto main = app::Window::Main;
    const auto tasks = app::Thread::Tasks;
    const auto gui = app::Thread::Gui;

    auto openBrowser = [&host, windows](const app::Args& args, const app::Call&) -> Result<Json> {
        auto id = args.optional<std::string>("id");
        if (!id)
            return fail(id.error());
        auto urlText = args.optional<std::string>("url");
        if (!urlText)
            return fail(urlText.error());
        // The cleaned label is part of the answer, because the focus and close commands need it
        // and it can differ from the id the caller sent.
        const std::string label = browserWindowLabel(id->value_or(""));
        const auto answer = [&label](bool opened) { return Json{{"opened", opened}, {"label", label}}; };
        std::string text = trimmed(urlText->value_or(""));
        if (text.empty())
            text = "about:blank";
        auto url = windowUrl(text, true);
        if (!url) {
            // An open window is focused whatever the address.
            if (awaitGui<bool>(host, [windows, label] { return windows->focus(label); }, false))
                return answer(true);
            logLine("[google] bad url " + text + ": " + url.error());
            return answer(false);
        }
        const auto failed = awaitGui<std::optional<std::string>>(
            host, [windows, label, target = *url] { return windows->openBrowser(label, target); },
            std::string("the program is shutting down"));
        if (failed) {
            logLine("[google] browser window create failed: " + *failed);
            return answer(false);
        }
        return answer(true);
    };

    auto openApp = [&host, windows](const app::Args& args, const app::Call&) -> Result<Json> {
        auto appId = args.required<std::string>("appId");
        if (!appId)
            return fail(appId.error());
        auto urlText = args.optional<std::string>("url");
        if (!urlText)
            return fail(urlText.error());
        const GoogleApp* app = findGoogleApp(*appId);
        if (!app) {
            logLine("[google] unknown app id: " + asciiLower(trimmed(*appId)));
            return openedAnswer(false);
        }
        // Drive takes its own path, so a `url` given with this id is not used.
        if (std::string_view(app->id) == "drive")
            return openedAnswer(
                awaitGui<bool>(host, [windows] { return windows->openDrive(); }, false));
        const std::string label = std::string(kAppPrefix) + app->id;
        // Tried before the address is checked, so an app window that is already open is focused
        // even when the request carries a bad address.
        if (awaitGui<bool>(host, [windows, label] { return windows->focus(label); }, false))
            return openedAnswer(true);
        std::string text = trimmed(urlText->value_or(""));
        if (text.empty())
            text = app->page;
        auto url = windowUrl(text, false);
        if (!url) {
            logLine("[google] bad url " + text + ": " + url.error());
            return openedAnswer(false);
        }
        const auto failed = awaitGui<std::optional<std::string>>(
            host, [windows, app, target = *url] { return windows->openApp(*app, target); },
            std::string("the program is shutting down"));
        if (failed) {
            logLine("[google] app window " + std::string(app->id) + " create failed: " + *failed);
            return openedAnswer(false);
        }
        return openedAnswer(true);
    };

    auto openDrive = [&host, windows](const app::Args&, const app::Call&) -> Result<Json> {
        return openedAnswer(awaitGui<bool>(host, [windows] { return windows->openDrive(); }, false));
    };

    auto signIn = [&host, windows, signin](const app::Args&, const app::Call&) -> Result<Json> {
        // Joins before the window opens. Joining afterwards could miss an outcome delivered in
        // between and leave this call waiting for one that never comes.
        std::future<bool> outcome = signin->join();
        const bool opened =
            awaitGui<bool>(host, [windows] { return windows->openSignin(); }, false);
        // Resolves the future joined above, so the wait below returns at once. It releases every
        // other waiter as well, since there is no window to answer them.
        if (!opened)
            signin->finish(false);
        const bool signedIn = host.runtime.awaitBlocking([&outcome]() -> bool {
            try {
                // get() throws future_error when the promise was destroyed without a value, which
                // counts as not signed in.
                return outcome.get();
            } catch (const std::future_error&) {
                return false;
            }
        });
        return Json{{"signedIn", signedIn}};
    };

    // Runs on the GUI thread, so it calls the window class directly. Only windows held in its map
    // can be found; an embed's label gives false here, although the close command accepts it.
    auto focusWindow = [windows](const app::Args& args, const app::Call&) -> Result<Json> {
        auto label = labelArg(args);
        if (!label)
            return fail(label.error());
        return Json(windows->focus(*label));
    };

    auto closeWindow = [windows](const app::Args& args, const app::Call&) -> Result<Json> {
        auto label = labelArg(args);
        if (!label)
            return fail(label.error());
        return Json(windows->closeAux(*label));
    };

    // The first four commands wait for work done on the GUI thread, so they must run off it: a
    // wait on that thread would block the very work it waits for.
    return host.commands.addAll(
        "windows", {
                       {"open_browser_window", main, tasks, app::answering(openBrowser)},
                       {"open_google_app_window", main, tasks, app::answering(openApp)},
                       {"google_workspace_open_drive", main, tasks, app::answering(openDrive)},
                       {"google_workspace_signin", main, tasks, app::answering(signIn)},
                       {"focus_aux_window", main, gui, app::answering(focusWindow)},
                       {"close_aux_window", main, gui, app::answering(closeWindow)},
                   });
}

} // namespace vantrel::windows
