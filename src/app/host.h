#pragma once

// What the areas register and the rest of the host reaches: the command registry, the shared
// states, the set-up steps, the declared event names, the asynchronous runtime, the folders,
// the web profile, the windows and their channels.

#include "app/areas.h"
#include "app/channel_stash.h"
#include "app/commands.h"
#include "app/main_window.h"
#include "app/runtime.h"
#include "app/states.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QWebEngineProfile;

namespace vantrel::app {

class BridgeObject;

enum class HookOrder { First, Last };

// The file service's and the sidecar's ports, fixed at set-up.
struct AppState
{
    std::uint16_t syncPort = 0;
    std::uint16_t sidecarPort = 0; // 0 when no sidecar runs
};

struct Folders
{
    std::filesystem::path dataFolder;
    std::string artPath;                              // display text of the art folder
    std::optional<std::filesystem::path> appData;     // per-user application data
    std::optional<std::filesystem::path> localAppData;
    std::string localAppDataError;
};

class Host final : public QObject
{
    Q_OBJECT
public:
    explicit Host(QObject* parent = nullptr);
    ~Host() override;

    CommandRegistry commands;
    StateRegistry states;
    SetupSteps setup;
    EventNames events;
    Runtime runtime;
    Folders folders;
    QWebEngineProfile* profile = nullptr;
    QPointer<MainWindow> mainWindow;

    // Grants paths to the file service (a shared state), from any thread. Before it runs
    // nothing is granted here: it grants the queued hand-off paths itself when it starts.
    void grantPaths(const std::vector<std::string>& paths);

    // Shows the main window; with `announce` the UI is told that bundles are waiting.
    void revealMain(bool announce);

    // Events, callable from any thread. The payload is JSON text, serialised once by the
    // caller. A name outside the allowed characters, or one no area declared, is refused
    // (false) and logged.
    bool emitTo(const QString& label, const QString& name, const std::string& payloadJson);
    bool emitToAll(const QString& name, const std::string& payloadJson);
    bool emitWhere(std::function<bool(const QString& label)> accept, const QString& name,
                   const std::string& payloadJson);
    // As emitWhere, with a large string the page's listeners get in the payload's `text.field`.
    bool emitWithTextWhere(std::function<bool(const QString& label)> accept, const QString& name,
                           const std::string& payloadJson, EventText text);

    // Work to end when the process exits (child processes, servers), run on the GUI thread in
    // the reverse order of registration, before the runtime and the windows go.
    void onExit(std::function<void()> hook) { m_exitHooks.push_back(std::move(hook)); }
    void runExitHooks();

    // From here on nothing new is shown: tasks asking for a window get a cancel at once.
    void beginShutdown() { m_shuttingDown.store(true); }
    bool shuttingDown() const { return m_shuttingDown.load(); }

    // The main window's destroyed hooks, run once in the order they were added; a hook added
    // with HookOrder::First runs before every other (the floats close before anything else).
    void onMainWindowDestroyed(std::function<void()> hook, HookOrder order = HookOrder::Last);
    void runMainWindowDestroyedHooks();

    // GUI thread. The channel of a page registers itself under its window's label.
    void registerBridge(BridgeObject* bridge);

    // Called from any thread after the hand-off listener took a message; acts on the GUI
    // thread once set-up has marked the host ready.
    void handOffArrived(bool announce);
    void markReady();

private:
    bool acceptsEvent(const QString& name);
    // GUI thread: hands the event to every live bridge whose label `accept` admits.
    void deliverWhere(const std::function<bool(const QString&)>& accept,
                      const std::function<void(BridgeObject&)>& deliver);

    std::map<QString, QPointer<BridgeObject>> m_bridges;
    std::vector<std::function<void()>> m_exitHooks;
    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_shuttingDown{false};
    std::vector<std::function<void()>> m_mainWindowDestroyedHooks;
};

} // namespace vantrel::app
