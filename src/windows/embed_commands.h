#pragma once

// The embed commands: `embed_ensure` creates a view or brings it up to date, and
// `embed_set_bounds`, `embed_set_visible` and `embed_destroy` place, show and remove it. Every
// view is closed when the main window goes.

#include "core/result.h"

#include <string>

namespace vantrel::app {
class Host;
}

namespace vantrel::windows {

[[nodiscard]] Result<void> registerEmbed(app::Host& host);

} // namespace vantrel::windows
