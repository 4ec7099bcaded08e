#include "app/channel.h"

#include "app/commands.h"
#include "app/host.h"
#include "app/runtime.h"
#include "core/log.h"

#include <QCoreApplication>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWidget>

#include <array>
#include <string_view>

namespace vantrel::app {
namespace {

constexpr const char* kBridgeName = "vantrelBridge";
constexpr std::string_view kMessageDialogCommand = "plugin:dialog|message";

QByteArray readResource(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        logLine("[channel] missing resource " + path.toStdString());
        return {};
    }
    return file.readAll();
}

QWidget* owningWidget(QObject* object)
{
    for (; object; object = object->parent()) {
        if (auto* widget = qobject_cast<QWidget*>(object))
            return widget;
    }
    return nullptr;
}

constexpr std::array kFloatCommands = {
    "close_this_float",      "float_get_bounds",      "float_set_bounds",
    "float_go_to_source",    "set_float_live",        "float_cad_get_scene",
    "float_cad_push_scene",  "float_cad_claim_sim",   "panel_catalog",
    "panel_subscribe",       "panel_unsubscribe",     "panel_inject",
    "panel_skin_list",       "panel_widget_plugin_list",
};

bool inList(const auto& list, const std::string& command)
{
    for (std::string_view entry : list) {
        if (entry == command)
            return true;
    }
    return false;
}

} // namespace

bool commandAllowedFor(const QString& label, const std::string& command)
{
    if (label == QLatin1String("main"))
        return true;
    if (label.startsWith(QLatin1String("float-")))
        return inList(kFloatCommands, command);
    if (label == QLatin1String("tray-note"))
        return command == "tray_note_save" || command == "tray_note_close";
    if (label == QLatin1String("tray-recorder"))
        return command == "tray_recorder_result" || command == "tray_recorder_close";
    if (label == QLatin1String("snip-overlay"))
        return command == "snip_overlay_result" || command == "snip_overlay_cancel";
    return false;
}

bool isValidEventName(const QString& name)
{
    if (name.isEmpty())
        return false;
    for (const QChar c : name) {
        if (!(c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('/') ||
              c == QLatin1Char(':') || c == QLatin1Char('_')))
            return false;
    }
    return true;
}

BridgeObject::BridgeObject(Host& host, QString label, QObject* parent)
    : QObject(parent), m_host(host), m_label(std::move(label))
{
}

void BridgeObject::invoke(int callId, const QString& name, const QString& argsJson)
{
    const std::string command = name.toStdString();
    if (command == kMessageDialogCommand) {
        showMessageDialog(callId, argsJson);
        return;
    }
    const unsigned generation = m_generation;
    // Answers may come from any thread; they are handed to the GUI thread, where the bridge
    // (if it still exists) drops those meant for a document that has since been replaced.
    auto reply = std::make_shared<Reply>(
        [self = QPointer<BridgeObject>(this), generation, callId](bool ok, std::string text) {
            postTo(QCoreApplication::instance(), [self, generation, callId, ok,
                                                 text = QString::fromStdString(text)] {
                if (self)
                    self->answer(generation, callId, ok, text);
            });
        });

    if (!commandAllowedFor(m_label, command)) {
        reply->reject("Command " + command + " not allowed in window " + m_label.toStdString());
        return;
    }
    Json args = Json::parse(argsJson.toStdString(), nullptr, false);
    if (args.is_discarded()) {
        reply->reject("invalid args for command `" + command + "`: not JSON");
        return;
    }
    if (args.is_null())
        args = Json::object();
    m_host.commands.dispatch(Call{command, std::move(args), m_label, std::move(reply)},
                             m_host.runtime);
}

void BridgeObject::answer(unsigned generation, int callId, bool ok, const QString& text)
{
    if (generation != m_generation)
        return;
    Q_EMIT replied(callId, ok, text);
}

void BridgeObject::ready()
{
    m_connected = true;
    while (!m_buffered.empty()) {
        auto [name, payload] = std::move(m_buffered.front());
        m_buffered.pop_front();
        Q_EMIT eventEmitted(name, payload);
    }
}

void BridgeObject::deliverEvent(const QString& name, const QString& payloadJson)
{
    if (m_connected) {
        Q_EMIT eventEmitted(name, payloadJson);
        return;
    }
    if (m_buffered.size() >= kMaxBufferedEvents) {
        m_buffered.pop_front();
        logLine("[channel] too many events before " + m_label.toStdString() +
                " connected; dropping the oldest");
    }
    m_buffered.emplace_back(name, payloadJson);
}

void BridgeObject::resetForNewDocument()
{
    ++m_generation;
    m_connected = false;
}

void BridgeObject::showMessageDialog(int callId, const QString& argsJson)
{
    const Json args = Json::parse(argsJson.toStdString(), nullptr, false);
    auto text = [&](const char* key, const char* fallback) {
        if (args.is_object() && args.contains(key) && args[key].is_string())
            return QString::fromStdString(args[key].get<std::string>());
        return QString::fromLatin1(fallback);
    };
    auto* box = new QMessageBox(owningWidget(this));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(text("title", "Vantrel"));
    box->setText(text("message", ""));
    const QString kind = text("kind", "info");
    box->setIcon(kind == QLatin1String("error")     ? QMessageBox::Critical
                 : kind == QLatin1String("warning") ? QMessageBox::Warning
                                                    : QMessageBox::Information);
    const QString buttons = text("buttons", "Ok");
    box->setStandardButtons(buttons == QLatin1String("OkCancel")
                                ? QMessageBox::Ok | QMessageBox::Cancel
                                : QMessageBox::Ok);
    const unsigned generation = m_generation;
    connect(box, &QMessageBox::finished, this, [this, box, generation, callId] {
        const bool ok = box->clickedButton() == box->button(QMessageBox::Ok);
        answer(generation, callId, true, ok ? QStringLiteral("\"Ok\"") : QStringLiteral("\"Cancel\""));
    });
    box->open();
}

QString shellScriptSource()
{
    // The channel client stays private to the shell: page scripts see only the shell interface.
    return QStringLiteral("(function () {\n") +
           QString::fromUtf8(readResource(QStringLiteral(":/qtwebchannel/qwebchannel.js"))) +
           QStringLiteral("\n") +
           QString::fromUtf8(readResource(QStringLiteral(":/shell/shell.js"))) +
           QStringLiteral("\n})();\n");
}

BridgeObject* attachChannel(Host& host, QWebEnginePage* page, const QString& label)
{
    auto* channel = new QWebChannel(page);
    auto* bridge = new BridgeObject(host, label, channel);
    channel->registerObject(QString::fromLatin1(kBridgeName), bridge);
    page->setWebChannel(channel);
    QObject::connect(page, &QWebEnginePage::loadStarted, bridge,
                     &BridgeObject::resetForNewDocument);

    QWebEngineScript shell;
    shell.setName(QStringLiteral("vantrel-shell"));
    shell.setInjectionPoint(QWebEngineScript::DocumentCreation);
    shell.setWorldId(QWebEngineScript::MainWorld);
    shell.setRunsOnSubFrames(false);
    shell.setSourceCode(shellScriptSource());
    page->scripts().insert(shell);

    host.registerBridge(bridge);
    return bridge;
}

} // namespace vantrel::app
