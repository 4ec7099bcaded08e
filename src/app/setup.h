#pragma once

// The set-up hook: runs once on the GUI thread after the application object exists and before
// the event loop delivers anything else, and builds what the UI and the commands rely on.

#include "app/host.h"
#include "core/result.h"

#include <optional>
#include <string>

namespace vantrel::app {

struct SetupInputs
{
    std::uint16_t syncPort = 0;
    std::string syncToken;
};

// An exit code when this run ends in set-up (the smoke runs that end here); nothing when the
// event loop should run. An error ends the start-up.
Result<std::optional<int>> setup(Host& host, const SetupInputs& inputs);

} // namespace vantrel::app
