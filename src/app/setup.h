#pragma once

// The set-up hook: runs once on the GUI thread after the application object exists and before
// the event loop delivers anything else, and runs every area's set-up steps in the order of
// start-up. The app area's own steps (folders, shared states, cache epoch, main window and its
// hooks, start-up script or smoke run, ready, file association) are registered here too.

#include "app/areas.h"
#include "core/result.h"

#include <filesystem>
#include <optional>

namespace vantrel::app {

class Host;

// The app area: its commands, the event it emits and its set-up steps.
Result<void> registerArea(Host& host);

// The installation's art folder for a program in exeDir: <exeDir>/art, <exeDir>/_up_/art (a
// development build), else <exeDir>/../share/vantrel/art (an installed program); nothing when
// none is a folder.
std::optional<std::filesystem::path> findArtFolder(const std::filesystem::path& exeDir);

// Runs the steps that follow the application object's creation. An exit code when this run
// ends in set-up (the smoke runs that end here); nothing when the event loop should run. An
// error ends the start-up.
Result<std::optional<int>> setup(SetupContext& context);

} // namespace vantrel::app
