// The listings of panel skins and widget plug-ins over temporary application-data folders, and
// the local-file route that serves their files to the web view.

#include "panel/local_files.h"
#include "panel/package_files.h"
#include "panel/panel_skins.h"
#include "panel/panel_widget_plugins.h"

#include <QString>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <string>

namespace {
namespace fs = std::filesystem;
using vantrel::Json;
using vantrel::Result;

// Builds throwaway application-data trees on disk and checks what the skin listing, the widget
// plug-in listing and the local-file route make of them. Each test that needs files owns one
// AppData, fills it with write and symlinks, then passes its root to the code under test. The
// listings answer with one JSON reply holding accepted packages under "candidates" and refused
// ones under "faults", and faultCodes reduces the latter to their codes. Folder names start with
// letters or numbers in sequence because the tests expect results in that order.
class AppData
{
public:
    AppData()
    {
        // The random number keeps test runs from sharing a folder. The folder must exist before
        // canonical can resolve it, and resolving matters because expected paths are built from
        // m_dir and compared as text: a symlink in the temporary path could make them differ.
        std::random_device rd;
        m_dir = fs::temp_directory_path() / ("vantrel-panel-" + std::to_string(rd()));
        fs::create_directories(m_dir);
        m_dir = fs::canonical(m_dir);
    }
    ~AppData()
    {
        // The error_code overload reports a failed removal without throwing, since an exception
        // leaving a destructor would end the whole test program. Symlinks are removed themselves,
        // not followed to their targets.
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    const fs::path& dir() const { return m_dir; }
    fs::path skins() const { return m_dir / "panel" / "skins"; }
    fs::path widgets() const { return m_dir / "panel" / "widgets"; }

    static void write(const fs::path& file, const std::string& text)
    {
        fs::create_directories(file.parent_path());
        // The temporary stream closes at the end of this statement, so the text is on file before
        // a listing reads it. Binary mode keeps the bytes exactly as given.
        std::ofstream(file, std::ios::binary) << text;
    }

private:
    fs::path m_dir;
};

Json faultCodes(const Json& reply)
{
    // Starting from an explicit array makes a reply without faults give [] and not null. Order and
    // duplicates are kept, so a comparison also checks the sequence and the number of faults.
    Json codes = Json::array();
    for (const Json& fault : reply["faults"])
        codes.push_back(fault["code"]);
    return codes;
}

TEST(PanelSkinList, EmptyFolderAndUnknownAppData)
{
    // Only the root folder exists at this point. The listing itself has to create "panel" beneath
    // it, and an empty result is not a fault.
    AppData data;
    const Json reply = vantrel::panel::listSkins(Result<fs::path>(data.dir()));
    EXPECT_EQ(reply["dir"], data.skins().string());
    EXPECT_TRUE(reply["candidates"].empty());
    EXPECT_TRUE(reply["faults"].empty());
    EXPECT_TRUE(fs::is_directory(data.widgets().parent_path()));

    // A failed folder lookup still gives a reply of the usual shape, with its reason inside a
    // single fault. Comparing the dump also fixes the order of the keys.
    const Json missing = vantrel::panel::listSkins(Result<fs::path>(vantrel::fail("no HOME")));
    EXPECT_EQ(missing.dump(), R"({"dir":"","candidates":[],"faults":[{"code":"dir-unreadable",)"
                              R"("message":"app_data_dir failed: no HOME","packageDir":""}]})");
}

TEST(PanelSkinList, RefusesExecutableContentAndKeepsAssetsInside)
{
    AppData data;
    // Packages a, c, d, e and f each break one rule and give one fault, in folder order. The
    // upper-case ".JS" shows that the extension's case does not matter. Package b stays a
    // candidate, since its script lies in a subfolder and not at the top level.
    const fs::path skins = data.skins();
    AppData::write(skins / "a-js" / "skin.json", R"({"id":"a"})");
    AppData::write(skins / "a-js" / "theme.JS", "x");
    AppData::write(skins / "b-nested" / "skin.json", R"({"id":"b"})");
    AppData::write(skins / "b-nested" / "sub" / "theme.js", "x");
    AppData::write(skins / "c-main" / "skin.json", R"({"render":1,"main":"x.js"})");
    AppData::write(skins / "d-none" / "readme.txt", "x");
    AppData::write(skins / "e-bad" / "skin.json", "{nope");
    // One byte over 1 MiB, which is enough for the manifest to be refused as too large.
    AppData::write(skins / "f-big" / "skin.json", std::string(1024 * 1024 + 1, ' '));
    AppData::write(data.dir() / "outside.png", "png");
    // Only "face" and "cap" survive from this package's assets. "up" climbs from g-assets through
    // skins and panel to the root, where outside.png does exist, so it is dropped for its place
    // and not for being absent. The link leading outside, the folder, the missing file and the
    // number are dropped too, without a fault and without losing the package.
    AppData::write(skins / "g-assets" / "face.png", "png");
    AppData::write(skins / "g-assets" / "img" / "cap.png", "png");
    AppData::write(skins / "g-assets" / "skin.json",
                   R"({"id":"g","description":"kept for the UI","assets":{"face":"face.png",)"
                   R"("cap":"img/cap.png","up":"../../../outside.png","dots":"img/a..png",)"
                   R"("gone":"none.png","link":"out.png","dir":"img","num":3}})");
    fs::create_symlink(data.dir() / "outside.png", skins / "g-assets" / "out.png");
    // A linked package folder is passed over silently: it adds neither a candidate nor a fault.
    fs::create_directory_symlink(skins / "g-assets", skins / "h-linked");

    const Json reply = vantrel::panel::listSkins(Result<fs::path>(data.dir()));
    EXPECT_EQ(faultCodes(reply),
              Json::parse(R"(["executable","forbidden-key","skin-json-missing",)"
                          R"("skin-json-invalid","skin-json-unreadable"])"));
    const Json& faults = reply["faults"];
    const std::string aDir = (skins / "a-js").string();
    EXPECT_EQ(faults[0]["message"], "Skin package at " + aDir +
                                        " contains executable file \"theme.JS\". Skins are data "
                                        "only. Ship executable behavior as a widget plugin "
                                        "(vantrel-widget-*).");
    EXPECT_EQ(faults[0]["packageDir"], aDir);
    EXPECT_EQ(faults[1]["message"],
              "Skin package at " + (skins / "c-main").string() +
                  " declares executable key \"main\". Skins are data only (manifest + parts + "
                  "assets). Ship executable behavior as a widget plugin (vantrel-widget-*).");
    EXPECT_EQ(faults[2]["message"],
              "Skin package at " + (skins / "d-none").string() + " has no skin.json.");
    // rfind with position 0 tests for a prefix, leaving the JSON parser's own wording after it
    // unchecked.
    EXPECT_EQ(faults[3]["message"].get<std::string>().rfind("invalid JSON: ", 0), 0u);
    EXPECT_EQ(faults[4]["message"],
              "failed to read " + (skins / "f-big" / "skin.json").string() + ": file too large");

    ASSERT_EQ(reply["candidates"].size(), 2u);
    EXPECT_EQ(reply["candidates"][0]["packageDir"], (skins / "b-nested").string());
    const Json& g = reply["candidates"][1];
    // The manifest text goes to the interface unparsed, extra keys and all.
    EXPECT_EQ(g["skinJson"].get<std::string>().rfind(R"({"id":"g","description")", 0), 0u);
    // Keys keep their insertion order in the dump, so "face" has to be added before "cap", as in
    // the manifest.
    Json assets = Json::object();
    assets["face"] = (skins / "g-assets" / "face.png").string();
    assets["cap"] = (skins / "g-assets" / "img" / "cap.png").string();
    EXPECT_EQ(g["assets"].dump(), assets.dump());
}

TEST(PanelWidgetPluginList, ChecksEveryManifestRule)
{
    AppData data;
    const fs::path w = data.widgets();
    // Every package made here also gets an index.js, so a fault about that entry comes from the
    // manifest's value and not from a forgotten file.
    auto package = [&](const std::string& folder, const std::string& json) {
        AppData::write(w / folder / "package.json", json);
        AppData::write(w / folder / "index.js", "export default {}");
    };
    // The panel argument is inserted as raw JSON, without quotes, so that it can be a whole
    // object.
    auto manifest = [](const std::string& name, const std::string& panel) {
        return R"({"name":")" + name + R"(","type":"module","panel":)" + panel + "}";
    };
    package("01-ok",
            manifest("vantrel-widget-", R"({"contractVersion":1,"widgets":" index.js\t"})"));
    package("02-scoped", R"({"name":"@vantrel-widget/x","version":"2.1.0","type":"module",)"
                         R"("panel":{"contractVersion":1,"widgets":"index.js"}})");
    package("03-prefix", manifest("widget-x", R"({"contractVersion":1,"widgets":"index.js"})"));
    package("04-cjs", R"({"name":"vantrel-widget-a","type":"commonjs","panel":{}})");
    package("05-nopanel", R"({"name":"vantrel-widget-a","type":"module","panel":[]})");
    package("06-contract2",
            manifest("vantrel-widget-a", R"({"contractVersion":2,"widgets":"index.js"})"));
    package("07-text",
            manifest("vantrel-widget-a", R"({"contractVersion":"1","widgets":"index.js"})"));
    package("08-frac",
            manifest("vantrel-widget-a", R"({"contractVersion":1.5,"widgets":"index.js"})"));
    package("09-float",
            manifest("vantrel-widget-a", R"({"contractVersion":1.0,"widgets":"index.js"})"));
    package("10-empty", manifest("vantrel-widget-a", R"({"contractVersion":1,"widgets":"  "})"));
    package("11-escape", manifest("vantrel-widget-a",
                                  R"({"contractVersion":1,"widgets":"../01-ok/index.js"})"));
    package("12-absolute",
            manifest("vantrel-widget-a", R"({"contractVersion":1,"widgets":"/etc/passwd"})"));
    package("13-missing",
            manifest("vantrel-widget-a", R"({"contractVersion":1,"widgets":"nope.js"})"));
    package("14-bad", "{");
    // Made directly, because the package helper would write the very manifest that has to be
    // absent here.
    fs::create_directories(w / "15-none");
    package("16-linkout",
            manifest("vantrel-widget-a", R"({"contractVersion":1,"widgets":"out.js"})"));
    // The link's target exists but lies outside the plugin folder, and the entry is then reported
    // as not found.
    AppData::write(data.dir() / "out.js", "x");
    fs::create_symlink(data.dir() / "out.js", w / "16-linkout" / "out.js");
    fs::create_directory_symlink(w / "01-ok", w / "17-linked");

    // Checking stops at a package's first broken rule: 04 has the wrong type and an empty panel,
    // but yields only "not-module". The contract version must be the integer 1, so "1", 1.5 and
    // 1.0 are refused like 2. The linked folder 17 yields nothing.
    const Json reply = vantrel::panel::listWidgetPlugins(Result<fs::path>(data.dir()));
    EXPECT_EQ(reply["dir"], w.string());
    EXPECT_EQ(
        faultCodes(reply),
        Json::parse(R"(["name-prefix","not-module","missing-panel-block",)"
                    R"("unsupported-contract","unsupported-contract","unsupported-contract",)"
                    R"("unsupported-contract","widgets-entry-missing","widgets-entry-missing",)"
                    R"("widgets-entry-missing","widgets-entry-missing",)"
                    R"("package-json-invalid-json","package-json-missing",)"
                    R"("widgets-entry-missing"])"));
    // Packages 01 and 02 pass, so a fault's index is its folder number minus 3: f[0] is 03 and
    // f[13] is 16.
    const Json& f = reply["faults"];
    EXPECT_EQ(f[0]["message"],
              "package.json \"name\" must be vantrel-widget-* or @vantrel-widget/*");
    EXPECT_EQ(f[0]["packageName"], "widget-x");
    EXPECT_EQ(f[3]["message"], "panel.contractVersion must be 1");
    EXPECT_EQ(f[7]["message"], "panel.widgets must be a relative path string");
    EXPECT_EQ(f[8]["message"], "panel.widgets must stay inside the plugin folder");
    EXPECT_EQ(f[9]["message"], "panel.widgets file not found: /etc/passwd");
    EXPECT_EQ(f[10]["message"], "panel.widgets file not found: nope.js");
    // Package 14 is not valid JSON, so no name could be read and the key is left out, not set to
    // an empty text.
    EXPECT_FALSE(f[11].contains("packageName"));
    EXPECT_EQ(f[12]["message"], "no package.json at " + (w / "15-none" / "package.json").string());
    EXPECT_EQ(f[13]["message"], "panel.widgets file not found: out.js");

    ASSERT_EQ(reply["candidates"].size(), 2u);
    const std::string okFile = (w / "01-ok" / "index.js").string();
    // The bare prefix is enough as a name, a missing version becomes "0.0.0", and the blank and
    // tab around the entry are trimmed. fileUrl holds the same plain path as widgetsPath.
    Json expected = Json::object();
    expected["name"] = "vantrel-widget-";
    expected["version"] = "0.0.0";
    expected["packageDir"] = (w / "01-ok").string();
    expected["widgetsPath"] = okFile;
    expected["fileUrl"] = okFile;
    EXPECT_EQ(reply["candidates"][0].dump(), expected.dump());
    EXPECT_EQ(reply["candidates"][1]["version"], "2.1.0");
}

TEST(PanelPackageFiles, PathsAsTextAndUnicodeTrim)
{
    // A byte that is not valid UTF-8 becomes U+FFFD, so the path can go into JSON text. Trimming
    // covers the ideographic space and the no-break space as well as ASCII blanks.
    EXPECT_EQ(vantrel::panel::pathText(fs::path("/a/b\xff.js")), "/a/b\xef\xbf\xbd.js");
    EXPECT_EQ(vantrel::panel::trimUnicode("\xe3\x80\x80 x.js\xc2\xa0\n"), "x.js");
    EXPECT_EQ(vantrel::panel::trimUnicode(" \t "), "");
}

TEST(PanelLocalFiles, ServesOnlyPluginAndSkinFiles)
{
    AppData data;
    AppData::write(data.widgets() / "p" / "index.js", "x");
    AppData::write(data.skins() / "s" / "face.png", "x");
    AppData::write(data.skins() / "s" / "page.html", "x");
    // This file exists, so the refusals below that lead to it are due to its place, not to a
    // missing file.
    AppData::write(data.dir() / "secret.js", "x");
    fs::create_symlink(data.dir() / "secret.js", data.widgets() / "p" / "link.js");

    auto served = [&](const std::string& encoded) {
        // The path is fully decoded before the check, so "%2e%2e" arrives as "..".
        const QUrl url(QString::fromStdString("vantrel://app/local-file" + encoded));
        return vantrel::panel::localFileFor(url.path(QUrl::FullyDecoded), data.dir());
    };
    const std::string widgets = data.widgets().string();
    ASSERT_TRUE(served(widgets + "/p/index.js"));
    EXPECT_EQ(*served(widgets + "/p/index.js"), data.widgets() / "p" / "index.js");
    EXPECT_TRUE(served(data.skins().string() + "/s/face.png"));
    // Three steps up from "p" reach the application-data root, whether the dots are encoded or
    // not. The link lies in a plugin folder but leads out of it, and page.html is refused although
    // face.png beside it is served. A folder, a missing file and the bare route give nothing
    // either.
    const std::string refused[] = {
        "/etc/passwd",
        widgets + "/p/%2e%2e/%2e%2e/%2e%2e/secret.js",
        widgets + "/p/../../../secret.js",
        widgets + "/p/link.js",
        data.skins().string() + "/s/page.html",
        widgets + "/p",
        widgets + "/p/none.js",
        data.dir().string() + "/secret.js",
        "",
    };
    for (const std::string& path : refused)
        EXPECT_FALSE(served(path)) << path;
}

} // namespace
