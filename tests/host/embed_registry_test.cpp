// The embedded views' rules: labels, URL vetting, zoom and bounds bookkeeping, and the YouTube
// and Google URL tables.

#include "windows/embed_registry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vantrel::windows;

namespace {

TEST(EmbedLabel, KindInAnyCaseAndOneHyphenPerReplacedCharacter)
{
    // A label is "embed-", the kind in lower case, a hyphen and the id, where the space and the
    // slash each turn into a hyphen. Underscores and digits stay, as "webbrowser_12" shows.
    EXPECT_EQ(embedLabel("WebBrowser", "a b/c"), "embed-webbrowser-a-b-c");
    // An empty id becomes "anon", so the label does not end in a bare hyphen.
    EXPECT_EQ(embedLabel("browser", ""), "embed-browser-anon");
    EXPECT_EQ(embedLabel("google", "\xC3\xA9"), "embed-google--");     // é: one character
    EXPECT_EQ(embedLabel("google", "x\xF0\x9F\x98\x80y"), "embed-google-x-y"); // four bytes
    EXPECT_EQ(embedLabel("Browser", "webbrowser_12"), "embed-browser-webbrowser_12");
    // An unknown kind gives no label at all instead of a made-up one.
    EXPECT_EQ(embedLabel("iframe", "x"), std::nullopt);
    EXPECT_EQ(embedKind("GOOGLE"), "google");
}

TEST(EmbedZoom, InvalidValuesGiveOneAndOthersAreClamped)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Zero, negative, infinite and NaN values count as invalid and give 1; infinity is not clamped
    // to the maximum. Other values are held between 0.25 and 5, so 7 gives 5 and 0.1 gives 0.25.
    const std::pair<double, double> cases[] = {
        {0, 1}, {-2, 1}, {inf, 1}, {nan, 1}, {7, 5}, {0.1, 0.25}, {1.5, 1.5},
    };
    for (const auto& [given, applied] : cases)
        EXPECT_EQ(effectiveZoom(given), applied) << given;

    EmbedRegistry registry;
    // Even the normal zoom of 1 is applied the first time, because the registry does not assume
    // what a new view shows.
    EXPECT_EQ(registry.zoomToApply("v", 1.0), 1.0) << "nothing stored yet";
    registry.storeZoom("v", 1.0);
    // A difference of 0.0004 is too small to apply, while 0.002 below is enough. zoomToApply only
    // asks, so each of these calls is compared with the stored 1.0.
    EXPECT_EQ(registry.zoomToApply("v", 1.0004), std::nullopt);
    EXPECT_EQ(registry.zoomToApply("v", nan), std::nullopt) << "NaN is 1, as stored";
    EXPECT_EQ(registry.zoomToApply("v", 1.002), 1.002);
}

TEST(EmbedBounds, RaisedToOnePixelAndAppliedOnlyWhenChanged)
{
    EmbedRegistry registry;
    // The width of 0.5 and the height of 0 are both raised to 1. The raised box is the one stored,
    // which is why asking for 1 by 1 next is no change.
    auto first = registry.applyBounds("v", 10, 20, 0.5, 0);
    EXPECT_TRUE(first.changed);
    EXPECT_TRUE(first.sizeChanged);
    EXPECT_EQ(first.bounds, (EmbedBounds{10, 20, 1, 1}));
    EXPECT_EQ(registry.bounds("v"), (EmbedBounds{10, 20, 1, 1}));

    EXPECT_FALSE(registry.applyBounds("v", 10, 20, 1, 1).changed) << "the same box again";

    registry.setClipSignature("v", "1x1|");
    // Only x changes, from 10 to 30, so the view must be moved but its clip still fits.
    auto moved = registry.applyBounds("v", 30, 20, 1, 1);
    EXPECT_TRUE(moved.changed);
    EXPECT_FALSE(moved.sizeChanged);
    EXPECT_EQ(registry.clipSignature("v"), "1x1|") << "a move keeps the clip";
    // Widening from 1 to 2 drops the stored signature. Without that, a clip made for the old size
    // would pass as current.
    EXPECT_TRUE(registry.applyBounds("v", 30, 20, 2, 1).sizeChanged);
    EXPECT_EQ(registry.clipSignature("v"), std::nullopt) << "a new size applies the clip again";

    EXPECT_TRUE(registry.markRefererHooked("v"));
    EXPECT_FALSE(registry.markRefererHooked("v"));
    registry.storeZoom("v", 2);
    // Bounds, zoom and the hook mark go together, so a later view under this label inherits
    // nothing from the old one.
    registry.forget("v");
    EXPECT_EQ(registry.bounds("v"), std::nullopt);
    EXPECT_EQ(registry.zoom("v"), std::nullopt);
    EXPECT_TRUE(registry.markRefererHooked("v")) << "a new view under the label hooks afresh";
}

TEST(EmbedUrl, VettingRefusesOtherSchemesAndReportsThem)
{
    std::vector<std::string> blocked;
    // Collects the addresses the vetting reports, so that a refused scheme can be told apart from
    // text that does not parse.
    auto report = [&](const std::string& url) { blocked.push_back(url); };
    EXPECT_FALSE(vetEmbedUrl(QStringLiteral("file:///etc/hostname"), report));
    EXPECT_FALSE(vetEmbedUrl(QStringLiteral("javascript:alert(1)"), report));
    EXPECT_EQ(blocked, (std::vector<std::string>{"file:///etc/hostname", "javascript:alert(1)"}));

    EXPECT_FALSE(vetEmbedUrl(QStringLiteral("not a url"), report));
    EXPECT_FALSE(vetEmbedUrl(QStringLiteral("http://exa mple.com/"), report));
    EXPECT_EQ(blocked.size(), 2u) << "a URL that does not parse is not reported as blocked";

    // Besides http and https, about:blank and the app's own vantrel scheme pass, and a scheme in
    // capitals is accepted too.
    for (const char* ok : {"http://127.0.0.1:9/p", "https://example.com/", "about:blank",
                           "vantrel://app/simulators/wind.html", "HTTPS://EXAMPLE.COM"})
        EXPECT_TRUE(vetEmbedUrl(QString::fromLatin1(ok), report)) << ok;
}

TEST(EmbedUrl, YoutubeEmbedUrls)
{
    // The host must be one of the two domains or a subdomain: notyoutube.com lacks the dot, and
    // youtube.com.evil.test ends in another domain. The path must start with "/embed/" including
    // the last slash, in any case, so "/embed" alone fails while "/embed/" with no video passes.
    const std::pair<const char*, bool> cases[] = {
        {"https://www.youtube.com/embed/abc", true},
        {"https://youtube-nocookie.com/embed/x?autoplay=1", true},
        {"https://WWW.YOUTUBE-NOCOOKIE.COM/EMBED/abc", true},
        {"https://m.youtube.com/embed/", true},
        {"https://www.youtube.com/embed", false},
        {"https://www.youtube.com/watch?v=abc", false},
        {"https://notyoutube.com/embed/abc", false},
        {"https://youtube.com.evil.test/embed/abc", false},
        {"not a url", false},
    };
    for (const auto& [url, youtube] : cases)
        EXPECT_EQ(isYoutubeEmbedUrl(QString::fromLatin1(url)), youtube) << url;
}

TEST(EmbedUrl, GoogleAppsByHostAndPath)
{
    // docs.google.com serves several apps, so the first part of the path picks docs, sheets or
    // slides, and an unlisted one such as forms gives nothing. The host's case is ignored, as
    // DRIVE shows.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"https://mail.google.com/mail/u/0/", "gmail"},
        {"https://docs.google.com/document/d/1/edit", "docs"},
        {"https://docs.google.com/spreadsheets/d/1", "sheets"},
        {"https://docs.google.com/presentation/d/1", "slides"},
        {"https://docs.google.com/Document/d/1", std::nullopt}, // the path is case-sensitive
        {"https://docs.google.com/forms/d/1", std::nullopt},
        {"https://DRIVE.google.com/drive/my-drive", "drive"},
        {"https://calendar.google.com/calendar/r", "calendar"},
        {"https://www.google.com/", std::nullopt},
        {"about:blank", std::nullopt},
    };
    for (const auto& [url, app] : cases)
        EXPECT_EQ(sameGoogleApp(QString::fromLatin1(url)), app) << url;
}

} // namespace
