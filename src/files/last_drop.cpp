/*
 * Stamps a drop's paths with the time and checks their age only when read.
 */
#include "files/last_drop.h"

namespace vantrel::files {

void LastDrop::remember(std::vector<std::string> paths)
{
    const auto now = m_clock();
    std::lock_guard lock(m_mutex);
    m_paths = std::move(paths);
    m_at = now;
}

std::vector<std::string> LastDrop::paths() const
{
    const auto now = m_clock();
    std::lock_guard lock(m_mutex);
    // Paths aged exactly 30 seconds still count; stale ones stay stored until the next drop.
    if (m_paths.empty() || now - m_at > kKeep)
        return {};
    return m_paths;
}

} // namespace vantrel::files
