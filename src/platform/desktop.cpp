#include "platform/desktop.h"

#include "platform/detached_process.h"

#include <QFile>
#include <QIcon>
#include <QPixmap>
#include <QStandardPaths>

namespace vantrel::platform {

void useDesktopIconTheme()
{
    const QString theme = QIcon::themeName();
    if (theme.isEmpty() || theme == QLatin1String("hicolor"))
        QIcon::setThemeName(QStringLiteral("Adwaita"));
}

QImage themeIcon(const QString& name, int px)
{
    if (name.isEmpty() || !QIcon::hasThemeIcon(name))
        return {};
    const QPixmap pixmap = QIcon::fromTheme(name).pixmap(QSize(px, px), 1.0);
    return pixmap.isNull() ? QImage() : pixmap.toImage();
}

bool hasOpener()
{
    return !QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty();
}

bool openWithDefaultHandler(const QUrl& url)
{
    // What QDesktopServices does on X11, done here so the launcher gets the environment and
    // descriptors every started program gets, on any platform plugin (offscreen has none).
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty())
        return false;
    const QString target = url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded);
    return startDetached(opener.toStdString(), {target.toStdString()}).ok();
}

Result<void> moveToTrash(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.moveToTrash())
        return fail(path + ": " + file.errorString().toStdString());
    return {};
}

} // namespace vantrel::platform
