#include "app/main_window.h"

#include "app/web_profile.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QTimer>
#include <utility>
#include <QVBoxLayout>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace vantrel::app {

AppPage::AppPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent)
{
    // Anchors with target "_blank", and Ctrl- or Shift-clicks, ask for a new window: such links
    // open in the system browser when the user clicked them; nothing opens a window in here.
    connect(this, &QWebEnginePage::newWindowRequested, this,
            [](QWebEngineNewWindowRequest& request) {
                if (request.isUserInitiated())
                    openExternally(request.requestedUrl());
            });
}

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    if (!isMainFrame || isAppUrl(url))
        return true;
    if (type == NavigationTypeLinkClicked)
        openExternally(url);
    return false;
}

MainWindow::MainWindow(QWebEngineProfile* profile, const MainWindowOptions& options,
                       QWidget* parent)
    : QWidget(parent), m_options(options)
{
    setWindowTitle(options.title);
    setMinimumSize(640, 480);
    if (options.frameless)
        setWindowFlag(Qt::FramelessWindowHint, true);
    if (options.transparent)
        setAttribute(Qt::WA_TranslucentBackground, true);

    m_page = new AppPage(profile, this);
    // The engine turns down every screen capture request unless the page may ask; whether it
    // gets one is then up to the permission answer (the main page only).
    m_page->settings()->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, true);
    if (options.transparent)
        m_page->setBackgroundColor(QColor(42, 42, 42, 0));
    if (!options.initScript.isEmpty())
        setStartupScript(options.initScript);

    m_view = new QWebEngineView(this);
    m_view->setPage(m_page);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
}

void MainWindow::setStartupScript(const QString& source)
{
    QWebEngineScript globals;
    globals.setName(QStringLiteral("vantrel-startup-globals"));
    globals.setInjectionPoint(QWebEngineScript::DocumentCreation);
    globals.setWorldId(QWebEngineScript::MainWorld);
    globals.setRunsOnSubFrames(false);
    globals.setSourceCode(source);
    m_page->scripts().insert(globals);
}

void MainWindow::start()
{
    if (m_options.revealOnLoad) {
        // Every finished load (a reload too) shows and focuses the window again.
        connect(m_page, &QWebEnginePage::loadFinished, this, [this] {
            m_shown = true;
            reveal();
        });
        QTimer::singleShot(kRevealFallbackMs, this, [this] {
            if (!std::exchange(m_shown, true))
                reveal();
        });
    }
    m_page->load(appUrl(m_options.page));
}

// Asks the page to save a dirty page and reports whether it started; the page marks the end
// in a global that the host polls.
static const char* const kStartClosingSave = R"js(
(function () {
  var C = window.Vantrel;
  // A text box being typed joins its page before the save.
  try { if (C && typeof C.endTextSessionForClose === 'function') C.endTextSessionForClose(); } catch (e) {}
  if (!C || !C.state || !C.state.isDirty || typeof C.savePage !== 'function') return 'clean';
  window.__vantrelClosingSave = 'saving';
  var done = function () { window.__vantrelClosingSave = 'done'; };
  try { Promise.resolve(C.savePage()).then(done, done); } catch (e) { done(); }
  return 'saving';
})()
)js";

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (m_closeReady || !m_options.saveBeforeClose) {
        QWidget::closeEvent(event);
        if (m_quitWhenClosed)
            QCoreApplication::exit(0);
        return;
    }
    event->ignore();
    if (std::exchange(m_closing, true))
        return;
    // At most a bounded moment: a page that hangs must not keep the program open.
    QTimer::singleShot(kCloseSaveMs, this, &MainWindow::finishClose);
    m_page->runJavaScript(QString::fromLatin1(kStartClosingSave), [this](const QVariant& started) {
        if (started.toString() != QLatin1String("saving")) {
            finishClose();
            return;
        }
        auto* poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [this, poll] {
            m_page->runJavaScript(QStringLiteral("window.__vantrelClosingSave"),
                                  [this, poll](const QVariant& state) {
                                      if (state.toString() == QLatin1String("done")) {
                                          poll->stop();
                                          finishClose();
                                      }
                                  });
        });
        poll->start(50);
    });
}

void MainWindow::finishClose()
{
    if (std::exchange(m_closeReady, true))
        return;
    close();
}

void MainWindow::closeThenQuit(MainWindow* window)
{
    // Past the save's bound the program ends even when the window could not be closed.
    QTimer::singleShot(kCloseSaveMs + 1000, QCoreApplication::instance(),
                       [] { QCoreApplication::exit(0); });
    if (!window) {
        QCoreApplication::exit(0);
        return;
    }
    window->m_quitWhenClosed = true;
    if (window->m_closeReady)
        QCoreApplication::exit(0); // closed already: nothing left to wait for
    else
        window->close();
}

void MainWindow::reveal()
{
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

} // namespace vantrel::app
