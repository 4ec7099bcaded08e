#pragma once

// One-time invite tokens: each invite carries 128 random bits that admit one session. They are
// kept in memory for the run only, each for 24 hours at most, the 16 newest at most; one is
// spent when the session it admitted is installed. Thread-safe.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::duet {

class InviteTokens
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kMaxOutstanding = 16;
    static constexpr std::chrono::hours kLifetime{24};

    explicit InviteTokens(std::function<Clock::time_point()> now = &Clock::now);

    // A new token, 32 lower-case hexadecimal digits; the oldest goes when 16 are outstanding.
    std::string mint();
    // Whether `token` is outstanding: unspent and unexpired. Compared in constant time.
    bool admits(std::string_view token) const;
    // Takes `token` out, if outstanding.
    void spend(std::string_view token);

private:
    struct Entry
    {
        std::string token;
        Clock::time_point minted;
    };
    void dropExpired(Clock::time_point now) const;
    // The index of `token` among the outstanding ones, every entry compared in full.
    std::ptrdiff_t find(std::string_view token) const;

    std::function<Clock::time_point()> m_now;
    mutable std::mutex m_mutex;
    mutable std::vector<Entry> m_entries; // oldest first
};

} // namespace vantrel::duet
