#pragma once

#include "app/areas.h"
#include "core/result.h"

#include <functional>
#include <span>

namespace vantrel::app {

class Host;

// Every area of the program, in one list; nothing else lists them.
std::span<const AreaRegistration> programAreas();

// An extra area a special build registers after the program's own (the test build's
// diagnostic commands); the program itself passes none.
using ExtraRegistration = std::function<Result<void>(Host&)>;

// The process entry: decides between handing over to a running instance and becoming the
// first one, then builds the shell and runs its event loop. Returns the exit status.
int run(int argc, char** argv, const ExtraRegistration& extra = {});

} // namespace vantrel::app
