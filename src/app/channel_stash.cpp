/*
 * Keeps large texts in memory under random ids until they are taken or expire. put and take each
 * prune under the mutex before doing their own work, so expiry needs no timer, and m_bytes follows
 * the summed size of the entries held.
 */
#include "app/channel_stash.h"

#include "platform/secrets.h"

namespace vantrel::app {

ChannelStash& ChannelStash::instance()
{
    static ChannelStash stash;
    return stash;
}

void ChannelStash::pruneLocked(Clock::time_point now)
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->second.expires <= now) {
            m_bytes -= it->second.text->size();
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
}

std::optional<std::string> ChannelStash::put(std::shared_ptr<const std::string> text)
{
    if (!text)
        return std::nullopt;
    const auto now = m_now();
    std::lock_guard lock(m_mutex);
    pruneLocked(now);
    // m_bytes never exceeds m_maxBytes, so the subtraction cannot wrap, whereas adding a huge size
    // to m_bytes could.
    if (text->size() > m_maxBytes - m_bytes)
        return std::nullopt;
    std::string id = platform::randomHex(16);
    m_bytes += text->size();
    m_entries.emplace(id, Entry{std::move(text), now + kKeepFor});
    return id;
}

std::shared_ptr<const std::string> ChannelStash::take(std::string_view id)
{
    const auto now = m_now();
    std::lock_guard lock(m_mutex);
    pruneLocked(now);
    auto it = m_entries.find(id);
    if (it == m_entries.end())
        return nullptr;
    auto text = std::move(it->second.text);
    m_bytes -= text->size();
    m_entries.erase(it);
    return text;
}

std::size_t ChannelStash::size() const
{
    std::lock_guard lock(m_mutex);
    // Expired entries still count until the next put or take.
    return m_entries.size();
}

} // namespace vantrel::app
