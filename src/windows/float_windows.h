#pragma once

// Floating windows: one page item or picture in a small frameless window that stays on top
// outside the main window. The UI decides what a float shows; the host opens, tracks, moves and
// closes them, delivers a bitmap float's picture, and relays a float's Live toggle and its
// "show my source page" request to the main window. Labels are "float-N", never reused in a run.

#include "core/json.h"
#include "core/result.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::app {
class Host;
class MainWindow;
} // namespace vantrel::app

namespace vantrel::windows {

// The scene store's record of one live float (filled by the scene commands).
struct FloatScene
{
    std::string origin;
    std::string body; // compact JSON text
    std::optional<std::string> simTransfer;
    std::uint64_t gen = 0;
    std::optional<std::uint64_t> baseGen; // the generation the body was built on, when given
};

// One per run, behind one lock held only for these maps and the counter.
struct FloatWindowsState
{
    std::mutex mutex;
    std::uint64_t counter = 1;                 // number of the next label
    std::map<std::string, std::int64_t> pages; // label -> source page, -1 when none
    std::map<std::string, FloatScene> scenes;  // label -> the live float's scene
};

// The request's description of what a float shows.
struct FloatMeta
{
    double width = 0;
    double height = 0;
    std::optional<std::int64_t> page;
    std::optional<std::string> kind; // as given
    std::optional<bool> live;
    Json widthValue; // width and height as received (1 stays 1, not 1.0)
    Json heightValue;
};

// Reads a FloatMeta from an object or an array in key order (width, height, page, kind, live).
// The error is the reader's text ("missing field `width`", "invalid type: ...").
Result<FloatMeta> readFloatMeta(const Json& value);
// The meta as received: width, height, page and kind (null when absent), live when given.
Json floatMetaJson(const FloatMeta& meta);

enum class FloatKind { Bitmap, Live, Cad };

// "cad" in any ASCII case is a CAD float, "panel", "text" and "sheet" live floats, anything
// else (or nothing) a bitmap float.
FloatKind floatKindOf(const std::optional<std::string>& kind);

// The window a request opens, in logical pixels.
struct FloatWindowSpec
{
    FloatKind kind = FloatKind::Bitmap;
    int width = 0;
    int height = 0;
    QString page; // relative to the app's origin
    QString title;
    bool resizable = false; // by its border
};
FloatWindowSpec floatWindowSpec(const FloatMeta& meta);

// The boot value that the float's start-up script assigns to window.__FLOAT_BOOT__.
Json floatBootValue(const FloatMeta& meta, const std::string& imageDataUrl);

// Sizes a float page may set, in logical pixels.
inline constexpr int kMinFloatSide = 64;
inline constexpr int kMaxFloatSide = 16384;
// The largest picture a float is opened with.
inline constexpr std::size_t kMaxFloatImageBytes = std::size_t(64) << 20;
// A scene body longer than this (compact JSON text) is announced with `pull` and fetched.
inline constexpr std::size_t kScenePullFromBytes = 180000;
// The largest scene body the store takes.
inline constexpr std::size_t kMaxSceneBytes = std::size_t(64) << 20;

// GUI thread. The open floats by label.
class FloatWindows final : public QObject
{
    Q_OBJECT
public:
    FloatWindows(app::Host& host, std::shared_ptr<FloatWindowsState> state);
    ~FloatWindows() override;

    // Opens a float for an accepted request under a label already taken; false when the window
    // cannot be built (no web profile), with the label's entries removed again.
    bool open(const QString& label, const FloatMeta& meta, const std::string& imageDataUrl);
    app::MainWindow* find(const QString& label) const;
    std::vector<QString> labels() const;
    // Closes every float (the destroyed handlers follow) and empties the maps and the list.
    void closeAll();

private:
    void closed(const QString& label);

    app::Host& m_host;
    std::shared_ptr<FloatWindowsState> m_state;
    std::map<QString, QPointer<app::MainWindow>> m_windows;
};

// The floats' part of the windows area: the state, the nine commands and the three scene
// commands, the events, and the main window's first destroyed hook.
Result<void> registerFloatWindows(app::Host& host);

namespace float_windows {
// Closes every float window and empties the maps and the panel float list; the counter stays.
void close_all_floats(app::Host& host);
} // namespace float_windows

} // namespace vantrel::windows
