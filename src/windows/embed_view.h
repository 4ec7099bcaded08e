#pragma once

// Embedded web views on Qt. A child web view cannot be masked, so each embed is a frameless
// tool window owned by the main window, kept over its box (logical pixels from the main view's
// top-left), masked to the part of the box inside the main view, and hidden while the main
// window is minimised or hidden. GUI thread only.

#include "windows/embed_page.h"
#include "windows/embed_registry.h"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QRegion>
#include <QWidget>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QWebEngineDownloadRequest;
class QWebEngineNewWindowRequest;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

namespace vantrel::app {
class Host;
}

namespace vantrel::windows {

class DownloadStaging;

class EmbedWindow final : public QWidget
{
    Q_OBJECT
public:
    EmbedWindow(QWidget* owner, QWebEngineProfile* profile, EmbedContext context,
                EmbedPage::PopupOpener openPopup);

    EmbedPage* page() const;
    // The box in the main view's logical pixels.
    void setBox(const QRectF& box);
    // Whether the page wants the view seen; it shows only where the main view shows it too.
    void setWanted(bool wanted);
    bool wanted() const { return m_wanted; }
    // Follows the main view: position, mask, visibility.
    void place();
    // Parts of the box (logical pixels from its top-left) cut away so the main page shows.
    void setHoles(std::vector<QRect> holes);
    // The part of the box (in the window's own pixels) that shows: inside the main view and
    // outside the holes.
    QRegion visibleRegion(const QRect& box, const QSize& mainView) const;
    bool hasMainView() const;
    // Sets the Referer of YouTube requests from now on.
    void installYoutubeReferer();

private:
    QWidget* m_owner;
    QWebEngineView* m_view = nullptr;
    EmbedPage* m_page = nullptr;
    QRectF m_box;
    std::vector<QRect> m_holes;
    bool m_wanted = false;
};

// The embeds of the main window by label, their profiles, and the main window's moves.
class EmbedViews final : public QObject
{
    Q_OBJECT
public:
    // Downloads of the views are staged in `downloads`; without it they are cancelled.
    EmbedViews(app::Host& host, std::shared_ptr<DownloadStaging> downloads);
    ~EmbedViews() override;

    EmbedWindow* find(const std::string& label) const;
    // A new hidden view at `box` for the context's kind and label, or nothing without a main
    // window.
    EmbedWindow* create(EmbedContext context, const QRectF& box);
    // Closes the view; false when there was none.
    bool close(const std::string& label);
    std::vector<std::string> labels() const;
    // The main window is going: every view and pop-up closes and the profiles go.
    void closeAll();
    // The main window's physical pixels per logical pixel (1 without one); any thread.
    double scale() const { return m_scale.load(); }
    // The one profile per storage folder: Google views and windows, and every other outside
    // page (made on first use).
    QWebEngineProfile* googleProfile() { return profileFor("google"); }
    QWebEngineProfile* webProfile() { return profileFor("web"); }
    // A Google pop-up in a plain window of its own, on the Google profile, without a channel.
    void openGooglePopup(QWebEngineNewWindowRequest& request);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWebEngineProfile* profileFor(const std::string& kind);
    void hookDownloads(QWebEngineProfile* profile);
    void downloadRequested(QWebEngineDownloadRequest* download);
    void watchMainWindow();
    void placeAll();
    void readScale();

    app::Host& m_host;
    std::shared_ptr<DownloadStaging> m_downloads;
    std::map<std::string, QPointer<EmbedWindow>> m_views;
    QWebEngineProfile* m_google = nullptr;
    QWebEngineProfile* m_web = nullptr;
    QPointer<QWidget> m_watched;
    std::vector<QPointer<QWidget>> m_popups;
    std::atomic<double> m_scale{1.0};
};

} // namespace vantrel::windows
