#pragma once

// The files area's entry: the synchronous file service as a shared state.

#include "core/result.h"

namespace vantrel::app {
class Host;
}

namespace vantrel::files {

// Starts the file service before the application object exists (the page's first script needs
// it; a bind failure ends the start-up with "failed to start sync FS server: ..."), registers
// it as a shared state, grants the bundles handed over before it ran, adds the art folder to
// its roots once set-up has chosen it, and stops it at exit, after the other areas' work.
Result<void> registerArea(app::Host& host);

} // namespace vantrel::files
