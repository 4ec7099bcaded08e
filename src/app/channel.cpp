/*
 * Carries calls, answers and events between one page and the program. A call enters through
 * `invoke` or `invokeWithStrings`, gets a Reply tied to the current document and goes to the
 * command registry; its answer may be given on any thread and is posted back to the GUI thread
 * before a signal takes it to the page. Events are emitted directly once the page has called
 * `ready`, and wait in a queue before that. Large texts go through the shared ChannelStash with
 * just their id in the signal, and inline when the stash has no room. A generation number, raised
 * with each page load, separates answers for the present document from those for an earlier one.
 */
#include "app/channel.h"

#include "app/channel_stash.h"

#include "app/commands.h"
#include "app/host.h"
#include "app/page_permissions.h"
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

// The key under which the web channel's client lists the bridge among its objects; the page's
// script has to use the same one.
constexpr const char* kBridgeName = "vantrelBridge";

// A missing resource is logged and read as empty, so callers go on with an incomplete script
// rather than an error.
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

// Follows each path from the root of `args` and fills the null at its end. With args
// {"file":{"data":null}}, paths [["file","data"]] and strings ["abc"], the result is
// {"file":{"data":"abc"}}. A failure leaves the strings placed so far in `args`, so the caller
// must then discard it.
Result<void> placeStrings(Json& args, const std::string& pathsJson,
                          std::vector<std::string> strings)
{
    // With exceptions off, bad JSON gives a discarded value; that is not an array, so the next
    // test catches it too. Paths and strings pair up by index, hence the equal counts.
    const Json paths = Json::parse(pathsJson, nullptr, false);
    if (!paths.is_array() || paths.size() != strings.size())
        return fail("string paths unreadable");
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!paths[i].is_array())
            return fail("string path unreadable");
        Json* at = &args;
        for (const Json& step : paths[i]) {
            // A step has to suit the value it enters: a key for an object, an index within bounds
            // for an array. An index of -1 is not unsigned and fails, and nothing is ever created
            // along the way.
            if (at->is_object() && step.is_string()) {
                auto found = at->find(step.get<std::string>());
                if (found == at->end())
                    return fail("string path not found");
                at = &*found;
            } else if (at->is_array() && step.is_number_unsigned() &&
                       step.get<std::size_t>() < at->size()) {
                at = &(*at)[step.get<std::size_t>()];
            } else {
                return fail("string path not found");
            }
        }
        // Just a null may be filled, so real arguments are not overwritten, and the same path
        // given twice fails the second time.
        if (!at->is_null())
            return fail("string path not found");
        *at = std::move(strings[i]);
    }
    return {};
}

// Letters and digits are meant in the Unicode sense, so "é" passes. The "*" of a declared family
// does not: it belongs in declarations, not in emitted names.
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

// Builds the two ways to answer a call: `whole` for a finished text, `apart` for JSON with one
// large string kept out of it. Both capture the generation at the time of the call, so a call made
// in generation 3 whose answer comes after a reload, in generation 4, is dropped.
std::shared_ptr<Reply> BridgeObject::replyFor(int callId)
{
    const unsigned generation = m_generation;
    // Answers may come from any thread; they are handed to the GUI thread, where the bridge
    // (if it still exists) drops those meant for a document that has since been replaced.
    // A large answer is stashed on the answering thread and announced by id.
    auto whole = [self = QPointer<BridgeObject>(this), generation, callId](bool ok,
                                                                            std::string text) {
        // Errors are not stashed whatever their size, since the stashed signal has no field to say
        // that a call failed.
        if (ok && text.size() >= ChannelStash::kStashFromBytes) {
            auto stashed = std::make_shared<const std::string>(std::move(text));
            if (auto id = ChannelStash::instance().put(stashed)) {
                postTo(QCoreApplication::instance(),
                       [self, generation, callId, id = QString::fromStdString(*id)] {
                           // The QPointer is tested inside the posted work, on the bridge's own
                           // thread, as the bridge may vanish between posting and running. The
                           // text is then taken out of the stash, because no page will ask for it.
                           if (self)
                               self->answerStashed(generation, callId, id);
                           else
                               ChannelStash::instance().take(id.toStdString());
                       });
                return;
            }
            // The stash had no room. The text was moved into a shared const string, so it is
            // copied back to be sent inline.
            text = *stashed;
        }
        postTo(QCoreApplication::instance(),
               [self, generation, callId, ok, text = QString::fromStdString(text)] {
                   if (self)
                       self->answer(generation, callId, ok, text);
               });
    };
    // An answer with a large string value (a picture's Base64): the string is stashed alone
    // and read by the page as text, so neither side writes or parses it as JSON.
    auto apart = [self = QPointer<BridgeObject>(this), generation, callId,
                  whole](std::string json, std::string field,
                         std::shared_ptr<const std::string> text) {
        // The string is measured alone, not the JSON around it. A small string, or one the stash
        // cannot take, falls through to the joined form below.
        if (text->size() >= ChannelStash::kStashFromBytes) {
            if (auto id = ChannelStash::instance().put(text)) {
                postTo(QCoreApplication::instance(),
                       [self, generation, callId, json = QString::fromStdString(json),
                        field = QString::fromStdString(field), id = QString::fromStdString(*id)] {
                           if (self)
                               self->answerWithText(generation, callId, json, field, id);
                           else
                               ChannelStash::instance().take(id.toStdString());
                       });
                return;
            }
        }
        // The joined text goes through `whole`, which applies its own size test, so many small
        // parts can still add up to a stashed answer.
        Json value = Json::parse(json, nullptr, false);
        value[field] = *text;
        whole(true, toJsonText(value));
    };
    return std::make_shared<Reply>(std::move(whole), std::move(apart));
}

void BridgeObject::invoke(int callId, const QString& name, const QString& argsJson)
{
    // Empty path text means there is nothing to place.
    invokeWithStrings(callId, name, argsJson, QString(), QStringList());
}

void BridgeObject::invokeWithStrings(int callId, const QString& name, const QString& argsJson,
                                     const QString& pathsJson, const QStringList& strings)
{
    const std::string command = name.toStdString();
    // Made before the arguments are parsed, so that malformed ones are also answered to the page
    // under its call id.
    auto reply = replyFor(callId);
    Json args = Json::parse(argsJson.toStdString(), nullptr, false);
    if (args.is_discarded()) {
        reply->reject("invalid args for command `" + command + "`: not JSON");
        return;
    }
    // A page may send null for "no arguments"; commands then get an empty object. This comes
    // before the strings are placed, so an empty path cannot replace the arguments as a whole.
    if (args.is_null())
        args = Json::object();
    if (!pathsJson.isEmpty()) {
        std::vector<std::string> texts;
        texts.reserve(std::size_t(strings.size()));
        for (const QString& text : strings)
            texts.push_back(text.toStdString());
        if (auto placed = placeStrings(args, pathsJson.toStdString(), std::move(texts));
            !placed) {
            reply->reject("invalid args for command `" + command + "`: " + placed.error());
            return;
        }
    }
    // The label comes from the bridge and not from the page's message, so a page cannot pass
    // itself off as another window.
    m_host.commands.dispatch(Call{command, std::move(args), m_label, std::move(reply)},
                             m_host.runtime);
}

void BridgeObject::answer(unsigned generation, int callId, bool ok, const QString& text)
{
    // This runs on the GUI thread, as does resetForNewDocument, so the generation needs no lock.
    if (generation != m_generation)
        return;
    Q_EMIT replied(callId, ok, text);
}

void BridgeObject::answerStashed(unsigned generation, int callId, const QString& id)
{
    // Call ids may repeat in a new document, so a late answer could otherwise settle the wrong
    // call there.
    if (generation != m_generation) {
        ChannelStash::instance().take(id.toStdString()); // nobody will read it
        return;
    }
    Q_EMIT repliedStashed(callId, id);
}

void BridgeObject::answerWithText(unsigned generation, int callId, const QString& json,
                                  const QString& field, const QString& id)
{
    if (generation != m_generation) {
        ChannelStash::instance().take(id.toStdString()); // nobody will read it
        return;
    }
    Q_EMIT repliedWithText(callId, json, field, id);
}

// Marks the page as connected and sends the waiting events in the order they came. Large texts
// enter the stash only now, so events waiting for a slow page take up no room in it.
void BridgeObject::ready()
{
    m_connected = true;
    while (!m_buffered.empty()) {
        // Moved out and removed before the signal, so the event stays whole even if the queue
        // changes while it is being emitted.
        Buffered event = std::move(m_buffered.front());
        m_buffered.pop_front();
        // Each deliver function fills at most one of `text` and `stashed`; neither means a plain
        // event.
        if (event.text)
            emitWithText(event.name, event.payload, *event.text);
        else if (event.stashed)
            emitStashed(event.name, std::move(event.stashed));
        else
            Q_EMIT eventEmitted(event.name, event.payload);
    }
}

// Keeps at most kMaxBufferedEvents waiting: with 512 in the queue, the next one pushes out the
// first.
void BridgeObject::buffer(Buffered event)
{
    if (m_buffered.size() >= kMaxBufferedEvents) {
        m_buffered.pop_front();
        logLine("[channel] too many events before " + m_label.toStdString() +
                " connected; dropping the oldest");
    }
    m_buffered.push_back(std::move(event));
}

void BridgeObject::deliverEvent(const QString& name, const QString& payloadJson)
{
    if (m_connected) {
        Q_EMIT eventEmitted(name, payloadJson);
        return;
    }
    buffer({name, payloadJson, nullptr, std::nullopt});
}

void BridgeObject::emitStashed(const QString& name, std::shared_ptr<const std::string> payload)
{
    // A copy of the pointer goes to the stash, since the payload is still needed for the inline
    // form when `put` returns nothing.
    if (auto id = ChannelStash::instance().put(payload)) {
        Q_EMIT eventStashed(name, QString::fromStdString(*id));
        return;
    }
    Q_EMIT eventEmitted(name, QString::fromStdString(*payload));
}

void BridgeObject::deliverStashedEvent(const QString& name,
                                       std::shared_ptr<const std::string> payload)
{
    if (m_connected) {
        emitStashed(name, std::move(payload));
        return;
    }
    buffer({name, QString(), std::move(payload), std::nullopt});
}

void BridgeObject::emitWithText(const QString& name, const QString& payloadJson,
                                const EventText& text)
{
    if (auto id = ChannelStash::instance().put(text.text)) {
        Q_EMIT eventWithText(name, payloadJson, QString::fromStdString(text.field),
                             QString::fromStdString(*id));
        return;
    }
    // Without a stash entry the string has to go back into the payload, which means parsing it
    // again. Only an object can take the field; an event with another payload is logged and not
    // sent.
    Json payload = Json::parse(payloadJson.toStdString(), nullptr, false);
    if (!payload.is_object()) {
        logLine("[channel] event " + name.toStdString() + " with a text has no object payload");
        return;
    }
    payload[text.field] = *text.text;
    Q_EMIT eventEmitted(name, QString::fromStdString(toJsonText(payload)));
}

void BridgeObject::deliverEventWithText(const QString& name, const QString& payloadJson,
                                        const EventText& text)
{
    if (m_connected) {
        emitWithText(name, payloadJson, text);
        return;
    }
    // The queue entry holds its own copy of `text`, as the caller's reference need not outlive
    // this call.
    buffer({name, payloadJson, nullptr, text});
}

// Raising the generation is enough to make every outstanding answer stale; the replies themselves
// are not touched. Events already in the queue stay and go to the new document when it calls
// `ready`.
void BridgeObject::resetForNewDocument()
{
    ++m_generation;
    m_connected = false;
}

// Joins the web channel client and the shell's own script inside one function, client first,
// because the shell's script needs it defined.
QString shellScriptSource()
{
    // The channel client stays private to the shell: page scripts see only the shell interface.
    return QStringLiteral("(function () {\n") +
           QString::fromUtf8(readResource(QStringLiteral(":/qtwebchannel/qwebchannel.js"))) +
           QStringLiteral("\n") +
           QString::fromUtf8(readResource(QStringLiteral(":/shell/shell.js"))) +
           QStringLiteral("\n})();\n");
}

// The page owns the channel and the channel owns the bridge, so deleting the page ends all three
// and empties the QPointers in pending replies. The caller gets a pointer it must not delete.
BridgeObject* attachChannel(Host& host, QWebEnginePage* page, const QString& label)
{
    auto* channel = new QWebChannel(page);
    auto* bridge = new BridgeObject(host, label, channel);
    channel->registerObject(QString::fromLatin1(kBridgeName), bridge);
    page->setWebChannel(channel);
    // The first load raises the generation too, from 0 to 1, before any call has been made.
    QObject::connect(page, &QWebEnginePage::loadStarted, bridge,
                     &BridgeObject::resetForNewDocument);

    QWebEngineScript shell;
    shell.setName(QStringLiteral("vantrel-shell"));
    // Injected at document creation so that the interface exists before the page's own scripts
    // run, and into the main world because scripts in other worlds do not share their globals with
    // the page.
    shell.setInjectionPoint(QWebEngineScript::DocumentCreation);
    shell.setWorldId(QWebEngineScript::MainWorld);
    // Embedded frames get no shell script, just the top one.
    shell.setRunsOnSubFrames(false);
    shell.setSourceCode(shellScriptSource());
    page->scripts().insert(shell);

    // The label bound here also decides what the page may use (the microphone, ...).
    answerPermissions(page, label);

    host.registerBridge(bridge);
    return bridge;
}

} // namespace vantrel::app
