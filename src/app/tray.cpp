/*
 * Puts up the tray icon and runs the small tool windows behind it. registerArea shares one
 * TrayController between the exit hooks, the commands and the later installTray step. A menu click
 * passes through handleMenu to a tool window; that window's page answers with a command, whose
 * handler emits an event to the main window when there is something to deliver. The float flag and
 * the overlay generation tie the start of a snip to its result, so the late destruction of one
 * overlay leaves the next snip alone. Window work belongs on the GUI thread.
 */
#include "app/tray.h"

#include "app/channel.h"
#include "app/host.h"
#include "app/init_script.h"
#include "app/main_window.h"
#include "core/log.h"
#include "windows/capture.h"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWebEnginePage>

#include <cmath>

namespace vantrel::app::tray {
namespace {

// Each label serves as the key in m_windows, the window's object name and the name its channel is
// bound to, so these uses have to stay the same string.
const QString kSnipLabel = QStringLiteral("snip-overlay");
const QString kNoteLabel = QStringLiteral("tray-note");
const QString kRecorderLabel = QStringLiteral("tray-recorder");

// The failure text is a prefix that ends in "failed: "; a missing main window then logs, for
// example, "[snip] emit tray-screenshot-result failed: no window main to receive it". The payload
// is dropped in that case, not queued.
void emitLogged(Host& host, const QString& label, const char* name, const Json& payload,
                const std::string& failure)
{
    if (!host.emitTo(label, QString::fromLatin1(name), toJsonText(payload)))
        logLine(failure + "no window " + label.toStdString() + " to receive it");
}

// Both callers activate the window after this call, because the window is shown anew here.
void keepOnTop(MainWindow* window)
{
    window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    window->show(); // X11 unmaps a window whose flags change
}

} // namespace

// The ids are matched by string in handleMenu, so a new entry also needs a branch there; without
// one its click does nothing.
const std::vector<MenuEntry>& menuEntries()
{
    static const std::vector<MenuEntry> entries = {
        {"screenshot", "Screenshot"},
        {"screenshot-float", "Screenshot Float"},
        {"audio-recorder", "Audio Recorder"},
        {"quick-note", "Quick Note"},
        {nullptr, nullptr},
        {"new-page", "New Page"},
        {nullptr, nullptr},
        {"show", "Show VantrelX"},
        {nullptr, nullptr},
        {"quit", "Quit"},
    };
    return entries;
}

TrayController::TrayController(Host& host, std::shared_ptr<TraySnipState> snip)
    : m_host(host), m_snip(std::move(snip))
{
}

TrayController::~TrayController()
{
    // release() may already have run from the exit hook. Running it again does no harm, since it
    // leaves no windows listed, a null icon and no menu.
    release();
}

void TrayController::release()
{
    closeAll();
    // The icon goes before the menu because setContextMenu() does not take ownership: the icon
    // still points at m_menu until it is deleted. The exchange leaves m_icon null for a second
    // call.
    delete std::exchange(m_icon, nullptr);
    m_menu.reset();
}

QMenu* TrayController::menu()
{
    if (m_menu)
        return m_menu.get();
    m_menu = std::make_unique<QMenu>();
    for (const MenuEntry& entry : menuEntries()) {
        if (!entry.id) {
            m_menu->addSeparator();
            continue;
        }
        QAction* action = m_menu->addAction(QString::fromUtf8(entry.label));
        const QString id = QString::fromLatin1(entry.id);
        action->setObjectName(id);
        // The id is captured by value, so the action does not depend on the loop's variables.
        // Using this as the context drops the connection together with the controller.
        connect(action, &QAction::triggered, this, [this, id] { handleMenu(id); });
    }
    return m_menu.get();
}

Result<void> TrayController::install()
{
    // Both checks come before anything is created, so a failure leaves m_icon null and no menu
    // built.
    const QIcon icon = QApplication::windowIcon();
    if (icon.isNull())
        return fail("no tray icon available");
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return fail("no system tray available");
    m_icon = new QSystemTrayIcon(icon);
    m_icon->setObjectName(QStringLiteral("vantrel-tray"));
    m_icon->setToolTip(QStringLiteral("VantrelX"));
    m_icon->setContextMenu(menu());
    m_icon->show();
    return {};
}

void TrayController::handleMenu(const QString& id)
{
    if (id == QLatin1String("screenshot") || id == QLatin1String("screenshot-float")) {
        startSnip(id == QLatin1String("screenshot-float"));
    } else if (id == QLatin1String("audio-recorder")) {
        openToolWindow(kRecorderLabel);
    } else if (id == QLatin1String("quick-note")) {
        openToolWindow(kNoteLabel);
    } else if (id == QLatin1String("new-page")) {
        // The payload is JSON text, so "null" is an event without data.
        if (!m_host.emitTo(QStringLiteral("main"), QStringLiteral("tray-new-page"), "null"))
            logLine("[tray] emit tray-new-page failed: no main window");
    } else if (id == QLatin1String("show")) {
        if (m_host.mainWindow)
            m_host.mainWindow->reveal();
    } else if (id == QLatin1String("quit")) {
        // As closing the window: a dirty page gets its last save before the program ends.
        MainWindow::closeThenQuit(m_host.mainWindow);
    }
}

MainWindow* TrayController::window(const QString& label) const
{
    // A window the user closed deletes itself, which nulls its QPointer but leaves its map entry.
    // A missing entry and a stale one therefore both come back as nullptr.
    const auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second.data();
}

void TrayController::closeWindow(const QString& label)
{
    if (MainWindow* existing = window(label))
        existing->close();
    // WA_DeleteOnClose deletes the window later, from the event loop. Erasing the entry now keeps
    // window() from handing out a window that is already closing.
    m_windows.erase(label);
}

void TrayController::closeAll()
{
    for (const QString& label : {kSnipLabel, kNoteLabel, kRecorderLabel})
        closeWindow(label);
}

void TrayController::setFloat(bool value)
{
    std::lock_guard lock(m_snip->mutex);
    m_snip->isFloat = value;
}

MainWindow* TrayController::createWindow(const QString& label, const QString& page,
                                         const QString& title, const QString& initScript,
                                         bool frameless)
{
    // Both callers treat nullptr as "no web profile", log it and stop.
    if (!m_host.profile)
        return nullptr;
    MainWindowOptions options;
    options.title = title;
    options.page = page;
    options.initScript = initScript;
    options.frameless = frameless;
    options.transparent = false;
    options.revealOnLoad = false;
    options.saveBeforeClose = false;
    auto* window = new MainWindow(m_host.profile, options);
    // The window has no other owner: closing it is what frees it, and m_windows only observes it
    // through a QPointer.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setObjectName(label);
    // Clears any minimum size, so the callers can make the window as small as they need.
    window->setMinimumSize(0, 0);
    // Its own channel, bound to its label: only its own commands, no file-service token.
    attachChannel(m_host, window->page(), label);
    // This replaces whatever the label held. openToolWindow returns early if its window is still
    // open, and startSnip closes the old overlay first, so no open window loses its entry here.
    m_windows[label] = window;
    return window;
}

void TrayController::openToolWindow(const QString& label)
{
    // There is at most one window per label: a second click brings the open one forward and leaves
    // its page as it is.
    if (MainWindow* existing = window(label)) {
        existing->reveal();
        return;
    }
    // Frameless and on top: the pages draw their own title bars, which drag the window
    // (window_start_drag) and close it.
    const bool note = label == kNoteLabel;
    // Any label other than kNoteLabel opens the recorder page, so another tool window needs its
    // own case here.
    MainWindow* window =
        note ? createWindow(label, QStringLiteral("tray-note.html"), QStringLiteral("Quick Note"),
                            {}, true)
             : createWindow(label, QStringLiteral("tray-recorder.html"),
                            QStringLiteral("Audio Recorder"), {}, true);
    if (!window) {
        logLine(note ? "[tray] open note failed: no web profile"
                     : "[tray] open recorder failed: no web profile");
        return;
    }
    if (note) {
        window->resize(340, 260);
        window->setMinimumSize(200, 150);
    } else {
        window->resize(320, 260);
    }
    window->start();
    keepOnTop(window);
    window->activateWindow();
}

void TrayController::startSnip(bool isFloat)
{
    // The mode is stored now because the overlay's result command carries only the picture;
    // snipResult reads the flag to choose between the two result events.
    setFloat(isFloat);
    // The old overlay is closed before the capture starts, and its label becomes free for the new
    // one.
    closeWindow(kSnipLabel);

    const auto shot = capture::capture_primary_monitor();
    if (!shot) {
        logLine("[snip] capture_primary_image failed; aborting tray snip");
        return;
    }
    auto dataUrl = capture::png_data_url(shot->rgba, shot->width, shot->height);
    if (!dataUrl) {
        logLine("[snip] png_data_url failed; aborting tray snip");
        return;
    }
    // The picture reaches the overlay by two routes: as the global window.__SNIP_BOOT__ set by the
    // init script, and as the snip-screenshot event once loading has finished. Both carry the same
    // object.
    const Json boot{{"dataUrl", *dataUrl}, {"scaleFactor", shot->scaleFactor}};
    const std::string bootScript = "window.__SNIP_BOOT__ = " + toJsonText(boot) + ";";
    MainWindow* overlay =
        createWindow(kSnipLabel, QStringLiteral("snip-overlay.html"),
                     QStringLiteral("Screenshot Selection"),
                     QString::fromStdString(guardForAppOrigin(bootScript)), true);
    if (!overlay) {
        logLine("[snip] no web profile for the overlay");
        // No overlay exists whose end could clear the flag, so it is cleared here.
        setFloat(false);
        return;
    }
    // The captured position and size are divided by the scale to get Qt's device-independent
    // units: 3840 by 2160 at scale 2 becomes 1920 by 1080, and a width of 2560 at 1.5 rounds to
    // 1707. A scale of zero or less counts as 1, which also avoids dividing by zero.
    const double scale = shot->scaleFactor > 0 ? shot->scaleFactor : 1.0;
    overlay->setGeometry(int(std::lround(shot->x / scale)), int(std::lround(shot->y / scale)),
                         int(std::lround(shot->width / scale)),
                         int(std::lround(shot->height / scale)));
    // Only the current overlay's end clears the flag: closing the previous one must not clear
    // the flag a new snip has just set.
    const unsigned generation = ++m_overlayGeneration;
    // This covers an overlay closed without either command, for instance by the window manager. If
    // overlay 1 is replaced by overlay 2, the late signal from 1 compares 1 with 2 and leaves the
    // flag alone.
    connect(overlay, &QObject::destroyed, this, [this, generation] {
        if (generation == m_overlayGeneration)
            setFloat(false);
    });
    // The overlay can be closed while its page is still loading, so the handler holds a QPointer
    // and checks it before use.
    QPointer<MainWindow> guarded(overlay);
    // The handler ignores the load's outcome and runs once, so a reload does not send the picture
    // again. It holds its own copy of boot, which outlives this function.
    connect(overlay->page(), &QWebEnginePage::loadFinished, this,
            [this, guarded, boot](bool) {
                if (!guarded)
                    return;
                if (!m_host.emitTo(kSnipLabel, QStringLiteral("snip-screenshot"),
                                   toJsonText(boot)))
                    logLine("[snip] emit snip-screenshot failed: no overlay window");
                keepOnTop(guarded);
                guarded->raise();
                guarded->activateWindow();
            },
            Qt::SingleShotConnection);
    overlay->start();
    overlay->show();
}

void TrayController::snipResult(const std::string& dataUrl)
{
    bool wasFloat = false;
    {
        // Reading and clearing happen under one lock, so a result uses up the flag. The block ends
        // the lock before any window is closed.
        std::lock_guard lock(m_snip->mutex);
        wasFloat = std::exchange(m_snip->isFloat, false);
    }
    // This overlay's end must not touch the flag of a later snip.
    ++m_overlayGeneration;
    closeWindow(kSnipLabel);
    // An empty picture ends the snip without an event; the overlay is already closed and the flag
    // cleared.
    if (dataUrl.empty())
        return;
    const char* name = wasFloat ? "tray-screenshot-float-result" : "tray-screenshot-result";
    emitLogged(m_host, QStringLiteral("main"), name, Json(dataUrl),
               std::string("[snip] emit ") + name + " failed: ");
}

void TrayController::snipCancel()
{
    // Raising the generation turns the overlay's later destroyed signal into a no-op; the flag is
    // cleared directly below instead.
    ++m_overlayGeneration;
    closeWindow(kSnipLabel);
    setFloat(false);
}

Result<void> registerArea(Host& host)
{
    // A refused declaration returns before any state, hook or command of this area is registered.
    if (auto declared = host.events.declare({"tray-new-page", "snip-screenshot",
                                             "tray-screenshot-result",
                                             "tray-screenshot-float-result", "tray-audio-result",
                                             "tray-note-result"});
        !declared)
        return declared;
    // The icon waits for the page's first load: the tray's desktop calls would hold the GUI
    // thread while it serves the loading page.
    host.setup.add(
        SetupPhase::Tray, "tray",
        [](SetupContext& context) -> Result<void> {
            context.afterPageLoaded([&host = context.host] { installTray(host); });
            return {};
        },
        SetupSteps::InSmokeRuns::Skip);

    auto snip = std::make_shared<TraySnipState>();
    host.states.manage(snip);
    // The hooks and command handlers below hold this shared pointer too, so the controller can
    // outlive the application object. That is why its widgets are dropped by an explicit release()
    // and not left to the destructor.
    auto controller = std::make_shared<TrayController>(host, snip);
    host.states.manage(controller);
    // Windows and menus must go while the application object still exists.
    host.onExit([controller] { controller->release(); });
    // The tools report to the main window, so they are closed along with it.
    host.onMainWindowDestroyed([controller] { controller->closeAll(); });

    // Adapts a handler taking the controller and the arguments to the form the command table
    // wants, and keeps the controller alive for as long as the command exists.
    const auto on = [controller](auto body) {
        return answering([controller, body](const Args& args, const Call&) -> Result<Json> {
            return body(*controller, args);
        });
    };
    // Each tool window calls only its own commands (the main window may call them all).
    const Windows fromSnip = Window::Main | Window::SnipOverlay;
    const Windows fromRecorder = Window::Main | Window::TrayRecorder;
    const Windows fromNote = Window::Main | Window::TrayNote;
    return host.commands.addAll("tray", {
        {"snip_overlay_result", fromSnip, Thread::Gui,
         on([](TrayController& tray, const Args& args) -> Result<Json> {
             auto dataUrl = args.required<std::string>("dataUrl");
             if (!dataUrl)
                 return fail(dataUrl.error());
             tray.snipResult(*dataUrl);
             return Json(nullptr);
         })},
        {"snip_overlay_cancel", fromSnip, Thread::Gui,
         on([](TrayController& tray, const Args&) -> Result<Json> {
             tray.snipCancel();
             return Json(nullptr);
         })},
        {"tray_recorder_result", fromRecorder, Thread::Gui,
         on([&host](TrayController& tray, const Args& args) -> Result<Json> {
             auto audio = args.required<std::string>("audioDataUrl");
             if (!audio)
                 return fail(audio.error());
             // Both arguments are checked before the window is closed, so a malformed call returns
             // an error and leaves the recorder open.
             auto duration = args.required<double>("durationSec");
             if (!duration)
                 return fail(duration.error());
             tray.closeWindow(kRecorderLabel);
             if (!audio->empty())
                 emitLogged(host, QStringLiteral("main"), "tray-audio-result",
                            Json{{"audioDataUrl", *audio}, {"durationSec", *duration}},
                            "[tray] emit tray-audio-result failed: ");
             return Json(nullptr);
         })},
        {"tray_recorder_close", fromRecorder, Thread::Gui,
         on([](TrayController& tray, const Args&) -> Result<Json> {
             tray.closeWindow(kRecorderLabel);
             return Json(nullptr);
         })},
        {"tray_note_save", fromNote, Thread::Gui,
         on([&host](TrayController&, const Args& args) -> Result<Json> {
             auto text = args.required<std::string>("text");
             if (!text)
                 return fail(text.error());
             // Saving does not close the note; that takes a separate tray_note_close. Empty text
             // is accepted but sends no event.
             if (!text->empty())
                 emitLogged(host, QStringLiteral("main"), "tray-note-result", Json(*text),
                            "[tray] emit tray-note-result failed: ");
             return Json(nullptr);
         })},
        {"tray_note_close", fromNote, Thread::Gui,
         on([](TrayController& tray, const Args&) -> Result<Json> {
             tray.closeWindow(kNoteLabel);
             return Json(nullptr);
         })},
    });
}

void installTray(Host& host)
{
    // The lookup is by type and finds the controller that registerArea stored; without one there
    // is nothing to install.
    auto controller = host.states.find<TrayController>();
    if (!controller)
        return;
    if (auto installed = controller->install(); !installed)
        logLine("[tray] install failed (continuing without tray): " + installed.error());
}

} // namespace vantrel::app::tray
