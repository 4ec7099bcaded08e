#pragma once

// The pages area's entry: the command `player_open`, which checks a page bundle's envelope.

#include "core/result.h"

namespace vantrel::app {
class Host;
}

namespace vantrel::pages {

Result<void> registerArea(app::Host& host);

} // namespace vantrel::pages
