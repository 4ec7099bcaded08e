/*
 * Decides what one embedded page may load and open, and turns what happens into events sent
 * through the context's emitter. An allowed main-frame navigation is recorded in m_loads by
 * acceptNavigationRequest; when a load ends, the handler set up in the constructor asks that
 * record whether it was a finished load, so the permission has to come before the end. New windows
 * take a separate path and end up either handed to the pop-up opener or closed at once. The
 * load-error hook is installed separately and listens to the same loadingChanged signal, with its
 * own credential state.
 */
#include "windows/embed_page.h"

#include "core/log.h"
#include "web/cloud_oauth.h"
#include "windows/embed_policy.h"

#include <QAuthenticator>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineSettings>

#include <utility>

namespace vantrel::windows {

Json embedPayload(const EmbedContext& context)
{
    Json payload = Json::object();
    payload["kind"] = context.kind;
    payload["itemId"] = context.itemId;
    return payload;
}

QString embedUrlText(const QUrl& url)
{
    return QString::fromUtf8(url.toEncoded());
}

EmbedPage::EmbedPage(QWebEngineProfile* profile, EmbedContext context, PopupOpener openPopup,
                     QObject* parent)
    : QWebEnginePage(profile, parent), m_context(std::move(context)),
      m_openPopup(std::move(openPopup))
{
    web::cloud_oauth::guardOutsidePage(this);
    // Links to other schemes (mailto:...) reach acceptNavigationRequest, which refuses them
    // all, instead of being dropped unseen: the page is told they were blocked.
    settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowAllUnknownUrlSchemes);
    // The start status is tested first because ended() clears the pending mark: a start that
    // reached it would use up the navigation, and the real end would then go unreported.
    connect(this, &QWebEnginePage::loadingChanged, this,
            [this](const QWebEngineLoadingInfo& info) {
                // A refused navigation ends too (a mailto: link as stopped): no finished load.
                if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus ||
                    !m_loads.ended(embedUrlText(info.url()).toStdString(), info.errorCode()))
                    return;
                // The event carries the page's own address, which can differ from that of the load
                // that just ended.
                const QString text = embedUrlText(url());
                if (isBlankUrl(text.toStdString()))
                    return;
                Json payload = embedPayload(m_context);
                payload["url"] = text.toStdString();
                payload["finished"] = true;
                emitEvent(kEmbedUrlEvent, std::move(payload));
            });
    connect(this, &QWebEnginePage::titleChanged, this, [this](const QString& title) {
        Json payload = embedPayload(m_context);
        payload["title"] = title.toStdString();
        emitEvent(kEmbedTitleEvent, std::move(payload));
    });
    connect(this, &QWebEnginePage::newWindowRequested, this,
            [this](QWebEngineNewWindowRequest& request) { newWindow(request); });
}

EmbedPage::~EmbedPage() = default;

// Without an emitter in the context the event is dropped, so a page works with none.
void EmbedPage::emitEvent(const char* name, Json payload) const
{
    if (m_context.emit)
        m_context.emit(name, payload);
}

void EmbedPage::blocked(const QUrl& url, const char* reason) const
{
    Json payload = embedPayload(m_context);
    payload["url"] = embedUrlText(url).toStdString();
    payload["reason"] = reason;
    emitEvent(kEmbedBlockedEvent, std::move(payload));
}

// The policy is fetched anew for each check, so a blocklist changed while the page is open applies
// from its next navigation. With no registry the default policy is used, which is off and blocks
// nothing.
bool EmbedPage::hostBlocked(const QUrl& url) const
{
    if (m_context.kind != "webbrowser")
        return false;
    const QString host = url.host();
    if (host.isEmpty())
        return false;
    const EmbedPolicy policy = m_context.registry ? m_context.registry->policy() : EmbedPolicy{};
    // An entry may be written in either form of an international name.
    return hostIsBlocked(host.toStdString(), policy) ||
           hostIsBlocked(url.host(QUrl::FullyEncoded).toStdString(), policy);
}

// Other refusals leave the pending mark alone, since an earlier allowed navigation may still be
// under way and its end must still count.
void EmbedPage::refuseNavigation(const QUrl& url, NavigationType type, const char* reason)
{
    // A refused redirect ends the navigation it belonged to; its end reports the refused URL.
    if (type == NavigationTypeRedirect)
        m_loads.redirectRefused();
    blocked(url, reason);
}

bool EmbedPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    // Frames obey the scheme rule too, silently: no frame loads files or the program's pages
    // outside the guest pages.
    if (!isAllowedEmbedScheme(url.scheme().toLower())) {
        if (isMainFrame)
            refuseNavigation(url, type, "scheme");
        return false;
    }
    // Past this point the code changes the page's main-frame state and announces its address,
    // which a frame inside the page must not do.
    if (!isMainFrame)
        return true;
    // Server redirects arrive here as well, so a blocked host cannot be reached through one.
    if (hostBlocked(url)) {
        refuseNavigation(url, type, "host");
        return false;
    }
    // Kept for two later comparisons: refuseCredentials checks a challenge against m_navigating,
    // and m_loads matches an aborted end by its text. An allowed redirect comes through here
    // again, so both follow the latest hop.
    m_navigating = url;
    const QString text = embedUrlText(url);
    m_loads.allowed(text.toStdString());
    // A blank page is recorded above but not announced, so the record still matches what the
    // engine is loading.
    if (!isBlankUrl(text.toStdString())) {
        Json payload = embedPayload(m_context);
        payload["url"] = text.toStdString();
        payload["finished"] = false;
        emitEvent(kEmbedUrlEvent, std::move(payload));
    }
    return true;
}

namespace {

// Takes a refused new window so the engine can close it at once: a window left unadopted keeps
// its opener waiting, and the page's next windows never come. It loads nothing.
class RefusedWindow final : public QWebEnginePage
{
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl&, NavigationType, bool) override { return false; }
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
};

// The sink has no parent, so deleteLater is what frees it; deferring that keeps it alive while the
// engine is still delivering the request.
void refuse(QWebEngineNewWindowRequest& request, QWebEngineProfile* profile)
{
    auto* sink = new RefusedWindow(profile, nullptr);
    request.openIn(sink);
    sink->deleteLater();
}

} // namespace

void EmbedPage::newWindow(QWebEngineNewWindowRequest& request)
{
    // Refuses the window when the function is left, unless `on` was cleared. The early returns and
    // the normal end, where a pop-up is merely reported, thus all close it without a call of their
    // own. Only the Google branch clears the flag, because there the opener takes over the
    // request.
    struct Refuse
    {
        QWebEngineNewWindowRequest& request;
        QWebEngineProfile* profile;
        bool on = true;
        ~Refuse()
        {
            if (on)
                refuse(request, profile);
        }
    } refusal{request, profile()};

    const QUrl url = request.requestedUrl();
    // A window opened without an address has an empty URL and no scheme, so it is let past this
    // test; the Google kind passes it on, and for other kinds the blank check below ends it
    // without an event.
    if (!isAllowedEmbedScheme(url.scheme().toLower()) && !url.isEmpty()) {
        blocked(url, "scheme");
        return;
    }
    if (m_context.kind == "google") {
        refusal.on = false;
        if (m_openPopup)
            m_openPopup(request);
        return;
    }
    const QString text = embedUrlText(url);
    if (isBlankUrl(text.toStdString()))
        return;
    if (hostBlocked(url)) {
        blocked(url, "host");
        return;
    }
    const QRect size = request.requestedGeometry();
    Json payload = embedPayload(m_context);
    payload["url"] = text.toStdString();
    // A side that is zero or negative is sent as null: 400 by 0 gives width 400 and height null.
    payload["width"] = size.width() > 0 ? Json(size.width()) : Json(nullptr);
    payload["height"] = size.height() > 0 ? Json(size.height()) : Json(nullptr);
    emitEvent(kEmbedPopupEvent, std::move(payload));
}

// With a registry, the hook goes in once per label. The mark outlives the page, so a new page
// under the same label gets no hook until unmarkLoadErrorHooked or forget has cleared it.
void EmbedPage::installLoadErrorHook()
{
    const std::string& label = m_context.label;
    if (m_context.registry && !m_context.registry->markLoadErrorHooked(label))
        return;
    connect(this, &QWebEnginePage::loadingChanged, this,
            [this](const QWebEngineLoadingInfo& info) { loadingChanged(info); });
    connect(this, &QWebEnginePage::authenticationRequired, this,
            [this](const QUrl& url, QAuthenticator* auth) {
                refuseCredentials(url, auth, kLoadErrorCredentials);
            });
    connect(this, &QWebEnginePage::proxyAuthenticationRequired, this,
            [this](const QUrl& url, QAuthenticator* auth, const QString&) {
                refuseCredentials(url, auth, kLoadErrorProxyCredentials);
            });
    logLine("[embed] load-error hook installed (" + label + ")");
}

void EmbedPage::refuseCredentials(const QUrl& requestUrl, QAuthenticator* authenticator,
                                  int status)
{
    // Embedded pages get no sign-in prompt: the request goes on without credentials.
    *authenticator = QAuthenticator();
    // Fragments are not sent to servers, so they are left out: a challenge for "/x" matches a
    // navigation to "/x#top". A challenge for another address, such as an image on the page, is
    // still refused but sets no status.
    const auto bare = [](const QUrl& u) { return u.adjusted(QUrl::RemoveFragment); };
    if (bare(requestUrl) == bare(m_navigating))
        m_credentialStatus = status;
}

void EmbedPage::loadingChanged(const QWebEngineLoadingInfo& info)
{
    if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
        // Cleared at each start so that a challenge is charged to the load it came from.
        m_credentialStatus = 0;
        return;
    }
    // A refused challenge is reported even if the load itself succeeded, because a server may
    // answer with a readable error page. Otherwise only network failures count: an HTTP answer
    // such as 404 is excluded by its domain, and an aborted load gets no code from
    // loadErrorStatus.
    std::optional<int> code;
    if (m_credentialStatus != 0)
        code = m_credentialStatus;
    else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus &&
             info.errorDomain() != QWebEngineLoadingInfo::HttpStatusCodeDomain)
        code = loadErrorStatus(info.errorCode());
    m_credentialStatus = 0;
    if (!code)
        return;
    // A page that has shown nothing yet has no address of its own, so the failed load's address
    // stands in.
    QUrl shown = url();
    if (shown.isEmpty())
        shown = info.url();
    Json payload = Json::object();
    payload["kind"] = "webbrowser";
    payload["itemId"] = m_context.itemId;
    payload["url"] = embedUrlText(shown).toStdString();
    payload["code"] = *code;
    emitEvent(kEmbedLoadErrorEvent, std::move(payload));
}

} // namespace vantrel::windows
