#pragma once

// The items area's host side: the icon commands (get_file_icon, get_file_icon_large,
// get_file_icon_jumbo) and the shell commands (shell_open, trash_item, launch_app), all for the
// main window only.

#include "core/result.h"

namespace vantrel::app {
class Host;
}

namespace vantrel::items {

Result<void> registerItems(app::Host& host);

} // namespace vantrel::items
