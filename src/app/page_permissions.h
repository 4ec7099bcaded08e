#pragma once

// What a page may use beyond itself. The web view asks before a page gets the microphone, the
// camera, the screen, the location or notifications; unanswered, the page's request never
// settles. Every request is answered: the program's own page in the main window gets the
// camera and the microphone, the tray's recorder the microphone alone, and everything else is
// refused. The answer depends on the window the page is in (its label, fixed by the host) and
// the asking frame's origin.

#include <QString>

class QUrl;
class QWebEnginePage;

namespace vantrel::app {

enum class PageFeature {
    AudioCapture,
    VideoCapture,
    AudioVideoCapture,
    ScreenCapture,
    Location,
    Notifications,
    Other,
};

// Whether a page in the window `label` at `origin` may use `feature`.
[[nodiscard]] bool isPermissionGranted(const QString& label, const QUrl& origin,
                                       PageFeature feature);

// Answers every permission request of `page` by isPermissionGranted for `label`. Pages
// without a label (embedded and sign-in views) pass an empty one and get nothing.
void answerPermissions(QWebEnginePage* page, const QString& label);

} // namespace vantrel::app
