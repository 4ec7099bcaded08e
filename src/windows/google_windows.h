#pragma once

// Google Workspace apps, Google Drive, a Google sign-in and plain web pages in top-level windows
// of their own. The Google windows live on the profile of the Google embeds, so one sign-in
// serves every Google view; browser windows live on the profile of the web browser boxes.
// None of these windows gets a channel, the app scheme, certificate exceptions or permissions.

#include "core/result.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace vantrel::app {
class Host;
}

namespace vantrel::windows {

class EmbedViews;

// The callers waiting for the sign-in window; each gets one answer.
class GoogleSigninState
{
public:
    // A new waiter; its future holds the outcome once the sign-in ends.
    std::future<bool> join();
    // Answers every waiter with `outcome` and forgets them.
    void finish(bool outcome);
    std::size_t waiting() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::promise<bool>> m_waiters;
};

struct GoogleApp
{
    const char* id;
    const char* title;
    const char* page;
};

// The app of a trimmed, lower-cased id ("drive" included, with no page), or nothing.
const GoogleApp* findGoogleApp(std::string_view appId);
// "browser-" + the id with every character but ASCII letters, digits and "_" made "-".
std::string browserWindowLabel(std::string_view id);
// Whether a main-frame navigation to `url` means the user is signed in: a host under
// ".google.com" other than the accounts host.
bool endsGoogleSignin(const QUrl& url);
// The labels of the windows below (and the embeds' "embed-" labels).
bool isAuxWindowLabel(std::string_view label);

// The windows by label. GUI thread only.
class GoogleWindows final : public QObject
{
    Q_OBJECT
public:
    using CloseEmbed = std::function<bool(const std::string&)>;

    GoogleWindows(app::Host& host, std::shared_ptr<EmbedViews> views,
                  std::shared_ptr<GoogleSigninState> signin, CloseEmbed closeEmbed);
    ~GoogleWindows() override;

    QWidget* find(const std::string& label) const;
    // Un-minimises, raises and focuses the window; false when there is none.
    bool focus(const std::string& label);
    // Created or focused; an error text when it could not be made.
    std::optional<std::string> openBrowser(const std::string& label, const QUrl& url);
    std::optional<std::string> openApp(const GoogleApp& app, const QUrl& url);
    bool openDrive();
    // Opens (or focuses) the sign-in window; false when it could not be made.
    bool openSignin();
    bool close(const std::string& label);
    // Any auxiliary label: an embed's view, or one of these windows. Other labels are refused.
    bool closeAux(const std::string& label);
    // The main window is going: every window closes and every waiter hears false.
    void closeAll();

private:
    QWidget* make(const std::string& label, const QString& title, QSize size, const QUrl& url,
                  bool google, bool signin);

    app::Host& m_host;
    std::shared_ptr<EmbedViews> m_views;
    std::shared_ptr<GoogleSigninState> m_signin;
    CloseEmbed m_closeEmbed;
    std::map<std::string, QPointer<QWidget>> m_windows;
};

// The six commands of these windows (owner "windows").
[[nodiscard]] Result<void> registerGoogleWindows(app::Host& host,
                                                 std::shared_ptr<EmbedViews> views,
                                                 GoogleWindows::CloseEmbed closeEmbed);

} // namespace vantrel::windows
