/*
 * Keeps the outstanding invite tokens in a list ordered by minting time. A token is minted,
 * checked with admits, which leaves it in place, and removed by spend; one mutex guards the list
 * throughout.
 */
#include "duet/invite_tokens.h"

#include <array>
#include <sodium.h>

namespace vantrel::duet {

InviteTokens::InviteTokens(std::function<Clock::time_point()> now) : m_now(std::move(now)) {}

std::string InviteTokens::mint()
{
    if (sodium_init() < 0)
        std::abort();
    std::array<unsigned char, 16> random{};
    randombytes_buf(random.data(), random.size());
    std::array<char, 33> hex{};
    sodium_bin2hex(hex.data(), hex.size(), random.data(), random.size());
    sodium_memzero(random.data(), random.size());
    std::string token(hex.data(), 32);

    // The clock is read under the lock, which keeps entries in minting order; the clock function
    // must not call back into this object.
    std::lock_guard lock(m_mutex);
    const auto now = m_now();
    dropExpired(now);
    // With 16 entries, 16 - 16 + 1 = 1 goes, leaving room for the new one.
    if (m_entries.size() >= kMaxOutstanding)
        m_entries.erase(m_entries.begin(),
                        m_entries.begin() +
                            static_cast<std::ptrdiff_t>(m_entries.size() - kMaxOutstanding + 1));
    m_entries.push_back({token, now});
    return token;
}

bool InviteTokens::admits(std::string_view token) const
{
    std::lock_guard lock(m_mutex);
    dropExpired(m_now());
    return find(token) >= 0;
}

void InviteTokens::spend(std::string_view token)
{
    std::lock_guard lock(m_mutex);
    if (const auto at = find(token); at >= 0)
        m_entries.erase(m_entries.begin() + at);
}

void InviteTokens::dropExpired(Clock::time_point now) const
{
    // An entry aged exactly 24 hours is already expired.
    std::erase_if(m_entries, [&](const Entry& e) { return now - e.minted >= kLifetime; });
}

std::ptrdiff_t InviteTokens::find(std::string_view token) const
{
    std::ptrdiff_t found = -1;
    if (token.size() != 32)
        return found; // every token has this length; the length is no secret
    // No early exit on a match, so the time taken does not tell its position.
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (sodium_memcmp(m_entries[i].token.data(), token.data(), 32) == 0)
            found = static_cast<std::ptrdiff_t>(i);
    }
    return found;
}

} // namespace vantrel::duet
