#pragma once

// The Duet area's entry: its events, the set-up step that loads the identity and registers the
// one `DuetState`, the leave when the main window goes, the exit hook that says goodbye within
// a bound, closes the endpoint and joins the state's threads, and the nine `duet_*` commands.

#include "core/result.h"

#include <string>

namespace vantrel::app {
class Host;
}

namespace vantrel::duet {

Result<void> registerArea(app::Host& host);

// This computer's host name, else the user's login name, else "Unknown".
std::string computerName();

} // namespace vantrel::duet
