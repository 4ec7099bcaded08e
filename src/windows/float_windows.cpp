/*
 * Opens pictures, live items and CAD scenes as stay-on-top windows of their own and answers the
 * commands that create, move, update and close them. FloatWindows holds the windows by label and
 * is used on the GUI thread, while FloatWindowsState, guarded by its mutex, keeps each float's
 * source page and CAD scene. Creating a float records its page first and then has the GUI thread
 * build the window; the window's destruction removes the records and announces the close. Scenes
 * travel between the main window and a float through the store, which numbers each version before
 * the other side is told.
 */
#include "windows/float_windows.h"

#include "app/channel.h"
#include "app/host.h"
#include "app/init_script.h"
#include "app/main_window.h"
#include "core/log.h"
#include "sidecar/events.h"
#include "windows/embed_gui_call.h"

#include <QLayout>
#include <QMouseEvent>
#include <QWebEnginePage>
#include <QWindow>
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <functional>
#include <limits>

namespace vantrel::windows {
namespace {

const QString kMainLabel = QStringLiteral("main");
// A label is this prefix and a counter, as in `float-7`. The command checks and closeAll()
// recognise a float by the prefix alone.
constexpr char kFloatPrefix[] = "float-";
// The border of a live float that resizes it.
constexpr int kResizeBorder = 4;

std::string lowerAscii(std::string text)
{
    // The cast keeps bytes above 127, as found in UTF-8 text, from reaching std::tolower as
    // negative values, for which it is undefined.
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Half away from zero, kept within int.
int roundToInt(double value)
{
    // NaN would pass through the clamp unchanged, and converting it to int is undefined.
    if (!std::isfinite(value))
        return 0;
    // Limited while still a double: 1e12 ends as 2147483647 instead of overflowing the conversion.
    const double rounded = std::round(value);
    return int(std::clamp(rounded, double(std::numeric_limits<int>::min()),
                          double(std::numeric_limits<int>::max())));
}

Result<double> readNumber(const Json& value)
{
    if (!value.is_number())
        return fail(jsonTypeMismatch(value, "f64"));
    return value.get<double>();
}

Result<std::optional<std::int64_t>> readPage(const Json& value)
{
    if (value.is_null())
        return std::optional<std::int64_t>();
    // Tested first because the parser stores a non-negative whole number as unsigned; one above
    // the int64 maximum is refused here instead of turning negative.
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return fail(jsonValueMismatch(value, "i64"));
        return std::optional<std::int64_t>(value.get<std::int64_t>());
    }
    if (value.is_number_integer())
        return std::optional<std::int64_t>(value.get<std::int64_t>());
    // A number with a fraction part ends here too, even 2.0, because it is stored as a
    // floating-point value.
    return fail(jsonTypeMismatch(value, "i64"));
}

Result<std::optional<std::string>> readKind(const Json& value)
{
    if (value.is_null())
        return std::optional<std::string>();
    if (!value.is_string())
        return fail(jsonTypeMismatch(value, "a string"));
    return std::optional<std::string>(value.get<std::string>());
}

Result<std::optional<bool>> readLive(const Json& value)
{
    if (value.is_null())
        return std::optional<bool>();
    if (!value.is_boolean())
        return fail(jsonTypeMismatch(value, "a boolean"));
    return std::optional<bool>(value.get<bool>());
}

// The argument `key` read by `reader`, with the argument reader's wording around its error.
template <typename T>
Result<T> argument(const app::Args& args, const char* key, Result<T> (*reader)(const Json&))
{
    // A missing argument is reported in the argument reader's own words; the wording below is
    // added just for a value that is there but does not fit.
    auto object = args.required<Json>(key);
    if (!object)
        return fail(object.error());
    auto read = reader(*object);
    if (!read)
        return fail("invalid args `" + std::string(key) + "` for command `" + args.command() +
                    "`: " + read.error());
    return read;
}

struct FloatBounds
{
    double x = 0, y = 0, width = 0, height = 0;
};

Result<FloatBounds> readFloatBounds(const Json& value)
{
    if (!value.is_object())
        return fail(jsonTypeMismatch(value, "struct FloatBoundsIn"));
    FloatBounds bounds;
    // Fields are checked in this order and the first problem ends the read: `{"y": 1}` is reported
    // as missing `x`, although the sizes are missing as well. Other keys are ignored.
    const std::array<std::pair<const char*, double*>, 4> fields = {{{"x", &bounds.x},
                                                                    {"y", &bounds.y},
                                                                    {"width", &bounds.width},
                                                                    {"height", &bounds.height}}};
    for (const auto& [key, target] : fields) {
        const auto it = value.find(key);
        if (it == value.end())
            return fail(std::string("missing field `") + key + "`");
        auto number = readNumber(*it);
        if (!number)
            return fail(number.error());
        *target = *number;
    }
    return bounds;
}

// The one shape of a picture's content. The boot value, the event after each load and
// updateFloat() all use it, so the page reads the same fields whichever way the content arrives.
Json contentObject(const std::string& dataUrl, const FloatMeta& meta)
{
    return Json{{"dataUrl", dataUrl}, {"meta", floatMetaJson(meta)}};
}

// Does nothing when the host has no PanelFloatLabels, so callers need not check for it.
void withPanelLabels(app::Host& host, const std::function<void(sidecar::PanelFloatLabels&)>& fn)
{
    if (auto labels = host.states.find<sidecar::PanelFloatLabels>())
        fn(*labels);
}

// Lets a frameless live float be resized from its border, as a framed window would be.
class BorderResize final : public QObject
{
public:
    explicit BorderResize(QWidget* window) : QObject(window), m_window(window)
    {
        // The filter is a child of the window and goes with it. Mouse tracking is needed for the
        // cursor: without it, moves arrive just while a button is held.
        window->installEventFilter(this);
        window->setMouseTracking(true);
    }

protected:
    // Sees the events of the window itself, not those of the web view inside it. That leaves the
    // margin set in open() as the strip where resizing starts.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MouseMove) {
            const Qt::Edges edges = edgesAt(static_cast<QMouseEvent*>(event)->position());
            m_window->setCursor(cursorFor(edges));
        } else if (event->type() == QEvent::MouseButtonPress) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            const Qt::Edges edges = edgesAt(mouse->position());
            // A press inside the margin's inner side has no edges and is left to the window. The
            // native handle can be null until the window has been created by the system.
            if (mouse->button() == Qt::LeftButton && edges && m_window->windowHandle()) {
                // From here the window system runs the drag; the press is consumed so the widget
                // does not act on it too.
                m_window->windowHandle()->startSystemResize(edges);
                return true;
            }
        }
        return false;
    }

private:
    // In a window 300 wide, x = 3 is on the left edge and x = 296 on the right, while 4 to 295 is
    // neither. A corner yields two edges together.
    Qt::Edges edgesAt(const QPointF& at) const
    {
        Qt::Edges edges;
        if (at.x() < kResizeBorder)
            edges |= Qt::LeftEdge;
        if (at.x() >= m_window->width() - kResizeBorder)
            edges |= Qt::RightEdge;
        if (at.y() < kResizeBorder)
            edges |= Qt::TopEdge;
        if (at.y() >= m_window->height() - kResizeBorder)
            edges |= Qt::BottomEdge;
        return edges;
    }

    static Qt::CursorShape cursorFor(Qt::Edges edges)
    {
        const bool h = edges & (Qt::LeftEdge | Qt::RightEdge);
        const bool v = edges & (Qt::TopEdge | Qt::BottomEdge);
        if (h && v) {
            // Left with top and right with bottom share the falling diagonal; for the second pair
            // both tests are false, hence equal. The mixed pairs take the rising one.
            const bool main = bool(edges & Qt::LeftEdge) == bool(edges & Qt::TopEdge);
            return main ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
        }
        if (h)
            return Qt::SizeHorCursor;
        if (v)
            return Qt::SizeVerCursor;
        return Qt::ArrowCursor;
    }

    QWidget* m_window;
};

} // namespace

// Takes an object by key or an array by position in the order of kKeys, so `[320, 200, 4, "text",
// true]` equals the object with those five fields. The first field that does not fit ends the read
// with its error.
Result<FloatMeta> readFloatMeta(const Json& value)
{
    static constexpr std::array<const char*, 5> kKeys = {"width", "height", "page", "kind",
                                                         "live"};
    // Null means the field is absent. A JSON null that is present is returned like any value: the
    // optional fields accept it, while width and height refuse it as no number.
    const auto field = [&](std::size_t index) -> const Json* {
        if (value.is_array())
            return index < value.size() ? &value[index] : nullptr;
        const auto it = value.find(kKeys[index]);
        return it == value.end() ? nullptr : &*it;
    };
    if (!value.is_object() && !value.is_array())
        return fail(jsonTypeMismatch(value, "struct FloatMeta"));
    FloatMeta meta;
    for (std::size_t i = 0; i < 2; ++i) {
        const Json* found = field(i);
        if (!found) {
            if (value.is_array())
                return fail("invalid length " + std::to_string(value.size()) +
                            ", expected struct FloatMeta with 5 elements");
            return fail(std::string("missing field `") + kKeys[i] + "`");
        }
        // The size is kept twice, as a double to compute with and as the JSON value received,
        // which floatMetaJson() hands back.
        auto number = readNumber(*found);
        if (!number)
            return fail(number.error());
        (i == 0 ? meta.width : meta.height) = *number;
        (i == 0 ? meta.widthValue : meta.heightValue) = *found;
    }
    // The last three fields may be missing, so the array `[320, 200]` is accepted as it is.
    if (const Json* page = field(2)) {
        auto read = readPage(*page);
        if (!read)
            return fail(read.error());
        meta.page = *read;
    }
    if (const Json* kind = field(3)) {
        auto read = readKind(*kind);
        if (!read)
            return fail(read.error());
        meta.kind = *read;
    }
    if (const Json* live = field(4)) {
        auto read = readLive(*live);
        if (!read)
            return fail(read.error());
        meta.live = *read;
    }
    return meta;
}

Json floatMetaJson(const FloatMeta& meta)
{
    // Prefers the number as it was received, so 320 goes back as 320 and not as 320.0. Where no
    // such number was kept, the double is written.
    const auto number = [](const Json& given, double value) {
        return given.is_number() ? given : Json(value);
    };
    Json out{{"width", number(meta.widthValue, meta.width)},
             {"height", number(meta.heightValue, meta.height)},
             {"page", meta.page ? Json(*meta.page) : Json(nullptr)},
             {"kind", meta.kind ? Json(*meta.kind) : Json(nullptr)}};
    // Left out when unset, whereas page and kind are written as null.
    if (meta.live)
        out["live"] = *meta.live;
    return out;
}

// Letter case is ignored, so "Sheet" is Live. No kind and an unknown one both count as Bitmap.
FloatKind floatKindOf(const std::optional<std::string>& kind)
{
    if (!kind)
        return FloatKind::Bitmap;
    const std::string lower = lowerAscii(*kind);
    if (lower == "cad")
        return FloatKind::Cad;
    for (const char* live : {"panel", "text", "sheet"}) {
        if (lower == live)
            return FloatKind::Live;
    }
    return FloatKind::Bitmap;
}

// Rounds the requested size, then raises it to the smallest the kind allows. A bitmap gets 8
// pixels more after that step: 50x300 becomes 72x308, while the same request for a live item gives
// 160x300.
FloatWindowSpec floatWindowSpec(const FloatMeta& meta)
{
    const int w = roundToInt(meta.width);
    const int h = roundToInt(meta.height);
    FloatWindowSpec spec;
    spec.kind = floatKindOf(meta.kind);
    switch (spec.kind) {
    case FloatKind::Bitmap:
        spec.width = std::max(w, 64) + 8;
        spec.height = std::max(h, 64) + 8;
        spec.page = QStringLiteral("float-window.html");
        spec.title = QStringLiteral("Float");
        break;
    case FloatKind::Live:
        spec.width = std::max(w, 160);
        spec.height = std::max(h, 120);
        spec.page = QStringLiteral("item-float.html");
        spec.title = QStringLiteral("Float");
        spec.resizable = true;
        break;
    case FloatKind::Cad:
        spec.width = std::max(w, 720);
        spec.height = std::max(h, 520);
        spec.page = QStringLiteral("cad-float.html");
        spec.title = QStringLiteral("CAD Float");
        spec.resizable = true;
        break;
    }
    return spec;
}

// A picture float starts with its content. The other two kinds learn just which item they are, and
// the image text passed in is not used for them.
Json floatBootValue(const FloatMeta& meta, const std::string& imageDataUrl)
{
    switch (floatKindOf(meta.kind)) {
    case FloatKind::Cad:
        return Json{{"kind", "cad"}};
    case FloatKind::Live:
        // The kind has a value here, because floatKindOf() answers Live for nothing but the three
        // names it lists.
        return Json{{"kind", lowerAscii(*meta.kind)}};
    case FloatKind::Bitmap:
        break;
    }
    return contentObject(imageDataUrl, meta);
}

FloatWindows::FloatWindows(app::Host& host, std::shared_ptr<FloatWindowsState> state)
    : m_host(host), m_state(std::move(state))
{
}

// The map is moved out before the loop, so closed(), which still runs for each deleted window,
// erases from the emptied member and not from the map being walked.
FloatWindows::~FloatWindows()
{
    // Each window's destroyed handler edits the map.
    for (auto& [label, window] : std::exchange(m_windows, {})) {
        if (window)
            delete window.data();
    }
}

app::MainWindow* FloatWindows::find(const QString& label) const
{
    const auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second.data();
}

// A snapshot, because callers close or delete windows while going through it and each destruction
// edits the map.
std::vector<QString> FloatWindows::labels() const
{
    std::vector<QString> out;
    for (const auto& [label, window] : m_windows) {
        if (window)
            out.push_back(label);
    }
    return out;
}

// Builds the window on the GUI thread. False means nothing was made or registered, and
// createFloat() then takes back its records.
bool FloatWindows::open(const QString& label, const FloatMeta& meta,
                        const std::string& imageDataUrl)
{
    if (!m_host.profile || m_host.shuttingDown())
        return false;
    const FloatWindowSpec spec = floatWindowSpec(meta);
    // The boot value goes in as an init script that sets a global, so the page can read it at
    // start without waiting for an event.
    const std::string boot =
        "window.__FLOAT_BOOT__ = " + toJsonText(floatBootValue(meta, imageDataUrl)) + ";";
    app::MainWindowOptions options;
    options.title = spec.title;
    options.page = spec.page;
    options.initScript = QString::fromStdString(app::guardForAppOrigin(boot));
    options.frameless = true;
    options.transparent = false;
    options.revealOnLoad = false;
    options.saveBeforeClose = false;
    auto* window = new app::MainWindow(m_host.profile, options);
    // No owner, so it stays up while the main window is minimised; a tool window has no
    // taskbar entry and no minimise or maximise.
    window->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // Closing has to delete the window: the destroyed signal is what leads to closed(), and
    // without it the float's records would outlive it.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setObjectName(label);
    // The table's sizes hold even below what the view's layout would ask for.
    window->layout()->setSizeConstraint(QLayout::SetNoConstraint);
    window->setMinimumSize(0, 0);
    if (spec.resizable) {
        // The margin leaves a strip of the window uncovered by the web view; mouse events there
        // reach BorderResize.
        window->layout()->setContentsMargins(kResizeBorder, kResizeBorder, kResizeBorder,
                                             kResizeBorder);
        new BorderResize(window);
    }
    window->resize(spec.width, spec.height);
    // Float commands only, bound to this label.
    app::attachChannel(m_host, window->page(), label);
    // Entered before start(), so a command sent by the page as it loads already finds its window.
    m_windows[label] = window;

    const bool bitmap = spec.kind == FloatKind::Bitmap;
    // Turned into text once and kept by the connection below, which sends it again after each
    // load. The other kinds hold an empty string and send nothing.
    const std::string content = bitmap ? toJsonText(contentObject(imageDataUrl, meta)) : "";
    QPointer<app::MainWindow> guarded(window);
    // The guarded pointer covers a load that ends while the window is going away.
    connect(window->page(), &QWebEnginePage::loadFinished, this,
            [this, guarded, label, bitmap, content](bool) {
                if (!guarded)
                    return;
                // A reload shows the picture the float was opened with.
                if (bitmap && !m_host.emitTo(label, QStringLiteral("float-content"), content))
                    logLine("[float] emit float-content failed: the window shell refused it");
                guarded->raise();
            });
    // The label is captured because the window can no longer be asked for it: by the time this
    // signal arrives, its MainWindow part has been destroyed.
    connect(window, &QObject::destroyed, this, [this, label] { closed(label); });
    window->start();
    window->show();
    window->raise();
    return true;
}

// The common end of a float, whether it was closed by a command, by the user or deleted directly.
// The window entry goes first, so code reacting to the event no longer finds it.
void FloatWindows::closed(const QString& label)
{
    m_windows.erase(label);
    {
        // The block releases the mutex before the calls below, which reach into other parts of the
        // program and must not run with it held.
        std::lock_guard lock(m_state->mutex);
        m_state->pages.erase(label.toStdString());
        m_state->scenes.erase(label.toStdString());
    }
    withPanelLabels(m_host, [&](sidecar::PanelFloatLabels& labels) { labels.remove(label); });
    m_host.emitToAll(QStringLiteral("float-window-closed"), toJsonText(Json(label.toStdString())));
}

void FloatWindows::closeAll()
{
    for (const QString& label : labels()) {
        if (!label.startsWith(QLatin1String(kFloatPrefix)))
            continue;
        // Looked up again for each label, since the list is a snapshot and a window may have gone
        // in the meantime.
        if (app::MainWindow* window = find(label))
            window->close();
    }
    {
        // Closing leaves the actual deletion to the event loop, so closed() may run later. The
        // records are emptied here at once, and its erasures then find nothing to remove.
        std::lock_guard lock(m_state->mutex);
        m_state->pages.clear();
        m_state->scenes.clear();
    }
    withPanelLabels(m_host, [](sidecar::PanelFloatLabels& labels) { labels.clear(); });
}

namespace float_windows {

void close_all_floats(app::Host& host)
{
    // With the window object present, closeAll() empties the records as well, so the part below is
    // not needed.
    if (auto floats = host.states.find<FloatWindows>()) {
        floats->closeAll();
        return;
    }
    // No windows were ever opened; the maps and the list still empty.
    if (auto state = host.states.find<FloatWindowsState>()) {
        std::lock_guard lock(state->mutex);
        state->pages.clear();
        state->scenes.clear();
    }
    withPanelLabels(host, [](sidecar::PanelFloatLabels& labels) { labels.clear(); });
}

} // namespace float_windows

namespace {

// What each command body works with. The command closures share one instance, so the state and the
// window map live at least as long as the commands do.
struct Floats
{
    app::Host& host;
    std::shared_ptr<FloatWindowsState> state;
    std::shared_ptr<FloatWindows> windows;
};

// Commands that act on the calling window refuse every window but a float: in any other
// window they would close or move that window.
Result<QString> callingFloat(const app::Call& call)
{
    if (!call.label.startsWith(QLatin1String(kFloatPrefix)))
        return fail("only a float window can call " + call.name);
    return call.label;
}

// Runs on a task thread and waits for the GUI thread to build the window. Bad arguments are
// answered with an error, but a float that could not be opened is logged and answered with null.
Result<Json> createFloat(Floats& floats, const app::Args& args)
{
    auto imageDataUrl = args.required<std::string>("imageDataUrl");
    if (!imageDataUrl)
        return fail(imageDataUrl.error());
    auto meta = argument<FloatMeta>(args, "meta", readFloatMeta);
    if (!meta)
        return fail(meta.error());
    // The limit counts the bytes of the data URL's text, not those of the decoded picture.
    if (imageDataUrl->size() > kMaxFloatImageBytes)
        return fail("invalid args `imageDataUrl` for command `create_float_window`: larger "
                    "than 64 MiB");
    auto state = floats.host.states.find<FloatWindowsState>();
    if (!state) {
        logLine("[float] FloatWindowsState not managed");
        return Json(nullptr);
    }
    const FloatKind kind = floatKindOf(meta->kind);
    std::string label;
    {
        // The number is taken and the page recorded under one lock, so two creations running at
        // once do not get the same label.
        std::lock_guard lock(state->mutex);
        label = kFloatPrefix + std::to_string(state->counter);
        if (state->counter < std::numeric_limits<std::uint64_t>::max())
            ++state->counter;
        // -1 means no source page; goToSource() ignores values below 1. The entry also marks the
        // float as open for pushScene(), so it has to exist before the page can send a scene.
        state->pages[label] = meta->page.value_or(-1);
    }
    const QString qlabel = QString::fromStdString(label);
    // Reading the kind is valid because Live implies one was given. The panel's label is listed
    // before the window opens, so it is there when the page starts.
    const bool panel = kind == FloatKind::Live && lowerAscii(*meta->kind) == "panel";
    if (panel)
        withPanelLabels(floats.host, [&](sidecar::PanelFloatLabels& l) { l.add(qlabel); });

    // The lambda holds its own copies and a share of the window map, since it runs on another
    // thread than this function.
    auto windows = floats.windows;
    const bool built = awaitGui<bool>(
        floats.host,
        [windows, qlabel, meta = *meta, url = std::move(*imageDataUrl)] {
            return windows->open(qlabel, meta, url);
        },
        false);
    // No window exists whose destruction would clear the records, so the page entry and the panel
    // label made above are taken back here.
    if (!built) {
        logLine(
            "[float] create WebviewWindow failed: " +
            std::string(floats.host.shuttingDown() ? "the program is closing" : "no web profile"));
        {
            std::lock_guard lock(state->mutex);
            state->pages.erase(label);
            state->scenes.erase(label);
        }
        withPanelLabels(floats.host, [&](sidecar::PanelFloatLabels& l) { l.remove(qlabel); });
        return Json(nullptr);
    }
    return Json(label);
}

Result<Json> floatBounds(Floats& floats, const app::Call& call)
{
    auto label = callingFloat(call);
    if (!label)
        return fail(label.error());
    // A float that is already gone is no error; the caller gets null.
    app::MainWindow* window = floats.windows->find(*label);
    if (!window)
        return Json(nullptr);
    // Qt's geometry is in logical pixels already: the physical values over the scale.
    const QRect frame = window->frameGeometry();
    return Json{{"x", double(frame.x())},
                {"y", double(frame.y())},
                {"width", double(frame.width())},
                {"height", double(frame.height())}};
}

Result<Json> setFloatBounds(Floats& floats, const app::Args& args, const app::Call& call)
{
    auto label = callingFloat(call);
    if (!label)
        return fail(label.error());
    auto bounds = argument<FloatBounds>(args, "bounds", readFloatBounds);
    if (!bounds)
        return fail(bounds.error());
    app::MainWindow* window = floats.windows->find(*label);
    if (!window)
        return Json(nullptr);
    // A width of -5 becomes kMinFloatSide. The position is limited to the range of int alone,
    // because negative coordinates are valid on a screen left of or above the first.
    const auto side = [](double value) {
        return std::clamp(roundToInt(value), kMinFloatSide, kMaxFloatSide);
    };
    // move() places the frame and resize() sets the inner size. The float has no frame, so these
    // are the same values floatBounds() reports.
    window->move(roundToInt(bounds->x), roundToInt(bounds->y));
    window->resize(side(bounds->width), side(bounds->height));
    return Json(nullptr);
}

Result<Json> updateFloat(Floats& floats, const app::Args& args)
{
    auto id = args.required<std::string>("id");
    if (!id)
        return fail(id.error());
    auto imageDataUrl = args.required<std::string>("imageDataUrl");
    if (!imageDataUrl)
        return fail(imageDataUrl.error());
    auto meta = argument<FloatMeta>(args, "meta", readFloatMeta);
    if (!meta)
        return fail(meta.error());
    const QString label = QString::fromStdString(*id);
    // An id whose window has closed in the meantime gets the same null as a successful update.
    if (!floats.windows->find(label))
        return Json(nullptr);
    // The new picture and meta travel in the event alone: the window's size, its recorded source
    // page and the content sent after a reload stay as they were at opening.
    if (!floats.host.emitTo(label, QStringLiteral("float-content"),
                            toJsonText(contentObject(*imageDataUrl, *meta))))
        logLine("[float] emit float-content (update) failed: the window shell refused it");
    return Json(nullptr);
}

Result<Json> goToSource(Floats& floats, const app::Call& call)
{
    auto label = callingFloat(call);
    if (!label)
        return fail(label.error());
    std::int64_t page = -1;
    {
        // The page is copied out under the lock, and the event and the reveal follow without it.
        std::lock_guard lock(floats.state->mutex);
        const auto it = floats.state->pages.find(label->toStdString());
        if (it != floats.state->pages.end())
            page = it->second;
    }
    // Covers floats opened without a page, stored as -1, and given pages below 1.
    if (page < 1)
        return Json(nullptr);
    floats.host.emitToAll(QStringLiteral("float-navigate-to-page"), toJsonText(Json(page)));
    if (floats.host.mainWindow)
        floats.host.mainWindow->reveal();
    return Json(nullptr);
}

// The scene store's key: the `id` when it is a non-empty string, else the caller's label. A
// float addresses only its own record.
Result<std::string> sceneKey(const app::Args& args, const app::Call& call)
{
    auto id = args.optional<std::string>("id");
    if (!id)
        return fail(id.error());
    const std::string own = call.label.toStdString();
    // A caller that is no float may name any id. Without one its own label is the key, and
    // pushScene() stores nothing under a key that has no open float.
    if (!*id || (*id)->empty())
        return own;
    if (call.label.startsWith(QLatin1String(kFloatPrefix)) && **id != own)
        return fail("a float window can only address its own scene");
    return **id;
}

Result<std::optional<std::uint64_t>> readBaseGen(const app::Args& args)
{
    auto value = args.optional<Json>("baseGen");
    if (!value)
        return fail(value.error());
    if (!*value)
        return std::optional<std::uint64_t>();
    const Json& v = **value;
    if (v.is_number_unsigned())
        return std::optional<std::uint64_t>(v.get<std::uint64_t>());
    // A number that was not parsed from text can hold a non-negative value as signed, which is
    // accepted as well. Both -1 and 2.5 go on to the error.
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
        return std::optional<std::uint64_t>(std::uint64_t(v.get<std::int64_t>()));
    return fail("invalid args `baseGen` for command `" + args.command() +
                "`: " + jsonTypeMismatch(v, "u64"));
}

// The event goes to the main window when the float itself sends, else to the key's float.
void emitScene(app::Host& host, const app::Call& call, const std::string& key, const char* name,
               const Json& payload)
{
    // When `float-3` pushes its own scene the event goes to `main`; when the main window pushes
    // with the id `float-3` it goes to that float. The sender does not get its own scene back.
    const QString target =
        call.label.toStdString() == key ? kMainLabel : QString::fromStdString(key);
    if (!host.emitTo(target, QString::fromLatin1(name), toJsonText(payload)))
        logLine(std::string("[float] emit ") + name + " to " + target.toStdString() +
                " failed: the window shell refused it");
}

// The head shared by the event and the answer of getScene(); the callers add the body, the
// transfer and the `pull` flag. A `baseGen` is passed on if the sender gave one.
Json scenePacket(const std::string& key, const FloatScene& scene)
{
    Json packet{{"id", key}, {"gen", scene.gen}, {"origin", scene.origin}};
    if (scene.baseGen)
        packet["baseGen"] = *scene.baseGen;
    return packet;
}

// Stores a new version of a scene and tells the other side. The sender's `baseGen` is not compared
// with the stored version here; it is kept and passed on for the receiver to judge.
Result<Json> pushScene(Floats& floats, const app::Args& args, const app::Call& call)
{
    auto key = sceneKey(args, call);
    if (!key)
        return fail(key.error());
    auto origin = args.required<std::string>("origin");
    if (!origin)
        return fail(origin.error());
    auto body = args.required<Json>("body");
    if (!body)
        return fail(body.error());
    auto simTransfer = args.optional<Json>("simTransfer");
    if (!simTransfer)
        return fail(simTransfer.error());
    auto baseGen = readBaseGen(args);
    if (!baseGen)
        return fail(baseGen.error());

    // The body is made into text before the lock is taken, so a large scene does not hold up other
    // users of the state. The 0 is replaced by the real number below.
    FloatScene scene{*origin, toJsonText(*body), std::nullopt, 0, *baseGen};
    if (scene.body.size() > kMaxSceneBytes)
        return fail("invalid args `body` for command `float_cad_push_scene`: larger than 64 MiB");
    if (*simTransfer)
        scene.simTransfer = toJsonText(**simTransfer);
    {
        std::lock_guard lock(floats.state->mutex);
        // Only an open float has a record: a late send after its close stores nothing.
        if (!floats.state->pages.count(*key))
            return Json(nullptr);
        // The first scene of a float gets number 1 and each later one the next. At the largest
        // value the number stays where it is instead of wrapping to 0.
        const auto it = floats.state->scenes.find(*key);
        const std::uint64_t last = it == floats.state->scenes.end() ? 0 : it->second.gen;
        scene.gen = last == std::numeric_limits<std::uint64_t>::max() ? last : last + 1;
        floats.state->scenes[*key] = scene;
    }
    Json packet = scenePacket(*key, scene);
    // A body longer than kScenePullFromBytes is left out of the event, and `pull` tells the
    // receiver to ask for it with float_cad_get_scene. One of exactly that length is still sent
    // along.
    const bool pull = scene.body.size() > kScenePullFromBytes;
    if (!pull)
        packet["body"] = std::move(*body);
    if (*simTransfer)
        packet["simTransfer"] = std::move(**simTransfer);
    packet["pull"] = pull;
    // Sent after the record is stored, so a receiver that asks for the body at once finds this
    // version or a later one.
    emitScene(floats.host, call, *key, "float-cad-scene", packet);
    return Json(scene.gen);
}

Result<Json> getScene(Floats& floats, const app::Args& args, const app::Call& call)
{
    auto key = sceneKey(args, call);
    if (!key)
        return fail(key.error());
    // Copied under the lock and parsed after it, since parsing a large scene takes time.
    FloatScene scene;
    {
        std::lock_guard lock(floats.state->mutex);
        const auto it = floats.state->scenes.find(*key);
        if (it == floats.state->scenes.end())
            return Json(nullptr);
        scene = it->second;
    }
    Json packet = scenePacket(*key, scene);
    auto body = parseJson(scene.body);
    // Text that does not parse gives a null body; the rest of the packet is still answered.
    packet["body"] = body ? std::move(*body) : Json(nullptr);
    if (scene.simTransfer) {
        if (auto transfer = parseJson(*scene.simTransfer))
            packet["simTransfer"] = std::move(*transfer);
    }
    // The body is in the answer whatever its size, so there is nothing left to fetch.
    packet["pull"] = false;
    return packet;
}

// Passes a claim on without storing it or deciding who holds it; the windows that receive the
// event have to settle that.
Result<Json> claimSim(Floats& floats, const app::Args& args, const app::Call& call)
{
    auto key = sceneKey(args, call);
    if (!key)
        return fail(key.error());
    auto origin = args.required<std::string>("origin");
    if (!origin)
        return fail(origin.error());
    auto kind = args.required<std::string>("kind");
    if (!kind)
        return fail(kind.error());
    const std::string payload =
        toJsonText(Json{{"id", *key}, {"origin", *origin}, {"kind", *kind}});
    // Unlike emitScene() this goes to both sides, the sender included, and a failed delivery to
    // one does not stop the other.
    for (const QString& target : {kMainLabel, QString::fromStdString(*key)}) {
        if (!floats.host.emitTo(target, QStringLiteral("float-cad-sim"), payload))
            logLine("[float] emit float-cad-sim to " + target.toStdString() +
                    " failed: the window shell refused it");
    }
    return Json(nullptr);
}

} // namespace

Result<void> registerFloatWindows(app::Host& host)
{
    // A refused declaration ends the registration here, before a state, hook or command has been
    // added.
    if (auto declared =
            host.events.declare({"float-content", "float-window-closed", "float-live-changed",
                                 "float-navigate-to-page", "float-cad-scene", "float-cad-sim"});
        !declared)
        return declared;
    auto state = std::make_shared<FloatWindowsState>();
    // Given to the host as well as to the commands, because createFloat() and close_all_floats()
    // look these objects up by type.
    host.states.manage(state);
    auto windows = std::make_shared<FloatWindows>(host, state);
    host.states.manage(windows);
    auto floats = std::make_shared<Floats>(Floats{host, state, windows});
    // Floats go first when the main window goes, before the other areas' windows.
    host.onMainWindowDestroyed([&host] { float_windows::close_all_floats(host); },
                               app::HookOrder::First);
    // The windows must go while the application object still exists.
    host.onExit([windows] {
        // Deleted outright: close() would leave the deletion to the event loop, which may not run
        // again during exit.
        for (const QString& label : windows->labels())
            delete windows->find(label);
    });

    // Adapts a command body to the handler form the host takes and hands it the shared Floats; the
    // captured pointer keeps that object alive.
    const auto on = [floats](auto body) {
        return app::answering([floats, body](const app::Args& args, const app::Call& call) {
            return body(*floats, args, call);
        });
    };
    // Commands that pick a float by id are kept to the main window, except the scene ones, where
    // sceneKey() holds a float to its own record. The rest act on the calling float, and
    // callingFloat() still refuses the main window there.
    const app::Windows main = app::Window::Main;
    const app::Windows mainOrFloat = app::Window::Main | app::Window::Float;
    // The commands on this thread touch windows directly. create_float_window alone runs on a task
    // thread, because it waits for the GUI thread to do its part.
    const auto gui = app::Thread::Gui;
    return host.commands.addAll(
        "windows",
        {
            {"create_float_window", main, app::Thread::Tasks,
             on([](Floats& f, const app::Args& args, const app::Call&) {
                 return createFloat(f, args);
             })},
            {"close_float_window", main, gui,
             on([](Floats& f, const app::Args& args, const app::Call&) -> Result<Json> {
                 auto id = args.required<std::string>("id");
                 if (!id)
                     return fail(id.error());
                 // An unknown id is ignored, so closing a float a second time gives the same
                 // answer as the first.
                 if (app::MainWindow* window = f.windows->find(QString::fromStdString(*id)))
                     window->close();
                 return Json(nullptr);
             })},
            {"float_close_all", main, gui,
             on([](Floats& f, const app::Args&, const app::Call&) -> Result<Json> {
                 float_windows::close_all_floats(f.host);
                 return Json(nullptr);
             })},
            {"close_this_float", mainOrFloat, gui,
             on([](Floats& f, const app::Args&, const app::Call& call) -> Result<Json> {
                 auto label = callingFloat(call);
                 if (!label)
                     return fail(label.error());
                 if (app::MainWindow* window = f.windows->find(*label))
                     window->close();
                 return Json(nullptr);
             })},
            {"float_get_bounds", mainOrFloat, gui,
             on([](Floats& f, const app::Args&, const app::Call& call) {
                 return floatBounds(f, call);
             })},
            {"float_set_bounds", mainOrFloat, gui,
             on([](Floats& f, const app::Args& args, const app::Call& call) {
                 return setFloatBounds(f, args, call);
             })},
            {"update_float_window", main, gui,
             on([](Floats& f, const app::Args& args, const app::Call&) {
                 return updateFloat(f, args);
             })},
            {"set_float_live", mainOrFloat, gui,
             on([](Floats& f, const app::Args& args, const app::Call& call) -> Result<Json> {
                 auto label = callingFloat(call);
                 if (!label)
                     return fail(label.error());
                 auto live = args.required<bool>("live");
                 if (!live)
                     return fail(live.error());
                 // Nothing is recorded about the live state here; windows learn of it through this
                 // event alone.
                 f.host.emitToAll(QStringLiteral("float-live-changed"),
                                  toJsonText(Json{{"id", label->toStdString()}, {"live", *live}}));
                 return Json(nullptr);
             })},
            {"float_go_to_source", mainOrFloat, gui,
             on([](Floats& f, const app::Args&, const app::Call& call) {
                 return goToSource(f, call);
             })},
            {"float_cad_push_scene", mainOrFloat, gui,
             on([](Floats& f, const app::Args& args, const app::Call& call) {
                 return pushScene(f, args, call);
             })},
            {"float_cad_get_scene", mainOrFloat, gui,
             on([](Floats& f, const app::Args& args, const app::Call& call) {
                 return getScene(f, args, call);
             })},
            {"float_cad_claim_sim", mainOrFloat, gui,
             on([](Floats& f, const app::Args& args, const app::Call& call) {
                 return claimSim(f, args, call);
             })},
        });
}

} // namespace vantrel::windows
