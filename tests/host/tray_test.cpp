// The tray's menu and its snip flag, through the controller the icon uses.

#include "app/host.h"
#include "app/tray.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>

#include <gtest/gtest.h>

using namespace vantrel::app;
using namespace vantrel::app::tray;

// Drives the tray controller directly: one test flattens its menu into a single string, the other
// sets the shared snip flag by hand and checks which calls clear it. Both call guiApp() before
// they build the host and controller, and release() before these go out of scope.
QGuiApplication& guiApp(); // clipboard_test.cpp

TEST(Tray, MenuInOrderWithItsSeparators)
{
    guiApp();
    Host host;
    TrayController tray(host, std::make_shared<TraySnipState>());
    QStringList shown;
    for (const QAction* action : tray.menu()->actions())
        shown << (action->isSeparator() ? QStringLiteral("|") : action->text());
    EXPECT_EQ(shown.join(QLatin1Char(',')),
              QStringLiteral("Screenshot,Screenshot Float,Audio Recorder,Quick Note,|,New Page,|,"
                             "Show VantrelX,|,Quit"));
    tray.release();
}

TEST(Tray, CancelClearsTheFloatFlagAndAResultWithoutWindowsEmitsNothing)
{
    guiApp();
    Host host;
    auto snip = std::make_shared<TraySnipState>();
    TrayController tray(host, snip);
    snip->isFloat = true;
    tray.snipCancel();
    EXPECT_FALSE(snip->isFloat);
    // Raised again because the cancel above cleared it; otherwise the check after snipResult()
    // would prove nothing.
    snip->isFloat = true;
    tray.snipResult("");
    EXPECT_FALSE(snip->isFloat);
    tray.handleMenu(QStringLiteral("no-such-item")); // does nothing
    tray.release();
}
