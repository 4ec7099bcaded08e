/*
 * Supplies the log sink that passes each line to logLine.
 */
#include "sidecar/common.h"

#include "core/log.h"

namespace vantrel::sidecar {

LogSink stderrLog()
{
    return [](std::string_view line) { logLine(line); };
}

} // namespace vantrel::sidecar
