#include "app/channel.h"

#include "app/commands.h"
#include "app/host.h"
#include "app/runtime.h"
#include "core/log.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

namespace vantrel::app {
namespace {

constexpr const char* kBridgeName = "vantrelBridge";

QByteArray readResource(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        logLine("[channel] missing resource " + path.toStdString());
        return {};
    }
    return file.readAll();
}

} // namespace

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
