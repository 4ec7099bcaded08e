/*
 * Remembers the state of each embedded view by its label, behind one mutex, and holds the rules
 * for labels, sizes and addresses that views are built from. Getters hand out copies, so callers
 * keep nothing that depends on the lock. Zoom takes two calls, zoomToApply to compare and
 * storeZoom to record, while applyBounds compares and records under one lock. After forget() a
 * label starts afresh; the policy is shared by all labels and stays.
 */
#include "windows/embed_registry.h"

#include "app/asset_scheme.h"
#include "core/log.h"
#include "core/text.h"

#include <algorithm>
#include <cmath>
#include <system_error>

namespace vantrel::windows {
namespace fs = std::filesystem;

// Matching ignores ASCII case and the lower-case form is returned, so "WebBrowser" and
// "webbrowser" lead to the same label.
std::optional<std::string> embedKind(std::string_view kind)
{
    std::string lower = core::lowerAscii(kind);
    if (lower == "google" || lower == "browser" || lower == "webbrowser")
        return lower;
    return std::nullopt;
}

// Each character outside ASCII letters, digits and the underscore becomes one dash. The result is
// for naming only: "a.b" and "a b" both give "a-b", so the id cannot be read back from it.
std::string sanitizeLabelId(std::string_view id)
{
    if (id.empty())
        return "anon";
    std::string out;
    out.reserve(id.size());
    for (const char c : id) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes of the form 10xxxxxx continue a UTF-8 character. Skipping them gives one dash per
        // character instead of one per byte: "é1" is C3 A9 31 and becomes "-1".
        if ((byte & 0xC0) == 0x80)
            continue; // the rest of a character already replaced
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '_';
        out.push_back(keep ? c : '-');
    }
    return out;
}

std::optional<std::string> embedLabel(std::string_view kind, std::string_view itemId)
{
    const auto known = embedKind(kind);
    if (!known) {
        logLine("[embed] unknown embed kind " + std::string(kind));
        return std::nullopt;
    }
    // For example, kind "Google" with item "doc 1" gives "embed-google-doc-1".
    return "embed-" + *known + "-" + sanitizeLabelId(itemId);
}

double effectiveZoom(double requested)
{
    // This test comes before the clamp, which would pass NaN through. Zero, negative and
    // non-finite requests mean normal size, while 0.1 is raised to 0.25 and 9 is lowered to 5.
    if (!std::isfinite(requested) || requested <= 0)
        return 1.0;
    return std::clamp(requested, 0.25, 5.0);
}

EmbedBounds normaliseBounds(double x, double y, double w, double h)
{
    // NaN compares false, so it is raised to 1 as well.
    return {x, y, w >= 1 ? w : 1.0, h >= 1 ? h : 1.0};
}

// Compares without recording; the caller is expected to pass the returned zoom to storeZoom, or
// the next equal request is answered as new again.
std::optional<double> EmbedRegistry::zoomToApply(const std::string& label, double requested) const
{
    const double zoom = effectiveZoom(requested);
    std::lock_guard lock(m_mutex);
    const auto it = m_zoom.find(label);
    // The clamped value is compared, with a small tolerance: with 5.0 stored, a request for 9
    // changes nothing, and neither does 1.0005 when 1.0 is stored.
    if (it != m_zoom.end() && std::abs(it->second - zoom) < 0.001)
        return std::nullopt;
    return zoom;
}

void EmbedRegistry::storeZoom(const std::string& label, double zoom)
{
    std::lock_guard lock(m_mutex);
    m_zoom[label] = zoom;
}

std::optional<double> EmbedRegistry::zoom(const std::string& label) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_zoom.find(label);
    return it == m_zoom.end() ? std::nullopt : std::optional<double>(it->second);
}

EmbedRegistry::BoundsChange EmbedRegistry::applyBounds(const std::string& label, double x,
                                                       double y, double w, double h)
{
    BoundsChange change;
    change.bounds = normaliseBounds(x, y, w, h);
    std::lock_guard lock(m_mutex);
    const auto it = m_bounds.find(label);
    // The comparison uses the normalised bounds, so a width of 0 repeated after a width of 1 is no
    // change.
    if (it != m_bounds.end() && it->second == change.bounds)
        return change;
    change.changed = true;
    // The first bounds of a label count as a size change. With 0, 0, 800, 600 stored, moving to x
    // = 10 sets only `changed`; widening to 900 sets both flags.
    change.sizeChanged = it == m_bounds.end() || it->second.w != change.bounds.w ||
                         it->second.h != change.bounds.h;
    m_bounds[label] = change.bounds;
    // The signature belongs to a clip made for the old size. Once erased, clipSignature answers
    // nothing until a new one is set; a mere move keeps it.
    if (change.sizeChanged)
        m_clipSignature.erase(label);
    return change;
}

std::optional<EmbedBounds> EmbedRegistry::bounds(const std::string& label) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_bounds.find(label);
    return it == m_bounds.end() ? std::nullopt : std::optional<EmbedBounds>(it->second);
}

// True only for the caller that adds the mark. Testing and marking under one lock means two
// callers cannot both be told to install the hook.
bool EmbedRegistry::markRefererHooked(const std::string& label)
{
    std::lock_guard lock(m_mutex);
    return m_refererHooked.insert(label).second;
}

void EmbedRegistry::unmarkRefererHooked(const std::string& label)
{
    std::lock_guard lock(m_mutex);
    m_refererHooked.erase(label);
}

bool EmbedRegistry::refererHooked(const std::string& label) const
{
    std::lock_guard lock(m_mutex);
    return m_refererHooked.count(label) > 0;
}

std::optional<std::string> EmbedRegistry::clipSignature(const std::string& label) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_clipSignature.find(label);
    return it == m_clipSignature.end() ? std::nullopt
                                       : std::optional<std::string>(it->second);
}

void EmbedRegistry::setClipSignature(const std::string& label, std::string signature)
{
    std::lock_guard lock(m_mutex);
    m_clipSignature[label] = std::move(signature);
}

void EmbedRegistry::setCurrentUrl(const std::string& label, QUrl url)
{
    std::lock_guard lock(m_mutex);
    m_currentUrl[label] = std::move(url);
}

bool EmbedRegistry::shows(const std::string& label, const QString& requested) const
{
    // Copied out so that the URL parsing and comparing in showsUrl run without the lock. A label
    // with no recorded address shows nothing.
    QUrl current;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_currentUrl.find(label);
        if (it == m_currentUrl.end())
            return false;
        current = it->second;
    }
    return showsUrl(current, requested);
}

void EmbedRegistry::setPolicy(EmbedPolicy policy)
{
    std::lock_guard lock(m_mutex);
    m_policy = std::move(policy);
}

// The whole policy is copied, so a caller can walk the host list while setPolicy replaces it.
EmbedPolicy EmbedRegistry::policy() const
{
    std::lock_guard lock(m_mutex);
    return m_policy;
}

// Works like markRefererHooked; EmbedPage::installLoadErrorHook connects its handlers only on
// true.
bool EmbedRegistry::markLoadErrorHooked(const std::string& label)
{
    std::lock_guard lock(m_mutex);
    return m_loadErrorHooked.insert(label).second;
}

void EmbedRegistry::unmarkLoadErrorHooked(const std::string& label)
{
    std::lock_guard lock(m_mutex);
    m_loadErrorHooked.erase(label);
}

void EmbedRegistry::markOpen(const std::string& label)
{
    std::lock_guard lock(m_mutex);
    m_open.insert(label);
}

bool EmbedRegistry::isOpen(const std::string& label) const
{
    std::lock_guard lock(m_mutex);
    return m_open.count(label) > 0;
}

// Stale records would mislead a later view with the same label: old hook marks would keep its
// hooks from being installed, and old bounds or zoom would make its first request look like no
// change.
void EmbedRegistry::forget(const std::string& label)
{
    std::lock_guard lock(m_mutex);
    m_open.erase(label);
    m_currentUrl.erase(label);
    m_bounds.erase(label);
    m_zoom.erase(label);
    m_refererHooked.erase(label);
    m_loadErrorHooked.erase(label);
    m_clipSignature.erase(label);
}

bool showsUrl(const QUrl& current, const QString& requested)
{
    if (!current.isValid())
        return false;
    // The requested text may be in readable or percent-encoded form, so "/café" and "/caf%C3%A9"
    // both match the same page.
    if (current.toString() == requested || QString::fromUtf8(current.toEncoded()) == requested)
        return true;
    QUrl asked(requested);
    // The engine shows a host without a path with the path "/".
    if (asked.isValid() && !asked.host().isEmpty() && asked.path().isEmpty())
        asked.setPath(QStringLiteral("/"));
    return asked.isValid() && (asked == current || asked.toString() == current.toString());
}

// The comparison is case-sensitive, so callers pass the scheme in lower case.
bool isAllowedEmbedScheme(const QString& scheme)
{
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
           scheme == QLatin1String("about") || scheme == QLatin1String(app::kAppScheme);
}

std::optional<QUrl> vetEmbedUrl(const QString& text,
                                const std::function<void(const std::string& url)>& blocked)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) {
        const QString why =
            url.isValid() ? QStringLiteral("relative URL without a base") : url.errorString();
        logLine("[embed] bad url " + text.toStdString() + ": " + why.toStdString());
        return std::nullopt;
    }
    const QString scheme = url.scheme().toLower();
    if (!isAllowedEmbedScheme(scheme)) {
        logLine("[embed] refused url with scheme " + scheme.toStdString() + ": " +
                text.toStdString());
        if (blocked)
            blocked(text.toStdString());
        return std::nullopt;
    }
    return url;
}

namespace {

bool isDomainOrSub(const QString& host, const QString& domain)
{
    return host == domain || host.endsWith(QLatin1Char('.') + domain);
}

const QString kYoutube = QStringLiteral("youtube.com");
const QString kYoutubeNoCookie = QStringLiteral("youtube-nocookie.com");

} // namespace

bool isYoutubeHost(const QString& host)
{
    const QString lower = host.toLower();
    return isDomainOrSub(lower, kYoutube) || isDomainOrSub(lower, kYoutubeNoCookie);
}

bool isYoutubeEmbedUrl(const QString& text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || !isYoutubeHost(url.host()))
        return false;
    const QString path = url.path().toLower();
    // The path is in lower case by now, so "/Embed/x" passes. The bare "/embed/" passes too, as no
    // video id is required.
    return path.size() >= 7 && path.startsWith(QLatin1String("/embed/"));
}

std::optional<std::string> sameGoogleApp(const QString& text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    // The host must match exactly, without subdomains, and on the docs host the start of the path
    // picks the app: "/spreadsheets/d/1" gives "sheets", while "/forms/d/1" gives nothing.
    const QString host = url.host().toLower();
    const QString path = url.path();
    if (host == QLatin1String("mail.google.com"))
        return "gmail";
    if (host == QLatin1String("docs.google.com")) {
        if (path.startsWith(QLatin1String("/document")))
            return "docs";
        if (path.startsWith(QLatin1String("/spreadsheets")))
            return "sheets";
        if (path.startsWith(QLatin1String("/presentation")))
            return "slides";
        return std::nullopt;
    }
    if (host == QLatin1String("drive.google.com"))
        return "drive";
    if (host == QLatin1String("calendar.google.com"))
        return "calendar";
    return std::nullopt;
}

fs::path googleSessionDir(const std::optional<fs::path>& appData)
{
    fs::path dir;
    if (appData) {
        dir = *appData / "google-session";
    } else {
        logLine("[google] app_data_dir failed: no application-data folder");
        // The error-code form does not throw when the system has no usable temporary folder; a
        // fixed path is used then.
        std::error_code ec;
        fs::path temp = fs::temp_directory_path(ec);
        if (ec)
            temp = "/tmp";
        dir = temp / "vantrel-google-session" / "google-session";
    }
    std::error_code ec;
    // A folder that already exists is no error. When creation fails, the path is returned all the
    // same, so the caller cannot take its existence for granted.
    fs::create_directories(dir, ec);
    if (ec)
        logLine("[google] create_dir_all(" + dir.string() + "): " + ec.message());
    return dir;
}

// Stops Google pages from asking before they are left. The property reads as null and ignores what
// is assigned to it, and the capturing listener halts those that would run after it, so the script
// has to be in place before the page's own. The host test takes the last 11 characters, the length
// of ".google.com", so "notgoogle.com" is left alone.
const char* const kUnloadGuardScript = R"js((function () {
  var host = '';
  try { host = String(location.hostname || '').toLowerCase(); } catch (e) { return; }
  if (!(host === 'accounts.google.com' || host === 'google.com' ||
        host.slice(-11) === '.google.com')) return;
  try {
    Object.defineProperty(window, 'onbeforeunload', {
      configurable: true,
      get: function () { return null; },
      set: function () {}
    });
  } catch (e) {
    try { window.onbeforeunload = null; } catch (e2) {}
  }
  try {
    window.addEventListener('beforeunload', function (ev) {
      try { ev.stopImmediatePropagation(); } catch (e) {}
    }, true);
  } catch (e) {}
})();)js";

// Has no host test and leaves listeners alone; it replaces just the handler property, dropping one
// already set. It can run after the guard script because that one defines the property as
// configurable; otherwise defining it again would throw.
const char* const kUnloadClearScript = R"js((function () {
  try {
    Object.defineProperty(window, 'onbeforeunload', {
      configurable: true,
      get: function () { return null; },
      set: function () {}
    });
  } catch (e) {
    try { window.onbeforeunload = null; } catch (e2) {}
  }
})();)js";

} // namespace vantrel::windows
