#pragma once

#include "core/result.h"

#include <functional>

namespace vantrel::app {

class Host;

// Every area's commands and states, in one list; nothing else lists them.
Result<void> registerSubsystems(Host& host);

// Extra command registrations a special build adds after the program's own (the test build's
// diagnostic commands); the program itself passes none.
using ExtraRegistration = std::function<Result<void>(Host&)>;

// The process entry: decides between handing over to a running instance and becoming the
// first one, then builds the shell and runs its event loop. Returns the exit status.
int run(int argc, char** argv, const ExtraRegistration& extra = {});

} // namespace vantrel::app
