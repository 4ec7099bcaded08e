#pragma once

// The command channel of one page: a QWebChannel holding one bridge object bound to the
// window's label. The page's shell script (injected before page scripts) calls `invoke` with a
// call id, the command name and the arguments as JSON text; the registry checks that the
// command accepts this window and answers through `replied`. Events reach the page through
// `eventEmitted`; those emitted before the page's script has connected are kept (up to a
// bound) and delivered once it has. Large texts skip the JSON round trips where they can:
// `invokeWithStrings` carries large argument strings as arguments of their own, and an event
// payload or an answer of a megabyte or more is stashed (channel_stash.h) and announced by
// `eventStashed` or `repliedStashed`, so the GUI thread never serialises it. An event with a
// large string value (a received picture's data URL) stashes that string alone and announces
// it by `eventWithText`; the page reads it as text and puts it into the payload. An answer
// given with Reply::resolveWithText goes the same way, announced by `repliedWithText`.

#include "app/channel_stash.h"
#include "core/json.h"
#include "core/result.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QWebChannel;
class QWebEnginePage;

namespace vantrel::app {

class Host;
class Reply;

class BridgeObject final : public QObject
{
    Q_OBJECT
public:
    static constexpr std::size_t kMaxBufferedEvents = 512;

    BridgeObject(Host& host, QString label, QObject* parent);

    const QString& label() const { return m_label; }

    Q_INVOKABLE void invoke(int callId, const QString& name, const QString& argsJson);
    // As invoke, with `strings` put in place first: `pathsJson` holds one path per string, an
    // array of object keys and array indexes that must lead to a null in the arguments.
    Q_INVOKABLE void invokeWithStrings(int callId, const QString& name, const QString& argsJson,
                                       const QString& pathsJson, const QStringList& strings);
    Q_INVOKABLE void ready();

    // GUI thread only. Delivered now when the page is connected, else buffered.
    void deliverEvent(const QString& name, const QString& payloadJson);
    // A large payload: stashed and announced by id once the page is connected (sent inline
    // when the stash is full).
    void deliverStashedEvent(const QString& name, std::shared_ptr<const std::string> payload);
    // An event whose large string goes to the stash (inline in the payload when the stash is
    // full), delivered or buffered as deliverEvent does.
    void deliverEventWithText(const QString& name, const QString& payloadJson,
                              const EventText& text);
    // A new document is loading: answers for the old one are dropped, events buffered again.
    void resetForNewDocument();

Q_SIGNALS:
    void replied(int callId, bool ok, const QString& text);
    void repliedStashed(int callId, const QString& id);
    void repliedWithText(int callId, const QString& json, const QString& field,
                         const QString& id);
    void eventEmitted(const QString& name, const QString& payloadJson);
    void eventStashed(const QString& name, const QString& id);
    void eventWithText(const QString& name, const QString& payloadJson, const QString& field,
                        const QString& id);

private:
    struct Buffered
    {
        QString name;
        QString payload;
        std::shared_ptr<const std::string> stashed;
        std::optional<EventText> text;
    };
    std::shared_ptr<Reply> replyFor(int callId);
    void emitStashed(const QString& name, std::shared_ptr<const std::string> payload);
    void emitWithText(const QString& name, const QString& payloadJson, const EventText& text);
    void buffer(Buffered event);
    void answer(unsigned generation, int callId, bool ok, const QString& text);
    void answerStashed(unsigned generation, int callId, const QString& id);
    void answerWithText(unsigned generation, int callId, const QString& json,
                        const QString& field, const QString& id);

    Host& m_host;
    QString m_label;
    unsigned m_generation = 0;
    bool m_connected = false;
    std::deque<Buffered> m_buffered;
};

// Gives a page its channel and shell script, and answers its permission requests for its label
// (page_permissions.h). Only pages of the app's own origin get a channel: the shell script
// checks the origin and the frame before it connects.
BridgeObject* attachChannel(Host& host, QWebEnginePage* page, const QString& label);

// The shell script: the web channel client and the `invoke`/`listen` interface.
QString shellScriptSource();

// Puts each string at its path (see invokeWithStrings) into `args`.
Result<void> placeStrings(Json& args, const std::string& pathsJson,
                          std::vector<std::string> strings);

// Event names hold letters, digits, "-", "/", ":" and "_" only.
bool isValidEventName(const QString& name);

} // namespace vantrel::app
