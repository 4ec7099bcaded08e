#pragma once

// The desktop's services for items that point outside the page: the icon theme, the default
// handlers (through xdg-open) and the freedesktop trash. GUI thread unless said otherwise.

#include "core/result.h"

#include <QImage>
#include <QString>
#include <QUrl>

#include <string>

namespace vantrel::platform {

// The desktop's icon theme, or Adwaita when Qt reports none or only "hicolor".
void useDesktopIconTheme();

// The theme's icon `name` drawn at `px` x `px` (pixel ratio 1; a smaller image when the theme
// has nothing bigger), or a null image when the theme has no such icon.
QImage themeIcon(const QString& name, int px);

// Whether a default-handler launcher (xdg-open) is installed. Any thread.
bool hasOpener();

// Hands a URL (a web or mail link, or a file: URL) to the desktop's default handler through
// xdg-open, started detached like every program the host starts.
bool openWithDefaultHandler(const QUrl& url);

// Moves a file or folder to the user's trash; never deletes it. Any thread.
Result<void> moveToTrash(const std::string& path);

} // namespace vantrel::platform
