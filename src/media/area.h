#pragma once

// The media area: the media server, started before the window exists, its media folder set
// once the application-data folder is known, and the commands that connect the page to the
// server and to the sidecar's media index.

#include "core/result.h"

namespace vantrel::app {
class Host;
}

namespace vantrel::media {

Result<void> registerArea(app::Host& host);

} // namespace vantrel::media
