#pragma once

#include <filesystem>
#include <string_view>

namespace vantrel::platform {

// Whether OpenGL is drawn by hardware here: a device node of a GPU driver exists and OpenGL is
// not forced into software. `deviceRoot` is where the device nodes live ("/dev").
bool hasHardwareOpenGL(const std::filesystem::path& deviceRoot = "/dev");

// Which scene graph draws the web view's frames; empty: Qt's default. Without hardware OpenGL
// the engine composes its frames in software anyway, and handing them on through an emulated
// OpenGL costs a copy of the whole window per frame, so the software scene graph is chosen.
// A choice the user made through Qt's own variables is left alone.
std::string_view sceneGraphChoice(bool hardwareOpenGL);

// Applies sceneGraphChoice for this machine; called before the application object exists.
void chooseSceneGraph();

} // namespace vantrel::platform
