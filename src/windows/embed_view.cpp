/*
 * Keeps web pages over the main window, each in a top-level tool window whose geometry, mask and
 * visibility are worked out again by place() whenever its box, its holes, the wanted flag or the
 * main window changes. EmbedViews makes these windows by label, gives them one of two profiles
 * built on demand, and filters the main window's events to move them along. A download signalled
 * by a profile is traced back to the view it came from, and Google pop-ups get windows of their
 * own. Pages must go before the profile they use, which is the order closeAll() keeps.
 */
#include "windows/embed_view.h"

#include "app/asset_scheme.h"
#include "app/host.h"
#include "app/main_window.h"
#include "app/web_profile.h"
#include "web/cloud_oauth.h"
#include "windows/embed_downloads.h"
#include "windows/embed_policy.h"

#include <QEvent>
#include <QWebEngineDownloadRequest>
#include <QWebEngineNewWindowRequest>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <cmath>
#include <system_error>

namespace vantrel::windows {
namespace fs = std::filesystem;

namespace {

// Embeds of the shared web profile may show the program's guest pages and the emulator files
// the arcade page runs, and nothing else of it.
class GuestPages final : public QWebEngineUrlSchemeHandler
{
public:
    explicit GuestPages(QObject* parent) : QWebEngineUrlSchemeHandler(parent), m_assets(this) {}

    void requestStarted(QWebEngineUrlRequestJob* job) override
    {
        const QUrl url = job->requestUrl();
        // Fully decoded, so a dot segment written as `%2e%2e` is seen as `..` by the check below.
        const QString path = url.path(QUrl::FullyDecoded);
        const QStringList segments = path.split(QLatin1Char('/'));
        const bool climbs = segments.contains(QStringLiteral("..")) ||
                            segments.contains(QStringLiteral("."));
        if (url.host() != QLatin1String(app::kAppHost) || !isGuestPath(path.toStdString()) || climbs) {
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        // Passed straight to the member handler, which is not installed on the profile itself;
        // requests therefore reach it through the check above.
        m_assets.requestStarted(job);
    }

private:
    app::AssetSchemeHandler m_assets;
};

class YoutubeReferer final : public QWebEngineUrlRequestInterceptor
{
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        if (isYoutubeHost(info.requestUrl().host()))
            info.setHttpHeader("Referer", QByteArray(kYoutubeReferer));
    }
};

// Without an application-data folder the base is `vantrel-web-session` in the temporary folder.
// Errors stay in `ec`, so the path comes back even when the folder could not be created.
fs::path sessionFolder(const std::optional<fs::path>& appData, const char* name)
{
    std::error_code ec;
    fs::path base = appData ? *appData : fs::temp_directory_path(ec) / "vantrel-web-session";
    fs::path dir = base / name;
    fs::create_directories(dir, ec);
    return dir;
}

// Naming the profile makes it one that stores to disk, here under `dir` with the cache in a
// subfolder. It gets no parent: EmbedViews holds the pointer and deletes it in closeAll().
QWebEngineProfile* outsideProfile(const QString& name, const fs::path& dir)
{
    auto* profile = new QWebEngineProfile(name, nullptr);
    profile->setPersistentStoragePath(QString::fromStdString(dir.string()));
    profile->setCachePath(QString::fromStdString((dir / "cache").string()));
    web::cloud_oauth::applyUserAgent(profile);
    web::cloud_oauth::guardOutsideProfile(profile);
    return profile;
}

} // namespace

EmbedWindow::EmbedWindow(QWidget* owner, QWebEngineProfile* profile, EmbedContext context,
                         EmbedPage::PopupOpener openPopup)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint), m_owner(owner)
{
    // Read before `context` is moved into the page.
    const QString label = QString::fromStdString(context.label);
    // Showing or re-showing an embed must not take activation from the window the user is working
    // in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(label);
    setObjectName(label);
    m_page = new EmbedPage(profile, std::move(context), std::move(openPopup), this);
    m_view = new QWebEngineView(this);
    // Without this the view would make a page of its own on the default profile, outside the
    // storage chosen here.
    m_view->setPage(m_page);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
}

EmbedPage* EmbedWindow::page() const
{
    return m_page;
}

void EmbedWindow::setHoles(std::vector<QRect> holes)
{
    m_holes = std::move(holes);
    place();
}

bool EmbedWindow::hasMainView() const
{
    auto* main = qobject_cast<app::MainWindow*>(m_owner);
    return main && main->view();
}

void EmbedWindow::setBox(const QRectF& box)
{
    m_box = box;
    place();
}

void EmbedWindow::setWanted(bool wanted)
{
    m_wanted = wanted;
    place();
}

// A box at (-20, 10) of 100x50 over an 800x600 view has 80x50 inside, starting at (0, 10); moved
// by (20, -10) that is (20, 0) in the window's own pixels. The holes are measured from the box's
// corner already and are subtracted as they are.
QRegion EmbedWindow::visibleRegion(const QRect& box, const QSize& mainView) const
{
    const QRect inside = box & QRect(QPoint(0, 0), mainView);
    if (inside.isEmpty())
        return {};
    QRegion region(inside.translated(-box.topLeft()));
    for (const QRect& hole : m_holes)
        region -= hole;
    return region;
}

void EmbedWindow::place()
{
    auto* main = qobject_cast<app::MainWindow*>(m_owner);
    QWidget* mainView = main ? static_cast<QWidget*>(main->view()) : nullptr;
    if (!mainView) {
        hide();
        return;
    }
    // A side that rounds to 0, such as 0.3, is raised to 1 so the window keeps a valid size.
    const QRect box(qRound(m_box.x()), qRound(m_box.y()), std::max(1, qRound(m_box.width())),
                    std::max(1, qRound(m_box.height())));
    // The embed is a top-level window, so its position has to be given in screen coordinates.
    setGeometry(QRect(mainView->mapToGlobal(QPoint(0, 0)) + box.topLeft(), box.size()));
    const QRegion region = visibleRegion(box, mainView->size());
    const bool ownerShown = main->isVisible() && !main->isMinimized();
    // Taken just for a view that would otherwise be seen; an unwanted one, or one with nothing
    // left to show, falls through and is hidden.
    if (m_wanted && !region.isEmpty() && main->isVisible() && main->isMinimized()) {
        // Iconified with its owner, as the window manager does with owned windows: withdrawing
        // it instead can make the manager bring the owner back.
        if (isVisible())
            setWindowState(windowState() | Qt::WindowMinimized);
        return;
    }
    // An empty mask would mean no mask at all: a box wholly outside, or wholly cut away by its
    // holes, hides instead until a later region is not empty.
    if (!m_wanted || !ownerShown || region.isEmpty()) {
        hide();
        return;
    }
    // A box that shows whole needs no mask, and clearing also drops one left from an earlier,
    // partly covered position.
    if (region == QRegion(QRect(QPoint(0, 0), box.size())))
        clearMask();
    else
        setMask(region);
    // The window manager iconifies owned windows with their owner; one shown while still marked
    // minimised would take the owner down with it again.
    if (windowState() & Qt::WindowMinimized)
        setWindowState(windowState() & ~Qt::WindowMinimized);
    if (!isVisible())
        show();
}

// Set on the page and not on the profile, so other views sharing the profile keep their headers;
// the page is the interceptor's parent and deletes it.
void EmbedWindow::installYoutubeReferer()
{
    page()->setUrlRequestInterceptor(new YoutubeReferer(page()));
}

EmbedViews::EmbedViews(app::Host& host, std::shared_ptr<DownloadStaging> downloads)
    : m_host(host), m_downloads(std::move(downloads))
{
}

EmbedViews::~EmbedViews() = default;

EmbedWindow* EmbedViews::find(const std::string& label) const
{
    const auto it = m_views.find(label);
    // Also null when the window was destroyed while its entry stayed, since a QPointer clears
    // itself.
    return it == m_views.end() ? nullptr : it->second.data();
}

// A kind other than "google" gets the web profile. The set-up runs once, when the profile is made,
// so a page finds its handlers and scripts in place from the first load.
QWebEngineProfile* EmbedViews::profileFor(const std::string& kind)
{
    if (kind == "google") {
        if (!m_google) {
            m_google = outsideProfile(QStringLiteral("google-session"),
                                      googleSessionDir(m_host.folders.appData));
            web::cloud_oauth::applyBrowserArgs(m_google);
            // Has to follow outsideProfile(), whose download guard it replaces.
            hookDownloads(m_google);
            // Injected when the document is created, in the page's own script world and in its
            // frames too, so the guard is there before the page's scripts run.
            QWebEngineScript guard;
            guard.setName(QStringLiteral("vantrel-unload-guard"));
            guard.setInjectionPoint(QWebEngineScript::DocumentCreation);
            guard.setWorldId(QWebEngineScript::MainWorld);
            guard.setRunsOnSubFrames(true);
            guard.setSourceCode(QString::fromUtf8(kUnloadGuardScript));
            m_google->scripts()->insert(guard);
        }
        return m_google;
    }
    // The main page keeps its own profile: Qt sets the user agent per profile, and the page
    // reads its platform from it.
    if (!m_web) {
        m_web = outsideProfile(QStringLiteral("web-session"),
                               sessionFolder(m_host.folders.appData, "web-session"));
        m_web->installUrlSchemeHandler(app::kAppScheme, new GuestPages(m_web));
        // The emulator of the arcade page fetches its own files from the app scheme.
        app::installFetchShim(m_web);
        hookDownloads(m_web);
    }
    return m_web;
}

void EmbedViews::hookDownloads(QWebEngineProfile* profile)
{
    // The outside guard cancels every download; an embed's own downloads are staged instead.
    QObject::disconnect(profile, &QWebEngineProfile::downloadRequested, nullptr, nullptr);
    // Connected after the disconnect above, which drops each receiver of this signal and would
    // take this one with it.
    connect(profile, &QWebEngineProfile::downloadRequested, this,
            [this](QWebEngineDownloadRequest* download) { downloadRequested(download); });
}

void EmbedViews::downloadRequested(QWebEngineDownloadRequest* download)
{
    auto* page = qobject_cast<EmbedPage*>(download->page());
    // Looking the label up again shows whether the page is still the one registered there. When a
    // new view has taken the label, a late download from the old page fails the comparison below.
    const EmbedWindow* view = page ? find(page->context().label) : nullptr;
    // Pop-ups and pages that are not a live embed keep the profile's rule: nothing is saved.
    if (!m_downloads || !view || view->page() != page) {
        download->cancel();
        return;
    }
    m_downloads->stage(download, page->context());
}

EmbedWindow* EmbedViews::create(EmbedContext context, const QRectF& box)
{
    app::MainWindow* main = m_host.mainWindow;
    if (!main)
        return nullptr;
    watchMainWindow();
    readScale();
    // Label and kind are both read before `context` is moved into the window.
    const std::string label = context.label;
    QWebEngineProfile* profile = profileFor(context.kind);
    auto* view = new EmbedWindow(main, profile, std::move(context),
                                 [this](QWebEngineNewWindowRequest& request) {
                                     openGooglePopup(request);
                                 });
    // This places the window but leaves it hidden, because its wanted flag is still false.
    view->setBox(box);
    // The label must be free: the assignment replaces the entry and does not close a window
    // already under it.
    m_views[label] = view;
    return view;
}

namespace {

// A page opened by a Google view: it keeps to the allowed schemes, opens its own pop-ups the
// same way and closes its window when its script asks.
class GooglePopupPage final : public QWebEnginePage
{
public:
    GooglePopupPage(QWebEngineProfile* profile, QWidget* window,
                    std::function<void(QWebEngineNewWindowRequest&)> openPopup)
        : QWebEnginePage(profile, window)
    {
        web::cloud_oauth::guardOutsidePage(this);
        // The window is set to delete itself on close, so a script's window.close() also frees
        // this page, its child.
        connect(this, &QWebEnginePage::windowCloseRequested, window, &QWidget::close);
        connect(this, &QWebEnginePage::titleChanged, window, &QWidget::setWindowTitle);
        connect(this, &QWebEnginePage::newWindowRequested, this,
                [openPopup](QWebEngineNewWindowRequest& request) { openPopup(request); });
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override
    {
        return isAllowedEmbedScheme(url.scheme().toLower());
    }
    // Gives no page here; pop-ups are answered through the newWindowRequested connection instead.
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
};

} // namespace

void EmbedViews::openGooglePopup(QWebEngineNewWindowRequest& request)
{
    // Returning without openIn() leaves the request unanswered, and no window opens.
    if (m_host.shuttingDown() || !m_host.mainWindow)
        return;
    const QUrl url = request.requestedUrl();
    // An empty URL passes, since the pop-up may get its address later; that navigation is then
    // checked by acceptNavigationRequest().
    if (!url.isEmpty() && !isAllowedEmbedScheme(url.scheme().toLower()))
        return;
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setObjectName(QStringLiteral("google-popup"));
    window->setWindowTitle(QStringLiteral("Google"));
    const QRect asked = request.requestedGeometry();
    // Each side falls back on its own: a request for 400x0 opens at 400x600.
    window->resize(asked.width() > 0 ? asked.width() : 500,
                   asked.height() > 0 ? asked.height() : 600);
    auto* page = new GooglePopupPage(profileFor("google"), window,
                                     [this](QWebEngineNewWindowRequest& next) {
                                         openGooglePopup(next);
                                     });
    auto* view = new QWebEngineView(window);
    view->setPage(page);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    request.openIn(page);
    // Entries of pop-ups closed since the last one are dropped, so the list does not keep growing.
    std::erase_if(m_popups, [](const QPointer<QWidget>& popup) { return popup.isNull(); });
    m_popups.emplace_back(window);
    window->show();
}

void EmbedViews::readScale()
{
    const app::MainWindow* main = m_host.mainWindow;
    const double ratio = main ? main->devicePixelRatioF() : 1.0;
    // Zero, negative and non-finite ratios become 1. The store is atomic because scale() is read
    // from other threads, which must not touch the window.
    m_scale.store(ratio > 0 && std::isfinite(ratio) ? ratio : 1.0);
}

bool EmbedViews::close(const std::string& label)
{
    const auto it = m_views.find(label);
    if (it == m_views.end())
        return false;
    // The entry goes before the window is deleted, so code run by the deletion no longer finds the
    // label.
    QPointer<EmbedWindow> view = it->second;
    m_views.erase(it);
    if (!view)
        return false;
    delete view.data();
    return true;
}

// Returns a copy, which lets closeAll() erase from the map while it goes through the labels.
std::vector<std::string> EmbedViews::labels() const
{
    std::vector<std::string> out;
    for (const auto& [label, view] : m_views)
        out.push_back(label);
    return out;
}

void EmbedViews::closeAll()
{
    for (const std::string& label : labels())
        close(label);
    // Pop-up pages go before the profile they live on.
    for (QPointer<QWidget>& popup : std::exchange(m_popups, {}))
        delete popup.data();
    // No page uses the profiles any more. Nulling the pointers lets profileFor() build new ones if
    // it is called again.
    delete m_google;
    m_google = nullptr;
    delete m_web;
    m_web = nullptr;
}

void EmbedViews::watchMainWindow()
{
    app::MainWindow* main = m_host.mainWindow;
    // Filters go in once per main window. The QPointer turns null when that window is destroyed,
    // so a later one is hooked in its turn.
    if (!main || m_watched == main)
        return;
    m_watched = main;
    main->installEventFilter(this);
    // Boxes are measured from the view's corner and cut to its size, which can change without the
    // window itself moving.
    if (QWidget* view = static_cast<QWidget*>(main->view()))
        view->installEventFilter(this);
}

bool EmbedViews::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
    case QEvent::ScreenChangeInternal:
        // A move can end on a screen with another pixel ratio, so the scale is read again as well.
        readScale();
        placeAll();
        break;
    default:
        break;
    }
    // The event is watched and not consumed; the main window still handles it.
    return QObject::eventFilter(watched, event);
}

void EmbedViews::placeAll()
{
    for (const auto& [label, view] : m_views) {
        if (view)
            view->place();
    }
}

} // namespace vantrel::windows
