/*
 * Decides before start-up whether Qt Quick should draw in software. hasHardwareOpenGL looks for
 * GPU device nodes by name without opening them, sceneGraphChoice turns the answer into a backend
 * name, and chooseSceneGraph applies it.
 */
#include "platform/graphics.h"

#include <QQuickWindow>
#include <QSGRendererInterface>

#include <cstdlib>
#include <system_error>

namespace vantrel::platform {
namespace fs = std::filesystem;

namespace {

bool setInEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

} // namespace

bool hasHardwareOpenGL(const fs::path& deviceRoot)
{
    const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE");
    // Unset, empty and "0" all count as not forced.
    if (forced && *forced && std::string_view(forced) != "0")
        return false;
    std::error_code ec;
    if (fs::exists(deviceRoot / "nvidiactl", ec))
        return true;
    // A missing dri folder sets ec, so the loop body never runs and the answer is false; an error
    // while stepping ends the loop the same way.
    for (fs::directory_iterator it(deviceRoot / "dri", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with("renderD") || name.starts_with("card"))
            return true;
    }
    return false;
}

std::string_view sceneGraphChoice(bool hardwareOpenGL)
{
    if (setInEnvironment("QT_QUICK_BACKEND") || setInEnvironment("QMLSCENE_DEVICE") ||
        setInEnvironment("QSG_RHI_BACKEND"))
        return {};
    return hardwareOpenGL ? std::string_view{} : std::string_view{"software"};
}

void chooseSceneGraph()
{
    if (sceneGraphChoice(hasHardwareOpenGL()) == "software")
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

} // namespace vantrel::platform
