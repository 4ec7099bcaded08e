#pragma once

// The tray icon and the quick tools it reaches without the main window: a screen snip (to the
// page or into a floating window), the audio recorder, the quick note, a new page, showing the
// main window and quitting. The snip overlay, the note and the recorder are small windows of
// their own, each with a channel bound to its label that allows only its own commands; each
// reports back through a command that the host turns into an event for the main window.

#include "core/result.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class QMenu;
class QSystemTrayIcon;

namespace vantrel::app {

class Host;
class MainWindow;

namespace tray {

// Whether the running snip came from "Screenshot Float". The lock is held only while the flag
// is read or written.
struct TraySnipState
{
    std::mutex mutex;
    bool isFloat = false;
};

struct MenuEntry
{
    const char* id; // nullptr: a separator
    const char* label;
};
const std::vector<MenuEntry>& menuEntries();

// GUI thread. Owns the icon, its menu and the tray's windows.
class TrayController final : public QObject
{
    Q_OBJECT
public:
    TrayController(Host& host, std::shared_ptr<TraySnipState> snip);
    ~TrayController() override;

    // Builds the menu and the icon; the error text when there is no icon or no tray host.
    [[nodiscard]] Result<void> install();
    // The menu's action; an unknown id does nothing.
    void handleMenu(const QString& id);

    QMenu* menu(); // built on first use
    MainWindow* window(const QString& label) const;
    void closeWindow(const QString& label);
    void closeAll();
    // Closes the windows and drops the icon and menu (before the application object goes).
    void release();

    void snipResult(const std::string& dataUrl);
    void snipCancel();

private:
    void startSnip(bool isFloat);
    void openToolWindow(const QString& label);
    MainWindow* createWindow(const QString& label, const QString& page, const QString& title,
                             const QString& initScript, bool frameless);
    void setFloat(bool value);

    Host& m_host;
    std::shared_ptr<TraySnipState> m_snip;
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon* m_icon = nullptr;
    std::map<QString, QPointer<MainWindow>> m_windows;
    unsigned m_overlayGeneration = 0;
};

// The tray area: its shared states, its six commands, the events it emits, its shut-down
// hooks and the set-up step that installs the icon.
Result<void> registerArea(Host& host);
// The set-up step; without a tray the program runs on (the reason is logged).
void installTray(Host& host);

} // namespace tray
} // namespace vantrel::app
