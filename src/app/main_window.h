#pragma once

// The main window: one frameless top-level window holding the web view that runs the UI. It
// never navigates away from the app's origin; links leave for the system browser.

#include <QPointer>
#include <QWebEnginePage>
#include <QWidget>

class QWebEngineProfile;
class QWebEngineView;

namespace vantrel::app {

class AppPage final : public QWebEnginePage
{
    Q_OBJECT
public:
    AppPage(QWebEngineProfile* profile, QObject* parent);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
};

struct MainWindowOptions
{
    QString title;
    QString page;             // relative to vantrel://app/
    QString initScript;       // empty: none
    bool frameless = true;    // the UI draws its own title bar
    bool transparent = true;
    bool revealOnLoad = true; // hidden until the page has loaded (or 3 s have passed)
    bool saveBeforeClose = true; // give the page a moment to save a dirty page on closing
};

class MainWindow final : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kRevealFallbackMs = 3000;
    static constexpr int kCloseSaveMs = 2000;

    MainWindow(QWebEngineProfile* profile, const MainWindowOptions& options,
               QWidget* parent = nullptr);

    QWebEngineView* view() const { return m_view; }
    AppPage* page() const { return m_page; }

    // Adds the script that sets the page's globals before any page script runs; before start.
    void setStartupScript(const QString& source);
    // Starts loading the page; with revealOnLoad the window shows itself when it has loaded,
    // or after 3 s at the latest.
    void start();
    // Un-minimises, shows and focuses the window.
    void reveal();
    bool hasBeenShown() const { return m_shown; }

    // Ends the program the way closing the window does: a dirty page gets its bounded save
    // (kCloseSaveMs), then the event loop ends, whatever other windows are open. Without a
    // window the event loop ends at once.
    static void closeThenQuit(MainWindow* window);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void finishClose();

    MainWindowOptions m_options;
    AppPage* m_page = nullptr;
    QWebEngineView* m_view = nullptr;
    bool m_shown = false;
    bool m_closing = false;
    bool m_closeReady = false;
    bool m_quitWhenClosed = false;
};

} // namespace vantrel::app
