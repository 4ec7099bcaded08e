/*
 * Tells local IPv4 addresses from others and keeps miss counts per address, which miss() raises
 * and admits() consults, both under one mutex.
 */
#include "net/peer_guard.h"

namespace vantrel::net {

bool isPrivatePeer(std::uint32_t a)
{
    return (a >> 24) == 127 || (a >> 24) == 10 || (a >> 20) == ((172u << 4) | 1) ||
           (a >> 16) == ((192u << 8) | 168) || (a >> 16) == ((169u << 8) | 254);
}

bool TokenGuessGuard::admits(std::uint32_t address, Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_peers.find(address);
    return it == m_peers.end() || it->second.refusedUntil <= now;
}

void TokenGuessGuard::miss(std::uint32_t address, Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    // The local network holds few peers; a flood of addresses only keeps the live ones.
    if (m_peers.size() >= 4096)
        forgetOld(now);
    Record& record = m_peers[address];
    if (record.misses == 0 || now - record.windowStart >= kWindow) {
        record.windowStart = now;
        record.misses = 0;
    }
    if (++record.misses >= kMaxMisses) {
        record.refusedUntil = now + kWindow;
        record.misses = 0;
    }
}

void TokenGuessGuard::forgetOld(Clock::time_point now)
{
    // Runs with m_mutex held by miss(); records still refusing or inside their window stay, so the
    // map can pass 4096.
    std::erase_if(m_peers, [now](const auto& entry) {
        return entry.second.refusedUntil <= now && now - entry.second.windowStart >= kWindow;
    });
}

} // namespace vantrel::net
