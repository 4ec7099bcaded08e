#pragma once

// The windows area's entry: embedded views (and the set-up step that empties the
// downloads-staging folder left by an earlier run), floating windows, the screen colour picker,
// sharing the writer desk and the capture commands.

#include "core/result.h"

namespace vantrel::app {
class Host;
}

namespace vantrel::windows {

Result<void> registerArea(app::Host& host);

} // namespace vantrel::windows
