#pragma once

// The Duet area's entry: its events, the set-up step that loads the identity and registers the
// one `DuetState`, the exit hook that closes the endpoint and joins the state's threads, and
// the commands `duet_get_invite` and `duet_connect`.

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
