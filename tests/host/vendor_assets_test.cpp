// What vantrel://app/vendor/... serves: the program's own resources first, then only the
// files the vendor manifest lists from the vendor folder, never a path that leaves it.

#include "app/asset_scheme.h"
#include "app/vendor_files.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace vantrel::app;

namespace {

fs::path freshDir(const std::string& name)
{
    const fs::path dir = fs::temp_directory_path() / ("vantrel-vendor-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

void writeFile(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

QString q(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

// A vendor folder beside a file outside it, with a manifest that lists good and bad entries.
struct VendorFixture
{
    fs::path root = freshDir("served");
    fs::path folder = root / "vendor";
    VendorFiles files;

    VendorFixture()
    {
        writeFile(folder / "zod" / "zod.umd.js", "var Zod = {};");
        writeFile(folder / "zod" / "unlisted.js", "unlisted");
        writeFile(folder / "zod" / ".hidden.js", "hidden");
        writeFile(folder / "engine" / "core.wasm", "wasm");
        fs::create_directories(folder / "zod" / "dir");
        writeFile(root / "secret.js", "secret");
        writeFile(root / "outside" / "a.js", "outside");
        fs::create_symlink(root / "secret.js", folder / "zod" / "out.js");
        fs::create_symlink(folder / "zod" / "zod.umd.js", folder / "zod" / "alias.js");
        fs::create_symlink(root / "outside", folder / "linked");
        writeFile(folder / "shadow" / "own.js", "from the vendor folder");

        const QByteArray manifest = R"({
            "zod": {"zod.umd.js": "lib/index.umd.js", "out.js": "x.js", "dir": "x",
                    "alias.js": "x.js", "missing.js": "x.js"},
            "engine": {"core.wasm": "dist/core.wasm"},
            "linked": {"a.js": "a.js"},
            "shadow": {"own.js": "own.js"}
        })";
        auto loaded = VendorFiles::fromManifest(manifest, q(folder));
        EXPECT_TRUE(loaded.ok()) << (loaded ? "" : loaded.error());
        if (loaded)
            files = std::move(*loaded);
    }
};

TEST(VendorAssets, ServesListedFilesInsideTheFolderAndRefusesTheRest)
{
    VendorFixture fixture;
    const QString folder = QFileInfo(q(fixture.folder)).canonicalFilePath();
    struct Case
    {
        const char* url;
        const char* servedFrom; // "" refused; "disk:<path below the folder>"; or a resource
        const char* mime;
    };
    const Case cases[] = {
        {"vantrel://app/vendor/zod/zod.umd.js", "disk:zod/zod.umd.js",
         "text/javascript;charset=utf-8"},
        {"vantrel://app/vendor/engine/core.wasm", "disk:engine/core.wasm", "application/wasm"},
        // A link to a listed file inside the folder is served as that file.
        {"vantrel://app/vendor/zod/alias.js", "disk:zod/zod.umd.js", nullptr},
        // The program's own resources shadow the vendor folder.
        {"vantrel://app/vendor/shadow/own.js", ":/renderer/vendor/shadow/own.js", nullptr},
        {"vantrel://app/vendor/../index.html", "", nullptr},
        {"vantrel://app/vendor/%2e%2e/index.html", "", nullptr},
        {"vantrel://app/vendor/%2E%2E/%2E%2E/secret.js", "", nullptr},
        {"vantrel://app/vendor/zod/../zod/zod.umd.js", "", nullptr},
        {"vantrel://app/vendor/./zod/zod.umd.js", "", nullptr},
        {"vantrel://app/vendor//zod/zod.umd.js", "", nullptr},
        {"vantrel://app/vendor/zod%2F..%2Fzod/zod.umd.js", "", nullptr},
        {"vantrel://app/vendor/zod%5Czod.umd.js", "", nullptr},
        {"vantrel://app/vendor/zod/zod.umd.js%00.png", "", nullptr},
        {"vantrel://app/vendor/zod/...", "", nullptr},
        {"vantrel://app/vendor/zod/.hidden.js", "", nullptr},
        {"vantrel://app/vendor/Zod/zod.umd.js", "", nullptr},
        {"vantrel://app/vendor/zod/unlisted.js", "", nullptr},
        {"vantrel://app/vendor/zod/dir", "", nullptr},
        {"vantrel://app/vendor/zod/dir/", "", nullptr},
        {"vantrel://app/vendor/zod/", "", nullptr},
        {"vantrel://app/vendor/", "", nullptr},
        {"vantrel://app/vendor/zod/out.js", "", nullptr},
        {"vantrel://app/vendor/linked/a.js", "", nullptr},
        {"vantrel://app/vendor/zod/missing.js", "", nullptr},
    };
    for (const Case& c : cases) {
        const QUrl url(QString::fromLatin1(c.url));
        const auto asset = assetForPath(url.path(QUrl::FullyDecoded), fixture.files);
        const QString expected = QString::fromLatin1(c.servedFrom);
        if (expected.isEmpty()) {
            EXPECT_FALSE(asset.has_value()) << c.url << " served " << asset->path.toStdString();
            continue;
        }
        ASSERT_TRUE(asset.has_value()) << c.url;
        if (expected.startsWith(QLatin1String("disk:"))) {
            EXPECT_TRUE(asset->onDisk) << c.url;
            EXPECT_EQ(asset->path, folder + QLatin1Char('/') + expected.mid(5)) << c.url;
        } else {
            EXPECT_FALSE(asset->onDisk) << c.url;
            EXPECT_EQ(asset->path, expected) << c.url;
            EXPECT_TRUE(QFile(asset->path).open(QIODevice::ReadOnly)) << c.url;
        }
        if (c.mime) {
            EXPECT_EQ(mimeTypeFor(asset->path), c.mime) << c.url;
        }
    }

    // Without a vendor folder only the resources answer.
    auto bare = VendorFiles::fromManifest(R"({"zod": {"zod.umd.js": "x.js"}})", QString());
    ASSERT_TRUE(bare.ok());
    EXPECT_FALSE(assetForPath(QStringLiteral("/vendor/zod/zod.umd.js"), *bare));
    EXPECT_TRUE(assetForPath(QStringLiteral("/vendor/shadow/own.js"), *bare));
    EXPECT_TRUE(assetForPath(QStringLiteral("/index.html"), *bare));
}

TEST(VendorAssets, RefusesManifestsThatAreNotPackagesMappingSafePlaces)
{
    const char* bad[] = {
        "",
        "[]",
        R"({"zod": {"a.js": "a.js"}, "zod": {"b.js": "b.js"}})",
        R"({"zod": []})",
        R"({"zod": {}})",
        R"({"zod": {"a.js": 1}})",
        R"({"../up": {"a.js": "a.js"}})",
        R"({"Zod": {"a.js": "a.js"}})",
        R"({"@scope/a/b": {"a.js": "a.js"}})",
        R"({"scope/a": {"a.js": "a.js"}})",
        R"({"zod": {"../a.js": "a.js"}})",
        R"({"zod": {"a//b.js": "a.js"}})",
        R"({"zod": {".env": "a.js"}})",
        R"({"zod": {"": "a.js"}})",
        R"({"zod": {"a\\b.js": "a.js"}})",
    };
    for (const char* manifest : bad)
        EXPECT_FALSE(VendorFiles::fromManifest(manifest, QString()).ok()) << manifest;

    auto good = VendorFiles::fromManifest(
        R"({"@mediapipe/tasks-vision": {"wasm/a.wasm": "wasm/a.wasm"}, "zod": {"z.js": "z.js"}})",
        QString());
    ASSERT_TRUE(good.ok()) << good.error();
    EXPECT_EQ(good->listed(), QStringList({QStringLiteral("@mediapipe/tasks-vision/wasm/a.wasm"),
                                           QStringLiteral("zod/z.js")}));
}

TEST(VendorAssets, FindsTheFolderBesideTheExecutableThenInTheShareFolder)
{
    const fs::path prefix = freshDir("prefix");
    fs::create_directories(prefix / "bin");
    EXPECT_FALSE(findVendorFolder(q(prefix / "bin")).has_value());
    fs::create_directories(prefix / "share" / "vantrel" / "vendor");
    EXPECT_EQ(findVendorFolder(q(prefix / "bin")).value_or(QString()),
              q(fs::canonical(prefix / "share" / "vantrel" / "vendor")));
    fs::create_directories(prefix / "bin" / "vendor");
    EXPECT_EQ(findVendorFolder(q(prefix / "bin")).value_or(QString()),
              q(fs::canonical(prefix / "bin" / "vendor")));
}

// The manifest compiled into the program is valid, and the build put every file it lists into
// the vendor folder beside this executable.
TEST(VendorAssets, TheBuildCopiesEveryFileOfTheCompiledManifest)
{
    QFile manifest(QStringLiteral(":/vendor-manifest.json"));
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
    const fs::path exeDir = fs::read_symlink("/proc/self/exe").parent_path();
    const auto folder = findVendorFolder(q(exeDir));
    ASSERT_TRUE(folder.has_value()) << exeDir;
    auto files = VendorFiles::fromManifest(manifest.readAll(), *folder);
    ASSERT_TRUE(files.ok()) << files.error();
    EXPECT_GT(files->size(), 0);
    for (const QString& relative : files->listed()) {
        EXPECT_TRUE(files->fileFor(relative).has_value()) << relative.toStdString();
        EXPECT_TRUE(assetForPath(QStringLiteral("/vendor/") + relative, *files))
            << relative.toStdString();
    }
}

// The build step: copies what the manifest lists, drops what it no longer lists, and stops
// with a message naming the cause when a package or a file is not there.
struct CopyRun
{
    int status = -1;
    std::string output;
};

CopyRun runCopy(const fs::path& root)
{
    const auto define = [](const char* name, const fs::path& value) {
        return " -D" + std::string(name) + "='" + value.string() + "'";
    };
    const std::string command = "'" + std::string(VANTREL_CMAKE_COMMAND) + "'" +
                                define("MANIFEST", root / "manifest.json") +
                                define("PACKAGE_JSON", root / "package.json") +
                                define("NODE_MODULES", root / "node_modules") +
                                define("DEST", root / "vendor") +
                                define("GENERATED", root / "generated") +
                                define("STAMP", root / "vendor.stamp") + " -P '" +
                                VANTREL_COPY_VENDOR + "' 2>&1";
    CopyRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return run;
    std::array<char, 4096> buffer{};
    std::size_t got = 0;
    while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        run.output.append(buffer.data(), got);
    run.status = pclose(pipe);
    // CMake wraps its messages; one space for each run of white space.
    std::string flat;
    for (const char c : run.output) {
        const bool space = c == ' ' || c == '\n' || c == '\t';
        if (!space || flat.empty() || flat.back() != ' ')
            flat.push_back(space ? ' ' : c);
    }
    run.output = flat;
    return run;
}

std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(VendorCopy, CopiesListedFilesAndStopsOnAMissingOneOrAnUnpinnedPackage)
{
    const fs::path root = freshDir("copy");
    writeFile(root / "package.json", R"({"dependencies": {"zod": "3.24.4", "@s/p": "1.0.0"}})");
    writeFile(root / "node_modules" / "zod" / "package.json", R"({"version": "3.24.4"})");
    writeFile(root / "node_modules" / "zod" / "lib" / "index.umd.js", "zod");
    writeFile(root / "node_modules" / "@s" / "p" / "package.json", R"({"version": "1.0.0"})");
    writeFile(root / "node_modules" / "@s" / "p" / "p.wasm", "wasm");
    writeFile(root / "vendor" / "old" / "stale.js", "stale");
    // A file another build step derived from the package sits beside the package's own.
    writeFile(root / "generated" / "@s" / "p" / "model.bin", "model");
    writeFile(root / "manifest.json", R"({"zod": {"zod.umd.js": "lib/index.umd.js"},
        "@s/p": {"w/p.wasm": "p.wasm", "model.bin": "@generated/model.bin"}})");

    CopyRun run = runCopy(root);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(readText(root / "vendor" / "zod" / "zod.umd.js"), "zod");
    EXPECT_EQ(readText(root / "vendor" / "@s" / "p" / "w" / "p.wasm"), "wasm");
    EXPECT_EQ(readText(root / "vendor" / "@s" / "p" / "model.bin"), "model");
    EXPECT_FALSE(fs::exists(root / "vendor" / "old" / "stale.js"));
    EXPECT_TRUE(fs::exists(root / "vendor.stamp"));

    struct Case
    {
        const char* manifest;
        const char* packageJson;
        const char* message;
    };
    const Case failures[] = {
        {R"({"zod": {"zod.umd.js": "lib/missing.js"}})", nullptr,
         "zod 3.24.4 has no file lib/missing.js"},
        {R"({"zod": {"m.bin": "@generated/m.bin"}})", nullptr, "the build made no"},
        {R"({"zod": {"zod.umd.js": "lib/index.umd.js"}})", R"({"dependencies": {"zod": "^3"}})",
         "do not pin to an exact version"},
        {R"({"zod": {"zod.umd.js": "lib/index.umd.js"}})",
         R"({"dependencies": {"zod": "3.24.3"}})", "node_modules holds zod 3.24.4"},
        {R"({"absent": {"a.js": "a.js"}})", R"({"dependencies": {"absent": "1.0.0"}})",
         "absent 1.0.0 is not in"},
        {R"({"zod": {"../zod.umd.js": "lib/index.umd.js"}})",
         R"({"dependencies": {"zod": "3.24.4"}})", "unsafe segment"},
        {R"({"zod": {"zod.umd.js": "../../package.json"}})",
         R"({"dependencies": {"zod": "3.24.4"}})", "unsafe segment"},
    };
    for (const Case& c : failures) {
        fs::remove(root / "vendor.stamp");
        writeFile(root / "manifest.json", c.manifest);
        if (c.packageJson)
            writeFile(root / "package.json", c.packageJson);
        run = runCopy(root);
        EXPECT_NE(run.status, 0) << c.manifest;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        EXPECT_FALSE(fs::exists(root / "vendor.stamp")) << c.manifest;
    }
}

} // namespace
