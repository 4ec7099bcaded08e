#include "platform/desktop.h"

#include <QDesktopServices>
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
    return QDesktopServices::openUrl(url);
}

Result<void> moveToTrash(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.moveToTrash())
        return fail(path + ": " + file.errorString().toStdString());
    return {};
}

} // namespace vantrel::platform
