#pragma once

// The panel area: the listings of the user's panel skins and widget plug-ins. Both run on the
// blocking pool (they walk folders) and answer at once with their reply; they never reject.

#include "core/result.h"

namespace vantrel::app {
class Host;
}

namespace vantrel::panel {

[[nodiscard]] Result<void> registerArea(app::Host& host);

} // namespace vantrel::panel
