#pragma once

// The windows area's entry (embedded views, floats, captures): for now the set-up step that
// empties the downloads-staging folder left by an earlier run.

#include "core/result.h"

namespace vantrel::app {
class Host;
}

namespace vantrel::windows {

Result<void> registerArea(app::Host& host);

} // namespace vantrel::windows
