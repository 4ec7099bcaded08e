#pragma once

namespace vantrel::app {

// The process entry: decides between handing over to a running instance and becoming the
// first one, then builds the shell and runs its event loop. Returns the exit status.
int run(int argc, char** argv);

} // namespace vantrel::app
