#pragma once

// What the host keeps about the embedded web views (live pages over canvas items), and the
// rules they share: labels, kinds, which URLs may load, zoom and bounds bookkeeping, the
// YouTube and Google special cases and the Google profile's folder. No Qt widgets here.

#include "windows/embed_policy.h"

#include <QUrl>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::windows {

inline constexpr char kEmbedBlockedEvent[] = "embed-blocked";
inline constexpr char kEmbedUrlEvent[] = "embed-url";
inline constexpr char kEmbedTitleEvent[] = "embed-title";
inline constexpr char kEmbedPopupEvent[] = "embed-popup";
inline constexpr char kEmbedLoadErrorEvent[] = "embed-load-error";
inline constexpr char kEmbedEvalResultEvent[] = "embed-eval-result";

// "google", "browser" or "webbrowser" for a kind written in any ASCII case; nothing otherwise.
std::optional<std::string> embedKind(std::string_view kind);
// Every character other than an ASCII letter, digit or "_" becomes "-"; "" becomes "anon".
std::string sanitizeLabelId(std::string_view id);
// "embed-{kind}-{id}", or nothing (logged) for an unknown kind.
std::optional<std::string> embedLabel(std::string_view kind, std::string_view itemId);

// The zoom a view gets for a requested value: 1 unless positive and finite, then 0.25 to 5.
double effectiveZoom(double requested);

struct EmbedBounds
{
    double x = 0, y = 0, w = 1, h = 1;
    bool operator==(const EmbedBounds&) const = default;
};

// Width and height below 1 are raised to 1.
EmbedBounds normaliseBounds(double x, double y, double w, double h);

class EmbedRegistry
{
public:
    // The zoom to set now, or nothing when the stored one is within 0.001 of it.
    std::optional<double> zoomToApply(const std::string& label, double requested) const;
    void storeZoom(const std::string& label, double zoom);
    std::optional<double> zoom(const std::string& label) const;

    struct BoundsChange
    {
        bool changed = false;     // differs from what was stored (or nothing was)
        bool sizeChanged = false; // the size differs, or nothing was stored
        EmbedBounds bounds;       // normalised
    };
    // Records the bounds a view is given; a new size drops the label's clip signature.
    BoundsChange applyBounds(const std::string& label, double x, double y, double w, double h);
    std::optional<EmbedBounds> bounds(const std::string& label) const;

    // Records the YouTube Referer hook of a label; false when it was there already.
    bool markRefererHooked(const std::string& label);
    void unmarkRefererHooked(const std::string& label);
    bool refererHooked(const std::string& label) const;

    std::optional<std::string> clipSignature(const std::string& label) const;
    void setClipSignature(const std::string& label, std::string signature);

    // The URL a view shows, kept as its page reports it, so an unchanged ensure needs no trip
    // to the GUI thread.
    void setCurrentUrl(const std::string& label, QUrl url);
    // Whether the view under the label already shows `requested`, by the rule of showsUrl;
    // false before its page reported a URL.
    bool shows(const std::string& label, const QString& requested) const;

    // The web browser item's blocklist: replaced whole, read as a copy at each check.
    void setPolicy(EmbedPolicy policy);
    EmbedPolicy policy() const;

    // Records the load-error hook of a label; false when it was there already.
    bool markLoadErrorHooked(const std::string& label);
    void unmarkLoadErrorHooked(const std::string& label);

    // Whether a view lives under the label, readable from any thread.
    void markOpen(const std::string& label);
    bool isOpen(const std::string& label) const;

    // Drops everything kept for a label.
    void forget(const std::string& label);

private:
    mutable std::mutex m_mutex;
    EmbedPolicy m_policy; // the web browser item's blocklist
    std::map<std::string, EmbedBounds> m_bounds;
    std::map<std::string, double> m_zoom;
    std::set<std::string> m_refererHooked;
    std::set<std::string> m_loadErrorHooked;
    std::map<std::string, std::string> m_clipSignature;
    std::map<std::string, QUrl> m_currentUrl;
    std::set<std::string> m_open;
};

// True when the view showing `current` already shows the requested URL text: the same text,
// or the same URL written differently (a host in capitals, no path where the engine shows "/",
// before a query or fragment too). Every check of "is this the page it already shows" uses it:
// loading the page shown again would blank it.
bool showsUrl(const QUrl& current, const QString& requested);

// http, https, about and the program's own scheme (whose guest pages embeds may show).
bool isAllowedEmbedScheme(const QString& scheme);

// The parsed URL of trimmed text that may load in an embed, or nothing, logged; a refused
// scheme is also reported through `blocked` (the URL text).
std::optional<QUrl> vetEmbedUrl(const QString& text,
                                const std::function<void(const std::string& url)>& blocked);

bool isYoutubeEmbedUrl(const QString& text);
// "gmail", "docs", "sheets", "slides", "drive", "calendar" or nothing.
std::optional<std::string> sameGoogleApp(const QString& text);

inline constexpr char kYoutubeReferer[] = "https://www.youtube-nocookie.com/";
// True for requests to the YouTube site and its privacy-enhanced embed domain.
bool isYoutubeHost(const QString& host);

// `google-session` below the application-data folder (or the temporary folder), created.
std::filesystem::path googleSessionDir(const std::optional<std::filesystem::path>& appData);

// Keeps Google's leave-page prompt from blocking a navigation the host commands: the
// document-start guard of the "google" profile, and the clearing script run before navigating.
extern const char* const kUnloadGuardScript;
extern const char* const kUnloadClearScript;

} // namespace vantrel::windows
