#pragma once

// What the set-up hook builds and the rest of the host reaches: the fixed ports, the folders,
// the web profile and the main window.

#include "app/main_window.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class QWebEngineProfile;

namespace vantrel::app {

// Fixed at set-up.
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
    using EventSink = std::function<void(const QString& label, const QString& name,
                                         const std::string& payloadJson)>;

    explicit Host(QObject* parent = nullptr) : QObject(parent) {}

    AppState appState;
    Folders folders;
    QWebEngineProfile* profile = nullptr;
    QPointer<MainWindow> mainWindow;

    // Shows the main window; with `announce` the UI is told that bundles are waiting.
    void revealMain(bool announce);

    // Delivers an event to the window with that label; events are dropped while no channel is
    // attached (the channel buffers them once it exists).
    void emitEvent(const QString& label, const QString& name, const std::string& payloadJson);
    void setEventSink(EventSink sink) { m_eventSink = std::move(sink); }

    // Called from any thread after the hand-off listener queued paths (or got "focus"); acts
    // on the GUI thread once set-up has marked the host ready.
    void handOffArrived(bool announce);
    void markReady();

private:
    EventSink m_eventSink;
    std::atomic<bool> m_ready{false};
};

} // namespace vantrel::app
