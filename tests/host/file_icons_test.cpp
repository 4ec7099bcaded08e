// File icons from a fixture icon theme (offscreen): typing by name for missing paths, the
// jumbo square, the alpha rule, blank paths, FIFOs, and the icon commands through the
// dispatcher.

#include "app/host.h"
#include "core/base64.h"
#include "items/area.h"
#include "items/file_icons.h"
#include "platform/desktop.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QTemporaryDir>

#include <chrono>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace vantrel;
using namespace vantrel::items;
using namespace std::chrono_literals;

// Declared outside the unnamed namespace so that it has external linkage; inside, it would be a
// different function, private to this file.
QGuiApplication& guiApp();

namespace {

// A theme of three icons: application-pdf (red, every size), application-x-executable (green,
// 32 px only) and text-x-generic (blue with every alpha 0).
class FixtureTheme
{
public:
    FixtureTheme()
    {
        // The application object has to exist before the icon theme calls below are made.
        guiApp();
        const QString root = m_dir.path() + QStringLiteral("/vantrel-fixture");
        const int sizes[] = {16, 32, 256};
        QString dirs;
        QString sections;
        // Each round adds one folder to the Directories list and one section of the same name, as
        // the icon theme format requires. For 16 that is "16x16/mimetypes" with Size=16 and
        // Type=Fixed.
        for (int size : sizes) {
            const QString sub = QStringLiteral("%1x%1/mimetypes").arg(size);
            QDir().mkpath(root + QLatin1Char('/') + sub);
            dirs += (dirs.isEmpty() ? QString() : QStringLiteral(",")) + sub;
            sections += QStringLiteral("[%1]\nSize=%2\nType=Fixed\n\n").arg(sub).arg(size);
            save(root, sub, "application-pdf", size, QColor(255, 0, 0, 255));
            save(root, sub, "text-x-generic", size, QColor(0, 0, 255, 0));
            // The green icon exists in this size alone, which lets a test ask for 256 px and see
            // how a smaller picture is placed.
            if (size == 32)
                save(root, sub, "application-x-executable", size, QColor(0, 255, 0, 255));
        }
        std::ofstream index((root + QStringLiteral("/index.theme")).toStdString());
        index << "[Icon Theme]\nName=vantrel-fixture\nDirectories=" << dirs.toStdString()
              << "\n\n"
              << sections.toStdString();
        // Closed before the theme is selected, so that Qt finds a complete index and not one still
        // sitting in the stream's buffer.
        index.close();
        // The search paths and theme name belong to the whole process, so the old values are kept
        // for the destructor to put back for later tests.
        m_oldPaths = QIcon::themeSearchPaths();
        m_oldTheme = QIcon::themeName();
        QIcon::setThemeSearchPaths({m_dir.path()});
        QIcon::setThemeName(QStringLiteral("vantrel-fixture"));
    }
    // This body runs before the members are destroyed, so Qt has stopped pointing at the temporary
    // folder by the time m_dir deletes it.
    ~FixtureTheme()
    {
        QIcon::setThemeSearchPaths(m_oldPaths);
        QIcon::setThemeName(m_oldTheme);
    }

private:
    static void save(const QString& root, const QString& sub, const char* name, int size,
                     QColor color)
    {
        // A format with an alpha channel is needed here, as one of the icons is saved with every
        // alpha at 0.
        QImage image(size, size, QImage::Format_ARGB32);
        image.fill(color);
        image.save(root + QLatin1Char('/') + sub + QLatin1Char('/') + QLatin1String(name) +
                   QStringLiteral(".png"));
    }

    QTemporaryDir m_dir;
    QStringList m_oldPaths;
    QString m_oldTheme;
};

// The test thread is the GUI thread, so the icons are drawn right where they are asked for.
FileIcons directIcons()
{
    // Names come in order of preference. Drawing stops at the first one the theme can supply, so
    // only the last image in the result can be a real one and those before it are null.
    return FileIcons([](const std::vector<QString>& names, int px) {
        std::vector<QImage> out;
        for (const QString& name : names) {
            out.push_back(platform::themeIcon(name, px));
            if (!out.back().isNull())
                break;
        }
        return out;
    });
}

// Turns an icon answer back into pixels. No answer, another prefix or bad base64 all give a null
// image, so one isNull check in a test covers every failure. The fixed output format makes pixel
// reads alike for all icons.
QImage decoded(const std::optional<std::string>& url)
{
    const std::string prefix = "data:image/png;base64,";
    if (!url || url->rfind(prefix, 0) != 0)
        return {};
    auto bytes = core::base64Decode(url->substr(prefix.size()));
    if (!bytes)
        return {};
    return QImage::fromData(QByteArray::fromStdString(*bytes), "PNG")
        .convertToFormat(QImage::Format_RGBA8888);
}

} // namespace

TEST(FileIcons, MissingFileIsTypedByItsNameAndBlankPathsHaveNone)
{
    FixtureTheme theme;
    FileIcons icons = directIcons();
    // The folder is missing as well as the file, so nothing on disk can help and the type has to
    // come from the ".pdf" ending.
    const std::string missing = QDir::tempPath().toStdString() + "/no-such-folder-9/report.pdf";
    const struct
    {
        IconSize size;
        int px;
    } cases[] = {{IconSize::Small, 16}, {IconSize::Large, 32}, {IconSize::Jumbo, 256}};
    for (const auto& c : cases) {
        const QImage image = decoded(icons.iconPng(missing, c.size));
        ASSERT_FALSE(image.isNull()) << c.px;
        EXPECT_EQ(image.size(), QSize(c.px, c.px));
        // The centre pixel shows that the PDF icon was chosen: in the fixture theme only that one
        // is red.
        EXPECT_EQ(image.pixelColor(c.px / 2, c.px / 2), QColor(255, 0, 0, 255)) << c.px;
    }
    // Paths made of spaces, tabs or line breaks count as blank too, and blank gives no value at
    // all, not a generic icon.
    for (const char* blank : {"", "  ", "\t\n"})
        EXPECT_FALSE(icons.iconPng(blank, IconSize::Small).has_value()) << '"' << blank << '"';
}

TEST(FileIcons, JumboOfASmallIconIsAFullSquareWithTheIconTopLeft)
{
    FixtureTheme theme;
    FileIcons icons = directIcons();
    // A Windows program: its type's generic icon is application-x-executable (32 px only).
    const QImage image = decoded(icons.iconPng("/nowhere/setup.exe", IconSize::Jumbo));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(256, 256));
    // The 32 px icon is not scaled up: it covers pixels 0 to 31 both ways. So (31, 31) is the last
    // green one, while column 32 and row 32 are already transparent.
    EXPECT_EQ(image.pixelColor(0, 0), QColor(0, 255, 0, 255));
    EXPECT_EQ(image.pixelColor(31, 31), QColor(0, 255, 0, 255));
    EXPECT_EQ(image.pixelColor(32, 0).alpha(), 0);
    EXPECT_EQ(image.pixelColor(0, 32).alpha(), 0);
    EXPECT_EQ(image.pixelColor(255, 255).alpha(), 0);
    // Asked small, the same icon comes down to 16 px.
    EXPECT_EQ(decoded(icons.iconPng("/nowhere/setup.exe", IconSize::Small)).size(),
              QSize(16, 16));
}

TEST(FileIcons, AlphaRuleMakesAnAllTransparentIconOpaqueAndKeepsOthers)
{
    FixtureTheme theme;
    FileIcons icons = directIcons();
    const QImage text = decoded(icons.iconPng("/nowhere/notes.txt", IconSize::Large));
    ASSERT_FALSE(text.isNull());
    // The theme's picture for text files has alpha 0 throughout, which would draw as nothing. The
    // rule then sets every pixel to 255, so the whole image is checked.
    for (int y = 0; y < text.height(); ++y)
        for (int x = 0; x < text.width(); ++x)
            ASSERT_EQ(text.pixelColor(x, y).alpha(), 255) << x << "," << y;

    QImage half(8, 8, QImage::Format_RGBA8888);
    half.fill(QColor(10, 20, 30, 0));
    // One pixel with some alpha is enough to show that the alpha channel is in use, so the rule
    // must leave the 63 zero pixels as they are.
    half.setPixelColor(3, 3, QColor(10, 20, 30, 128));
    auto pixels = iconPixels(half, IconSize::Small);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(std::uint8_t(pixels->rgba[3]), 0);
    // Four bytes a pixel, alpha last: row 3, column 3 of an 8 px wide image is pixel 27, so its
    // alpha is byte 27 * 4 + 3 = 111.
    EXPECT_EQ(std::uint8_t(pixels->rgba[(3 * 8 + 3) * 4 + 3]), 128);
    // Only the size counts here: a width of 513 is refused although the height is just 4.
    EXPECT_FALSE(iconPixels(QImage(513, 4, QImage::Format_RGBA8888), IconSize::Small));
}

TEST(FileIcons, FifoIsTypedByNameWithoutBeingOpened)
{
    FixtureTheme theme;
    QTemporaryDir dir;
    const QString fifo = dir.path() + QStringLiteral("/queue.pdf");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Opening a FIFO for reading would wait for a writer forever.
    auto names = std::async(std::launch::async, [&] { return iconNamesFor(fifo); });
    // Typing runs on its own thread so that a blocked open shows up as a timeout here and not as a
    // test that hangs at the call.
    ASSERT_EQ(names.wait_for(10s), std::future_status::ready) << "typing the FIFO blocked";
    const auto list = names.get();
    ASSERT_FALSE(list.empty());
    // The list runs from the exact type to the broadest fallback, the order in which directIcons
    // tries the names.
    EXPECT_EQ(list.front(), QStringLiteral("application-pdf"));
    EXPECT_EQ(list.back(), QStringLiteral("application-x-generic"));
    FileIcons icons = directIcons();
    EXPECT_EQ(decoded(icons.iconPng(fifo.toStdString(), IconSize::Small)).pixelColor(8, 8),
              QColor(255, 0, 0, 255));
}

TEST(FileIcons, FoldersByRoleAndMount)
{
    QTemporaryDir dir;
    EXPECT_EQ(folderRoleIcon(QStringLiteral("/")), QStringLiteral("drive-harddisk"));
    // A temporary folder plays no special role. The canonical path is passed because the temporary
    // folder may itself be reached through a link.
    EXPECT_FALSE(folderRoleIcon(QFileInfo(dir.path()).canonicalFilePath()).has_value());
    const auto names = iconNamesFor(dir.path());
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names.front(), QStringLiteral("inode-directory"));
    EXPECT_NE(std::find(names.begin(), names.end(), QStringLiteral("folder")), names.end());
    const QString home = QFileInfo(QDir::homePath()).canonicalFilePath();
    // The canonical path is empty when the home folder does not exist, and a home of "/" would get
    // the drive icon checked above, so both are skipped.
    if (!home.isEmpty() && home != QStringLiteral("/")) {
        EXPECT_EQ(iconNamesFor(home).front(), QStringLiteral("user-home"));
    }
}

TEST(FileIcons, CommandsDrawOnTheGuiThreadAndAnswerNullForBlank)
{
    FixtureTheme theme;
    app::Host host;
    ASSERT_TRUE(items::registerItems(host).ok());
    // Sends one command as the main window and waits for its reply. The promise is shared with the
    // reply, so an answer that comes after the wait has ended still finds it alive.
    auto call = [&](const char* name, Json path) {
        auto promise = std::make_shared<std::promise<std::string>>();
        auto future = promise->get_future();
        auto reply = std::make_shared<app::Reply>([promise](bool ok, std::string text) {
            promise->set_value((ok ? "" : "rejected: ") + text);
        });
        host.commands.dispatch({name, Json{{"path", path}}, QStringLiteral("main"), reply},
                               host.runtime);
        const auto until = std::chrono::steady_clock::now() + 20s;
        // This thread is the GUI thread that has to draw the icon, so it must keep handling
        // events; simply blocking on the future would leave the drawing undone until the deadline.
        while (future.wait_for(0s) != std::future_status::ready &&
               std::chrono::steady_clock::now() < until)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return future.wait_for(0s) == std::future_status::ready ? future.get() : "<no answer>";
    };
    const std::string jumbo = call("get_file_icon_jumbo", "/nowhere/report.pdf");
    // Replies are JSON text, so the URL comes with its quotes and has to be parsed before it is
    // decoded.
    ASSERT_EQ(jumbo.rfind("\"data:image/png;base64,", 0), 0u) << jumbo;
    EXPECT_EQ(decoded(Json::parse(jumbo).get<std::string>()).size(), QSize(256, 256));
    // A blank path is a valid question with a null answer, whereas a path that is null itself is
    // rejected as a bad argument.
    EXPECT_EQ(call("get_file_icon", "   "), "null");
    EXPECT_EQ(call("get_file_icon_large", Json(nullptr)).rfind("rejected: invalid args `path`", 0), 0u);
    host.runExitHooks();
}
