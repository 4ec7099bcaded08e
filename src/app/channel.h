#pragma once

// The command channel of one page: a QWebChannel holding one bridge object bound to the
// window's label. The page's shell script (injected before page scripts) calls `invoke` with a
// call id, the command name and the arguments as JSON text; the registry checks that the
// command accepts this window and answers through `replied`. Events reach the page through
// `eventEmitted`; those emitted before the page's script has connected are kept (up to a
// bound) and delivered once it has.

#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <string>
#include <utility>

class QWebChannel;
class QWebEnginePage;

namespace vantrel::app {

class Host;

class BridgeObject final : public QObject
{
    Q_OBJECT
public:
    static constexpr std::size_t kMaxBufferedEvents = 512;

    BridgeObject(Host& host, QString label, QObject* parent);

    const QString& label() const { return m_label; }

    Q_INVOKABLE void invoke(int callId, const QString& name, const QString& argsJson);
    Q_INVOKABLE void ready();

    // GUI thread only. Delivered now when the page is connected, else buffered.
    void deliverEvent(const QString& name, const QString& payloadJson);
    // A new document is loading: answers for the old one are dropped, events buffered again.
    void resetForNewDocument();

Q_SIGNALS:
    void replied(int callId, bool ok, const QString& text);
    void eventEmitted(const QString& name, const QString& payloadJson);

private:
    void answer(unsigned generation, int callId, bool ok, const QString& text);

    Host& m_host;
    QString m_label;
    unsigned m_generation = 0;
    bool m_connected = false;
    std::deque<std::pair<QString, QString>> m_buffered;
};

// Gives a page its channel and shell script. Only pages of the app's own origin get a channel:
// the shell script checks the origin and the frame before it connects.
BridgeObject* attachChannel(Host& host, QWebEnginePage* page, const QString& label);

// The shell script: the web channel client and the `invoke`/`listen` interface.
QString shellScriptSource();

// Event names hold letters, digits, "-", "/", ":" and "_" only.
bool isValidEventName(const QString& name);

} // namespace vantrel::app
