// The web view's permission answers: the camera and the microphone for the program's own page
// in the main window, the microphone alone for the tray's recorder, nothing for anyone else.

#include "app/page_permissions.h"

#include <QUrl>
#include <gtest/gtest.h>

using namespace vantrel::app;

namespace {

struct Case
{
    const char* label;
    const char* origin;
    PageFeature feature;
    bool granted;
};

TEST(PagePermissions, GrantCaptureOnlyToTheAppsOwnPagesInTwoWindows)
{
    const Case cases[] = {
        {"main", "vantrel://app/", PageFeature::AudioCapture, true},
        {"main", "vantrel://app", PageFeature::AudioCapture, true},
        {"main", "vantrel://app", PageFeature::VideoCapture, true},
        {"main", "vantrel://app", PageFeature::AudioVideoCapture, true},
        {"tray-recorder", "vantrel://app/", PageFeature::AudioCapture, true},
        {"main", "vantrel://app/", PageFeature::VideoCapture, true},
        {"main", "vantrel://app/", PageFeature::ScreenCapture, true},
        // Every other feature, even for the app's own main page.
        {"main", "vantrel://app/", PageFeature::Location, false},
        {"main", "vantrel://app/", PageFeature::Notifications, false},
        {"main", "vantrel://app/", PageFeature::Other, false},
        // Other origins, in the main window too (a frame inside the page).
        {"main", "https://example.org/", PageFeature::AudioCapture, false},
        {"main", "https://example.com", PageFeature::VideoCapture, false},
        {"main", "https://example.com", PageFeature::AudioVideoCapture, false},
        {"main", "vantrel://other/", PageFeature::AudioCapture, false},
        {"main", "http://app/", PageFeature::AudioCapture, false},
        {"main", "", PageFeature::AudioCapture, false},
        // Other windows of the program, and pages without a window label.
        {"float-1", "vantrel://app/", PageFeature::AudioCapture, false},
        {"tray-note", "vantrel://app/", PageFeature::AudioCapture, false},
        {"snip-overlay", "vantrel://app/", PageFeature::AudioCapture, false},
        {"", "vantrel://app/", PageFeature::AudioCapture, false},
        {"", "https://example.org/", PageFeature::AudioCapture, false},
        {"tray-recorder", "https://example.org/", PageFeature::AudioCapture, false},
        {"tray-recorder", "vantrel://app/", PageFeature::VideoCapture, false},
        {"tray-recorder", "vantrel://app/", PageFeature::AudioVideoCapture, false},
        {"", "vantrel://app/", PageFeature::VideoCapture, false},
        {"", "vantrel://app/", PageFeature::AudioVideoCapture, false},
        {"float-1", "vantrel://app/", PageFeature::AudioVideoCapture, false},
        {"", "https://example.com", PageFeature::AudioVideoCapture, false},
        // The camera: never for embeds, floats, other windows or other origins.
        {"main", "https://example.org/", PageFeature::VideoCapture, false},
        {"main", "https://example.org/", PageFeature::AudioVideoCapture, false},
        {"main", "vantrel://other/", PageFeature::VideoCapture, false},
        {"embed-3", "vantrel://app/", PageFeature::VideoCapture, false},
        {"float-1", "vantrel://app/", PageFeature::VideoCapture, false},
        {"tray-note", "vantrel://app/", PageFeature::VideoCapture, false},
        // The screen: the main page only.
        {"main", "https://example.org/", PageFeature::ScreenCapture, false},
        {"main", "vantrel://other/", PageFeature::ScreenCapture, false},
        {"embed-3", "vantrel://app/", PageFeature::ScreenCapture, false},
        {"float-1", "vantrel://app/", PageFeature::ScreenCapture, false},
        {"tray-recorder", "vantrel://app/", PageFeature::ScreenCapture, false},
        {"tray-note", "vantrel://app/", PageFeature::ScreenCapture, false},
        {"", "vantrel://app/", PageFeature::ScreenCapture, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isPermissionGranted(QString::fromLatin1(c.label),
                                      QUrl(QString::fromLatin1(c.origin)), c.feature),
                  c.granted)
            << c.label << " " << c.origin << " feature " << int(c.feature);
    }
}

} // namespace
