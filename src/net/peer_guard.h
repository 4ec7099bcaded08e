#pragma once

// Who may talk to the touch-writer server: peers on the local network only, and a peer that
// keeps guessing the share's token is refused for a while, so a short token cannot be walked.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace vantrel::net {

// Loopback, 10/8, 172.16/12, 192.168/16 and 169.254/16; `address` in host byte order.
bool isPrivatePeer(std::uint32_t address);

class TokenGuessGuard
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kMaxMisses = 20;
    static constexpr std::chrono::seconds kWindow{60};

    // Whether the peer may be answered now.
    bool admits(std::uint32_t address, Clock::time_point now = Clock::now());
    // Counts a request with a wrong token; the 20th within a minute refuses the peer for one.
    void miss(std::uint32_t address, Clock::time_point now = Clock::now());

private:
    struct Record
    {
        Clock::time_point windowStart;
        int misses = 0;
        Clock::time_point refusedUntil;
    };
    void forgetOld(Clock::time_point now);

    std::mutex m_mutex;
    std::unordered_map<std::uint32_t, Record> m_peers;
};

} // namespace vantrel::net
