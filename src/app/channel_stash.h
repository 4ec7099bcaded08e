#pragma once

// Large event payloads travel beside the command channel. Carrying tens of megabytes through
// the web channel costs several conversions on each side (UTF-16, JSON text, JSON documents),
// so a payload of kStashFromBytes or more is kept here under a one-time random id instead,
// announced by id, and read by the page from vantrel://app/__channel/<id> as it stands. Each
// id is taken once; what nobody takes goes after kKeepFor.

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::app {

class ChannelStash
{
public:
    static constexpr std::size_t kStashFromBytes = 1u << 20;
    static constexpr std::size_t kMaxStashedBytes = std::size_t(1) << 30;
    static constexpr std::chrono::seconds kKeepFor{60};
    using Clock = std::chrono::steady_clock;

    explicit ChannelStash(std::size_t maxBytes = kMaxStashedBytes) : m_maxBytes(maxBytes) {}

    // The one stash of this process (the bridges and the scheme handler share it).
    static ChannelStash& instance();

    // Keeps the text and answers its id, or nothing when that would pass the stash's limit.
    std::optional<std::string> put(std::shared_ptr<const std::string> text);
    // The text, removed from the stash; null for an unknown, taken or expired id.
    std::shared_ptr<const std::string> take(std::string_view id);

    std::size_t size() const;
    // For tests: the clock the expiry reads.
    void setClockForTest(Clock::time_point (*now)()) { m_now = now; }

private:
    struct Entry
    {
        std::shared_ptr<const std::string> text;
        Clock::time_point expires;
    };
    void pruneLocked(Clock::time_point now);

    mutable std::mutex m_mutex;
    std::map<std::string, Entry, std::less<>> m_entries;
    std::size_t m_maxBytes;
    std::size_t m_bytes = 0;
    Clock::time_point (*m_now)() = &Clock::now;
};

// A large string value sent with an event: the page reads it from the stash as text and puts
// it into the payload's `field`, so neither side writes or parses it as JSON.
struct EventText
{
    std::string field;
    std::shared_ptr<const std::string> text;
};

// The URL path prefix under which the scheme handler answers stashed texts.
inline constexpr const char* kChannelStashPath = "/__channel/";

} // namespace vantrel::app
