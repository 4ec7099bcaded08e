// The embedded views' policy: the web browser item's blocklist, blank pages, the status of a
// failed load, the value a script leaves, the clip holes cut into a view, and which of the app's
// own files an embed may load.

#include "app/asset_scheme.h"
#include "app/vendor_files.h"
#include "windows/embed_clip.h"
#include "windows/embed_policy.h"
#include "windows/embed_registry.h"
#include "windows/embed_script.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QVariantList>
#include <QVariantMap>

#include <limits>
#include <vector>

using namespace vantrel;
using namespace vantrel::windows;

// Declared outside the unnamed namespace so that it links to the definition in the other test
// file; inside, it would name a separate function with internal linkage.
QGuiApplication& guiApp(); // clipboard_test.cpp

namespace {

TEST(EmbedBlocklist, EntriesAreStoredAsBareLowerCaseDomains)
{
    // " *.Example.COM " loses its outer spaces, its leading "*." and its capitals, and ".a.b."
    // loses the dots at both ends. An entry can end up empty, as "*." does, while a lone "*" is
    // kept as it stands.
    const std::pair<const char*, const char*> cases[] = {
        {" *.Example.COM ", "example.com"},
        {".a.b.", "a.b"},
        {"   ", ""},
        {"*", "*"},
        {"*.", ""},
        {"\xE2\x80\x83"
         "site.org\t",
         "site.org"}, // an em space is white space too
        {"..", ""},
    };
    for (const auto& [entry, stored] : cases)
        EXPECT_EQ(normalizeBlocklistEntry(entry), stored) << entry;
}

TEST(EmbedBlocklist, AnEntryBlocksItsHostAndSubdomainsOnlyWhileEnabled)
{
    // The "*" entry is no wildcard. With it in the list example.com.evil still passes, and only a
    // host that is literally "*" matches it.
    const EmbedPolicy on{true, {"example.com", "*"}};
    // A host matches when it equals an entry or ends with a dot and the entry, so a.example.com is
    // blocked and badexample.com is not. Capitals and a trailing dot on the host make no
    // difference.
    const std::pair<const char*, bool> cases[] = {
        {"example.com", true},
        {"a.example.com", true},
        {"A.Example.COM.", true},
        {"badexample.com", false},
        {"example.com.evil", false},
        {"", false},
        {"...", false},
        {"*", true},
    };
    for (const auto& [host, blocked] : cases)
        EXPECT_EQ(hostIsBlocked(host, on), blocked) << host;
    EXPECT_FALSE(hostIsBlocked("example.com", EmbedPolicy{false, {"example.com"}}));
}

TEST(EmbedBlocklist, EachPushReplacesThePolicyWhole)
{
    EmbedRegistry registry;
    EXPECT_FALSE(registry.policy().enabled) << "off and empty at start";
    // The second push shares no host with the first, so a registry that merged the lists would
    // still hold a.test and b.test.
    registry.setPolicy({true, {"a.test", "b.test"}});
    registry.setPolicy({false, {"c.test"}});
    const EmbedPolicy now = registry.policy();
    EXPECT_FALSE(now.enabled);
    EXPECT_EQ(now.hosts, std::vector<std::string>{"c.test"});
}

TEST(EmbedRegistryHooks, ForgettingALabelLetsANewViewHookAfresh)
{
    EmbedRegistry registry;
    registry.markOpen("v");
    // The mark and its answer are one step: true tells the caller to install the hook now, and
    // false that this label already has one.
    EXPECT_TRUE(registry.markLoadErrorHooked("v"));
    EXPECT_FALSE(registry.markLoadErrorHooked("v")) << "once per label";
    // Forgetting clears the open mark and the hook mark together. If the hook mark stayed, a new
    // view under the same label would be refused its hook.
    registry.forget("v");
    EXPECT_FALSE(registry.isOpen("v"));
    EXPECT_TRUE(registry.markLoadErrorHooked("v"));
}

TEST(EmbedShownUrl, TheSameAddressWrittenDifferentlyIsNoNavigation)
{
    // The page shown as the engine reports it, the address asked for, and whether it is the
    // page already shown; the registry's check (an ensure answered without the GUI thread)
    // follows the same rule.
    struct Case
    {
        const char* shown;
        const char* asked;
        bool same;
    };
    // An empty path equals "/", also before a query or fragment, and the host's case is ignored. A
    // difference in scheme, host, port, path, query or fragment makes it another page, so adding
    // only "#top" already counts as a navigation.
    const Case cases[] = {
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080", true},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/", true},
        {"http://127.0.0.1:8080/?q=1", "http://127.0.0.1:8080?q=1", true},
        {"http://127.0.0.1:8080/#top", "http://127.0.0.1:8080#top", true},
        {"http://example.com/", "http://EXAMPLE.com", true},
        {"http://127.0.0.1:8080/a%20b", "http://127.0.0.1:8080/a%20b", true},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8081", false},
        {"http://127.0.0.1:8080/", "http://127.0.0.2:8080", false},
        {"http://127.0.0.1:8080/", "https://127.0.0.1:8080", false},
        {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080", false},
        {"http://127.0.0.1:8080/?q=1", "http://127.0.0.1:8080?q=2", false},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080#top", false},
        {"http://127.0.0.1:8080/a%20b", "http://127.0.0.1:8080/a%20b#x", false},
    };
    EmbedRegistry registry;
    for (const Case& c : cases) {
        const QUrl shown(QString::fromLatin1(c.shown));
        EXPECT_EQ(showsUrl(shown, QString::fromLatin1(c.asked)), c.same)
            << c.shown << " " << c.asked;
        // Each case overwrites the address stored for "v", so one registry serves the whole table
        // and must give the same answer as showsUrl.
        registry.setCurrentUrl("v", shown);
        EXPECT_EQ(registry.shows("v", QString::fromLatin1(c.asked)), c.same)
            << c.shown << " " << c.asked;
    }
    // With no page shown nothing matches, not even an empty address, so a new view is not taken to
    // be showing what was asked for.
    EXPECT_FALSE(showsUrl(QUrl(), QStringLiteral("")));
    EXPECT_FALSE(registry.shows("w", QStringLiteral("http://127.0.0.1:8080/"))) << "no page yet";
    registry.forget("v");
    EXPECT_FALSE(registry.shows("v", QStringLiteral("http://127.0.0.1:8080/")));
}

TEST(EmbedBlankUrl, EmptyAboutBlankAndItsQueryOrFragmentOnly)
{
    // After "about:blank", in any case, only the end of the text, "?" or "#" may follow. The text
    // is not trimmed, so a leading space makes it an ordinary address.
    const std::pair<const char*, bool> cases[] = {
        {"", true},
        {"about:blank", true},
        {"ABOUT:Blank", true},
        {"about:blank?x=1", true},
        {"about:blank#top", true},
        {"about:blankx", false},
        {"about:srcdoc", false},
        {" about:blank", false},
        {"http://about:blank", false},
    };
    for (const auto& [url, blank] : cases)
        EXPECT_EQ(isBlankUrl(url), blank) << url;
}

TEST(EmbedLoads, OnlyTheEndOfANavigationLetThroughIsAFinishedLoad)
{
    // Steps: a navigation let through ("allow"; "!redirect" for a redirect refused), or a
    // load's end (its URL and error code) and whether it is a finished load. The engine reports
    // a refused mailto: link as stopped with -3 after the page's own load has finished.
    struct Step
    {
        // When this is set the step starts or refuses a navigation and the other fields are
        // unused. When it is null, the fields below describe a load's end.
        const char* allow;
        const char* endUrl;
        int code;
        bool finished;
    };
    // A load's end counts only while a navigation let through is pending, and it uses that
    // navigation up. In the third case b replaces a, so a's end with -3 is no finished load and
    // must leave b pending for its 200. In the last case the first -105 finishes the load, and the
    // second finds nothing pending and is false.
    const std::pair<const char*, std::vector<Step>> cases[] = {
        {"a load, then a refused mailto: link",
         {{"http://h/a", nullptr, 0, false},
          {nullptr, "http://h/a", 200, true},
          {nullptr, "mailto:x@example.com", -3, false}}},
        {"a refused navigation ending with another code",
         {{"http://h/a", nullptr, 0, false},
          {nullptr, "http://h/a", 200, true},
          {nullptr, "mailto:x@example.com", -301, false}}},
        {"a navigation replaced by another before it loaded",
         {{"http://h/a", nullptr, 0, false},
          {"http://h/b", nullptr, 0, false},
          {nullptr, "http://h/a", -3, false},
          {nullptr, "http://h/b", 200, true}}},
        {"an aborted navigation leaves nothing pending",
         {{"http://h/file.zip", nullptr, 0, false},
          {nullptr, "http://h/file.zip", -3, false},
          {nullptr, "http://h/blocked", -20, false}}},
        {"a redirect refused ends the navigation it belonged to",
         {{"http://h/redirect", nullptr, 0, false},
          {"!redirect", nullptr, 0, false},
          {nullptr, "http://blocked/next", -3, false},
          {nullptr, "mailto:x@example.com", -301, false}}},
        {"a failed load still ends a navigation (its error page shows)",
         {{"http://nowhere.invalid/", nullptr, 0, false},
          {nullptr, "http://nowhere.invalid/", -105, true},
          {nullptr, "http://nowhere.invalid/", -105, false}}},
    };
    for (const auto& [name, steps] : cases) {
        // The object carries the pending navigation from step to step, so each case needs its own.
        MainFrameLoads loads;
        for (const Step& step : steps) {
            // The string_view compares the characters, where == on two char pointers would compare
            // addresses. This test comes first, or the marker would be passed to allowed() as a
            // URL.
            if (step.allow && std::string_view(step.allow) == "!redirect")
                loads.redirectRefused();
            else if (step.allow)
                loads.allowed(step.allow);
            else
                EXPECT_EQ(loads.ended(step.endUrl, step.code), step.finished)
                    << name << ": " << step.endUrl << " " << step.code;
        }
    }
}

TEST(EmbedLoadError, NetworkErrorsMapToTheReportedStatus)
{
    // Several network errors share a status: -105 and -137 both give 13. Status 0 and no status
    // are different answers: -2 is reported as 0, while -3 and 404 give nullopt and nothing to
    // report.
    const std::pair<int, std::optional<int>> cases[] = {
        {-105, 13},          {-137, 13}, {-7, 7},    {-118, 7}, {-102, 12}, {-104, 12},
        {-101, 10},          {-103, 9},  {-106, 11}, {-109, 6}, {-310, 15}, {-311, 15},
        {-320, 8},           {-324, 8},  {-200, 1},  {-201, 2}, {-206, 4},  {-110, 3},
        {-117, 3},           {-202, 5},  {-299, 5},  {-300, 0}, {-2, 0},    {0, 0},
        {-3, std::nullopt},  // replaced by another navigation: never reported
        {404, std::nullopt}, // an HTTP answer, not a failed load
    };
    for (const auto& [net, status] : cases)
        EXPECT_EQ(loadErrorStatus(net), status) << net;
}

TEST(EmbedScriptResult, WrittenAsThePagesJsonStringifyWritesIt)
{
    QVariantMap object;
    object.insert(QStringLiteral("a"), QVariantList{QVariant(1)});
    // Doubles that hold whole numbers are written without a fraction, so 1.0 gives 1 and -0.0
    // loses its sign. 1099511627776 is 2 to the power 40, too large for a 32-bit integer, and must
    // be neither cut nor given an exponent. JSON has no NaN, so that becomes null, as does an
    // empty QVariant.
    const std::pair<QVariant, const char*> cases[] = {
        {QVariant(object), R"({"a":[1]})"},
        {QVariant(1.0), "1"},
        {QVariant(-0.0), "0"},
        {QVariant(1.5), "1.5"},
        {QVariant(1099511627776.0), "1099511627776"},
        {QVariant(std::numeric_limits<double>::quiet_NaN()), "null"},
        {QVariant(), "null"},
        {QVariant(QStringLiteral("x\"y")), R"("x\"y")"},
        {QVariant(true), "true"},
        {QVariant(QVariantList{}), "[]"},
    };
    for (const auto& [value, json] : cases)
        EXPECT_EQ(scriptResultJson(value), json) << json;
}

TEST(EmbedClipHoles, ReadAsObjectsOrFourNumberArrays)
{
    // The unknown key "z" is ignored. An array lists x, y, w and h in that order, so the second
    // hole has x 5 and h 8.
    auto read = readClipHoles(Json::parse(R"([{"x":1,"y":2,"w":3,"h":4,"z":9},[5,6,7,8]])"));
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ((*read)[0].h, 4);
    EXPECT_EQ((*read)[1].x, 5);
    // In turn: a missing h, only three numbers, a number given as text, an element that is neither
    // object nor array, and a hole that is not in a list.
    for (const char* bad : {R"([{"x":1,"y":2,"w":3}])", R"([[1,2,3]])", R"([[1,2,3,"4"]])",
                            R"(["hole"])", R"({"x":1})"})
        EXPECT_FALSE(readClipHoles(Json::parse(bad))) << bad;
}

TEST(EmbedClipHoles, PhysicalPixelsAndSignature)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The box and the hole are multiplied by the scale: 200 by 100 becomes 300 by 150, and the
    // hole 10,10,50,20 becomes 15,15,75,30. The signature is the box size, then "|" and the hole.
    const ClipPlan scaled = planClip({0, 0, 200, 100}, 1.5, {{10, 10, 50, 20}});
    EXPECT_EQ(scaled.width, 300);
    EXPECT_EQ(scaled.height, 150);
    EXPECT_EQ(scaled.signature, "300x150|15,15,75,30");
    // Dividing by the same scale gives the hole back in logical units.
    EXPECT_EQ(logicalHoles(scaled, 1.5), (std::vector<ClipRect>{{10, 10, 50, 20}}));

    // The hole would reach from 180 to 230 in a box 200 wide, so its width is cut from 50 to 20.
    // Its bottom at 35 is within the height of 100 and stays.
    const ClipPlan cut = planClip({0, 0, 200, 100}, 1, {{180, 5, 50, 30}});
    EXPECT_EQ(cut.rects, (std::vector<ClipRect>{{180, 5, 20, 30}})) << "cut at the box's edge";

    // The first five holes are dropped: narrower than a pixel, of negative width, with a NaN
    // position, with a NaN height, and starting at 300, beyond the box's width of 200.
    const ClipPlan skipped = planClip({0, 0, 200, 100}, 1,
                                      {{0, 0, 0.5, 10},
                                       {0, 0, -5, 10},
                                       {nan, 0, 10, 10},
                                       {0, 0, 10, nan},
                                       {300, 0, 10, 10},
                                       {5, 5, 10, 10}});
    EXPECT_EQ(skipped.signature, "200x100|5,5,10,10") << "only the last hole is kept";

    // A width of 0.4 rounds to 0, which leaves no room for a hole, so the signature has no "|"
    // part.
    const ClipPlan tiny = planClip({0, 0, 0.4, 100}, 1, {{0, 0, 10, 10}});
    EXPECT_EQ(tiny.signature, "0x100");
    EXPECT_TRUE(logicalHoles(tiny, 1).empty()) << "a box below a pixel gets its whole mask back";

    // Halves round away from zero on both sides. Values beyond the 32-bit range stop at its limit
    // and NaN gives 0, since converting either one directly to an integer is undefined in C++.
    EXPECT_EQ(roundToPixel(2.5), 3);
    EXPECT_EQ(roundToPixel(-2.5), -3);
    EXPECT_EQ(roundToPixel(1e12), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(roundToPixel(nan), 0);
}

TEST(EmbedClipHoles, UnchangedHolesAreNotHandedOverAgain)
{
    EmbedRegistry registry;
    std::vector<std::string> handed;
    // Stands in for the window and records each plan it is given. Returning nullopt reports
    // success; a string is the error text.
    auto handOver = [&](const ClipPlan& plan) -> std::optional<std::string> {
        handed.push_back(plan.signature);
        return std::nullopt;
    };

    testing::internal::CaptureStderr();
    // Without stored bounds there is no box to plan against, so the call fails before the
    // hand-over. The count of 1 further down confirms that nothing was recorded here.
    EXPECT_FALSE(applyClipHoles(registry, "embed-browser-v", 1, {}, handOver));
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "[embed] clip holes: no bounds yet (embed-browser-v)"),
              std::string::npos);

    registry.applyBounds("embed-browser-v", 0, 0, 200, 100);
    const std::vector<ClipHole> holes{{0, 0, 100, 100}};
    EXPECT_TRUE(applyClipHoles(registry, "embed-browser-v", 1, holes, handOver));
    // Returns true although nothing is handed over, since the wanted holes are already in place.
    EXPECT_TRUE(applyClipHoles(registry, "embed-browser-v", 1, holes, handOver));
    EXPECT_EQ(handed.size(), 1u) << "the same holes twice touch the window once";

    // Only the position changes. The signature holds the size and the holes, so it stays
    // "200x100|0,0,100,100".
    registry.applyBounds("embed-browser-v", 10, 10, 200, 100);
    EXPECT_TRUE(applyClipHoles(registry, "embed-browser-v", 1, holes, handOver));
    EXPECT_EQ(handed.size(), 1u) << "a move keeps the region";
    registry.applyBounds("embed-browser-v", 10, 10, 300, 100);
    EXPECT_TRUE(applyClipHoles(registry, "embed-browser-v", 1, holes, handOver));
    EXPECT_EQ(handed.size(), 2u) << "a new size applies the same holes again";

    // An empty list is a change of its own: the signature goes from "300x100|0,0,100,100" to
    // "300x100", which is handed over so that the old hole closes.
    EXPECT_TRUE(applyClipHoles(registry, "embed-browser-v", 1, {}, handOver));
    EXPECT_EQ(handed.back(), "300x100") << "no holes: the box alone";

    auto refused = [](const ClipPlan&) -> std::optional<std::string> { return "gone"; };
    testing::internal::CaptureStderr();
    // The signature is stored only after a successful hand-over. Storing it earlier would make the
    // next call with these holes look unchanged and skip the window.
    EXPECT_FALSE(applyClipHoles(registry, "embed-browser-v", 1, holes, refused));
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "[embed] clip with_webview failed (embed-browser-v): gone"),
              std::string::npos);
    EXPECT_EQ(registry.clipSignature("embed-browser-v"), "300x100") << "nothing stored";
}

TEST(EmbedGuestPages, OnlyTheGuestPagesAndTheEmulatorsInstalledFiles)
{
    guiApp();
    const app::VendorFiles& vendor = app::VendorFiles::forThisProgram();
    struct Case
    {
        const char* path;
        bool guest;
        bool served;
    };
    // The two answers are independent. The thread-wasm file has a guest path but is not served,
    // and the zod script is served but is no guest page. The bare folder "/vendor/@emulatorjs" is
    // neither.
    for (const Case& c : {Case{"/vendor/@emulatorjs/core-stella2014/reports/stella2014.json", true, true},
                          Case{"/vendor/@emulatorjs/core-stella2014/stella2014-legacy-wasm.data", true, true},
                          Case{"/vendor/@emulatorjs/emulatorjs/data/loader.js", true, true},
                          Case{"/vendor/@emulatorjs/core-stella2014/stella2014-thread-wasm.data", true, false},
                          Case{"/vendor/zod/zod.umd.js", false, true},
                          Case{"/vendor/@emulatorjs", false, false},
                          Case{"/index.html", false, true},
                          Case{"/simulators/arcade.html", true, true}}) {
        EXPECT_EQ(isGuestPath(c.path), c.guest) << c.path;
        EXPECT_EQ(app::assetForPath(QString::fromLatin1(c.path), vendor).has_value(), c.served)
            << c.path;
    }
}

} // namespace
