/*
 * Answers the web engine's permission requests for a page. answerPermissions connects to the
 * request signal of the Qt version in use, featureOf reduces the engine's type to a PageFeature,
 * and isPermissionGranted decides from the window label, the origin and that feature. Each request
 * is answered at once with a grant or a denial, with no question to the user, and answer logs the
 * refusals.
 */
#include "app/page_permissions.h"

#include "app/web_profile.h"
#include "core/log.h"

#include <QUrl>
#include <QWebEnginePage>
#include <QtGlobal>

#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
#include <QWebEnginePermission>
#endif

namespace vantrel::app {
namespace {

const char* featureName(PageFeature feature)
{
    // The switch has no default, so a compiler can warn when a new PageFeature lacks a name here.
    switch (feature) {
    case PageFeature::AudioCapture:
        return "audio capture";
    case PageFeature::VideoCapture:
        return "video capture";
    case PageFeature::AudioVideoCapture:
        return "audio and video capture";
    case PageFeature::ScreenCapture:
        return "screen capture";
    case PageFeature::Location:
        return "location";
    case PageFeature::Notifications:
        return "notifications";
    case PageFeature::Other:
        break;
    }
    return "other";
}

bool answer(const QString& label, const QUrl& origin, PageFeature feature)
{
    // Only refusals are logged. The decision itself stays in isPermissionGranted, which has no
    // side effects of its own.
    const bool granted = isPermissionGranted(label, origin, feature);
    if (!granted)
        logLine("[permissions] refused " + std::string(featureName(feature)) + " to " +
                origin.toString().toStdString() + " in window " +
                (label.isEmpty() ? std::string("(none)") : label.toStdString()));
    return granted;
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
// Screen capture with or without sound becomes one feature, so the two cannot be answered
// differently. Types not listed become Other, which no window is granted.
PageFeature featureOf(QWebEnginePermission::PermissionType type)
{
    using Type = QWebEnginePermission::PermissionType;
    switch (type) {
    case Type::MediaAudioCapture:
        return PageFeature::AudioCapture;
    case Type::MediaVideoCapture:
        return PageFeature::VideoCapture;
    case Type::MediaAudioVideoCapture:
        return PageFeature::AudioVideoCapture;
    case Type::DesktopVideoCapture:
    case Type::DesktopAudioVideoCapture:
        return PageFeature::ScreenCapture;
    case Type::Geolocation:
        return PageFeature::Location;
    case Type::Notifications:
        return PageFeature::Notifications;
    default:
        return PageFeature::Other;
    }
}
#else
// The same mapping for Qt before 6.8, where the request carries a QWebEnginePage::Feature. A
// change to one version belongs in the other too, or the answers will depend on the Qt release.
PageFeature featureOf(QWebEnginePage::Feature feature)
{
    switch (feature) {
    case QWebEnginePage::MediaAudioCapture:
        return PageFeature::AudioCapture;
    case QWebEnginePage::MediaVideoCapture:
        return PageFeature::VideoCapture;
    case QWebEnginePage::MediaAudioVideoCapture:
        return PageFeature::AudioVideoCapture;
    case QWebEnginePage::DesktopVideoCapture:
    case QWebEnginePage::DesktopAudioVideoCapture:
        return PageFeature::ScreenCapture;
    case QWebEnginePage::Geolocation:
        return PageFeature::Location;
    case QWebEnginePage::Notifications:
        return PageFeature::Notifications;
    default:
        return PageFeature::Other;
    }
}
#endif

} // namespace

bool isPermissionGranted(const QString& label, const QUrl& origin, PageFeature feature)
{
    // The origin is tested before the label, so a foreign origin is refused even inside the main
    // window.
    if (!isAppUrl(origin))
        return false;
    if (label == QLatin1String("main")) {
        // The main page's own camera and microphone (audio notes, the recorder, Duet calls)
        // and the screen, which the video recorder films.
        return feature == PageFeature::AudioCapture || feature == PageFeature::VideoCapture ||
               feature == PageFeature::AudioVideoCapture || feature == PageFeature::ScreenCapture;
    }
    // This window gets the microphone alone: a combined audio and video request is refused whole,
    // not reduced to its audio part.
    if (label == QLatin1String("tray-recorder"))
        return feature == PageFeature::AudioCapture;
    // Any other label, the empty one included, is refused everything.
    return false;
}

void answerPermissions(QWebEnginePage* page, const QString& label)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    // The page is both sender and context, so the connection ends with it. The label is captured
    // by value because the lambda runs long after this call has returned. The permission is taken
    // by value since grant and deny are called on it.
    QObject::connect(
        page, &QWebEnginePage::permissionRequested, page,
        [label](QWebEnginePermission permission) {
            if (answer(label, permission.origin(), featureOf(permission.permissionType())))
                permission.grant();
            else
                permission.deny();
        });
#else
    QObject::connect(page, &QWebEnginePage::featurePermissionRequested, page,
                     [page, label](const QUrl& origin, QWebEnginePage::Feature feature) {
                         // The older interface takes the answer through the page, keyed by origin
                         // and feature, so both are passed back exactly as they arrived.
                         page->setFeaturePermission(origin, feature,
                                                    answer(label, origin, featureOf(feature))
                                                        ? QWebEnginePage::PermissionGrantedByUser
                                                        : QWebEnginePage::PermissionDeniedByUser);
                     });
#endif
}

} // namespace vantrel::app
