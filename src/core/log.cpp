/*
 * Writes one whole line to standard error under a process-wide lock, then flushes it.
 */
#include "core/log.h"

#include <cstdio>
#include <mutex>

namespace vantrel {

void logLine(std::string_view line)
{
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

} // namespace vantrel
