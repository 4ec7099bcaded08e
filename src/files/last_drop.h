#pragma once

// The local paths of the last drop on the main window, kept for a short while so the page can
// match the File objects of its drop event to them (the web view's File has no path). Thread-
// safe: the drop arrives on the GUI thread, the page asks through the file service's thread.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vantrel::files {

class LastDrop
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::seconds kKeep{30};

    explicit LastDrop(Clock clock = [] { return std::chrono::steady_clock::now(); })
        : m_clock(std::move(clock))
    {
    }

    // A new drop replaces the last one.
    void remember(std::vector<std::string> paths);
    // The last drop's paths while they are fresh, else none.
    std::vector<std::string> paths() const;

private:
    Clock m_clock;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_paths;
    std::chrono::steady_clock::time_point m_at{};
};

} // namespace vantrel::files
