#pragma once

// The circuits area's entry: the command `kicad_fetch`, which downloads files of the public
// KiCad SPICE model repository for the model search window.

#include "core/result.h"

#include <memory>

namespace vantrel::app {
class CommandRegistry;
class Host;
} // namespace vantrel::app

namespace vantrel::circuits {

class KicadFetch;

[[nodiscard]] Result<void> addKicadFetchCommand(app::CommandRegistry& commands,
                                                std::shared_ptr<KicadFetch> service);

Result<void> registerArea(app::Host& host);

} // namespace vantrel::circuits
