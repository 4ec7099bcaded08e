#pragma once

// The page of an embedded view: it knows its kind and item id and decides which navigations
// and new windows its content may make (the scheme rule for every frame, the blocklist for the
// web browser kind, pop-ups only for the Google kind), and reports what the page does as
// `embed-*` events. GUI thread only.

#include "core/json.h"
#include "windows/embed_policy.h"
#include "windows/embed_registry.h"

#include <QUrl>
#include <QWebEnginePage>
#include <functional>
#include <memory>
#include <string>

class QAuthenticator;
class QWebEngineLoadingInfo;
class QWebEngineNewWindowRequest;

namespace vantrel::windows {

// Sends one event to every window; the payload keys are in their documented order.
using EmbedEmitter = std::function<void(const char* name, const Json& payload)>;

struct EmbedContext
{
    std::string kind;   // lower-case
    std::string itemId; // as the user interface gave it
    std::string label;
    std::shared_ptr<EmbedRegistry> registry;
    EmbedEmitter emit;
};

// Begins a payload: `kind`, then `itemId`.
Json embedPayload(const EmbedContext& context);

// The URL text the events carry and the commands compare (percent-encoded, as sent).
QString embedUrlText(const QUrl& url);

class EmbedPage final : public QWebEnginePage
{
    Q_OBJECT
public:
    // Opens a Google pop-up in a window of its own.
    using PopupOpener = std::function<void(QWebEngineNewWindowRequest&)>;

    EmbedPage(QWebEngineProfile* profile, EmbedContext context, PopupOpener openPopup,
              QObject* parent);
    ~EmbedPage() override;

    const EmbedContext& context() const { return m_context; }
    // Expires when the page goes, before the engine answers pending script callbacks empty.
    std::weak_ptr<void> alive() const { return m_alive; }
    // Failed loads become `embed-load-error` (the web browser kind).
    void installLoadErrorHook();

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    // Every new window goes through newWindowRequested; nothing opens on its own.
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

private:
    void emitEvent(const char* name, Json payload) const;
    void blocked(const QUrl& url, const char* reason) const;
    // A main-frame navigation refused for `reason`, reported.
    void refuseNavigation(const QUrl& url, NavigationType type, const char* reason);
    bool hostBlocked(const QUrl& url) const;
    void newWindow(QWebEngineNewWindowRequest& request);
    void loadingChanged(const QWebEngineLoadingInfo& info);
    void refuseCredentials(const QUrl& requestUrl, QAuthenticator* authenticator, int status);

    EmbedContext m_context;
    PopupOpener m_openPopup;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    MainFrameLoads m_loads;     // which load ends are finished loads
    QUrl m_navigating;          // the main frame's navigation under way
    int m_credentialStatus = 0; // set when that navigation asked for credentials
};

} // namespace vantrel::windows
