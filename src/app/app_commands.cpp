#include "app/app_commands.h"

#include "app/host.h"
#include "app/open_files.h"
#include "app/overlay_mode.h"
#include "app/tray.h"

#include <QGuiApplication>
#include <QWebEngineView>
#include <QWindow>

#include <cmath>

namespace vantrel::app {
namespace {

// Acts on the main window whichever page called; without one nothing is done. Window
// operations report no failure worth an answer: every such command resolves null.
Handler onMainWindow(Host& host, void (*operation)(MainWindow&))
{
    return answering([&host, operation](const Args&, const Call&) -> Result<Json> {
        if (host.mainWindow)
            operation(*host.mainWindow);
        return Json(nullptr);
    });
}

// Always on top, then full screen; leaving brings back the window's earlier place and size.
Handler overlay(Host& host, bool on)
{
    return answering([&host, on](const Args&, const Call&) -> Result<Json> {
        MainWindow* window = host.mainWindow;
        if (!window)
            return Json(false);
        OverlayMode& overlay = OverlayMode::of(*window);
        return Json(on ? overlay.enter() : overlay.exit());
    });
}

// The window of the page that called: the main window, or the tray's note or recorder.
QWidget* callingWindow(Host& host, const QString& label)
{
    if (label == QLatin1String("main"))
        return host.mainWindow;
    auto tray = host.states.find<tray::TrayController>();
    return tray ? tray->window(label) : nullptr;
}

} // namespace

Result<void> addAppCommands(Host& host)
{
    return host.commands.addAll("app", {
        {"window_minimize", Window::Main, Thread::Gui,
         onMainWindow(host, [](MainWindow& w) { w.showMinimized(); })},
        {"window_maximize", Window::Main, Thread::Gui, onMainWindow(host, [](MainWindow& w) {
             if (w.isMaximized())
                 w.showNormal();
             else
                 w.showMaximized();
         })},
        {"window_close", Window::Main, Thread::Gui,
         onMainWindow(host, [](MainWindow& w) { w.close(); })},
        // Moves the calling window only. Only while the primary button is still held: a move
        // the window manager starts after the release (a quick click, a press the page got
        // late) keeps the window on the pointer until the next click.
        {"window_start_drag", Window::Main | Window::TrayNote | Window::TrayRecorder, Thread::Gui,
         answering([&host](const Args&, const Call& call) -> Result<Json> {
             if (!(QGuiApplication::mouseButtons() & Qt::LeftButton))
                 return Json(nullptr);
             if (QWidget* window = callingWindow(host, call.label)) {
                 if (QWindow* handle = window->windowHandle())
                     handle->startSystemMove();
             }
             return Json(nullptr);
         })},
        // F12 and the View menu's developer-tools entry send this; there is nothing to open.
        {"window_toggle_devtools", Window::Main, Thread::Gui,
         answering([](const Args&, const Call&) -> Result<Json> { return Json(nullptr); })},
        {"window_is_maximized", Window::Main, Thread::Gui,
         answering([&host](const Args&, const Call&) -> Result<Json> {
             return Json(host.mainWindow && host.mainWindow->isMaximized());
         })},
        // Where the main view sits on the screen, in physical pixels: the video recorder cuts
        // it out of a capture of the whole screen. Null without a main window.
        {"main_view_screen_rect", Window::Main, Thread::Gui,
         answering([&host](const Args&, const Call&) -> Result<Json> {
             QWidget* view = host.mainWindow ? host.mainWindow->view() : nullptr;
             if (!view)
                 return Json(nullptr);
             const QPoint corner = view->mapToGlobal(QPoint(0, 0));
             const double ratio = view->devicePixelRatioF();
             const auto physical = [ratio](int v) { return static_cast<int>(std::lround(v * ratio)); };
             return Json{{"x", physical(corner.x())},
                         {"y", physical(corner.y())},
                         {"width", physical(view->width())},
                         {"height", physical(view->height())}};
         })},
        // Hiding and showing again hands the keyboard focus back to the desktop while the
        // window keeps its place and size.
        {"window_blur", Window::Main, Thread::Gui, onMainWindow(host, [](MainWindow& w) {
             const bool quiet = w.testAttribute(Qt::WA_ShowWithoutActivating);
             w.setAttribute(Qt::WA_ShowWithoutActivating, true);
             w.hide();
             w.show();
             w.setAttribute(Qt::WA_ShowWithoutActivating, quiet);
         })},
        {"enter_overlay_mode", Window::Main, Thread::Gui, overlay(host, true)},
        {"exit_overlay_mode", Window::Main, Thread::Gui, overlay(host, false)},
        {"get_sync_port", Window::Main, Thread::Gui,
         answering([&host](const Args& args, const Call&) -> Result<Json> {
             auto state = host.states.get<AppState>("state", args.command());
             if (!state)
                 return fail(state.error());
             return Json((*state)->syncPort);
         })},
        {"take_pending_open_files", Window::Main, Thread::Gui,
         answering([](const Args&, const Call&) -> Result<Json> {
             return Json(open_files::pending().take());
         })},
    });
}

} // namespace vantrel::app
