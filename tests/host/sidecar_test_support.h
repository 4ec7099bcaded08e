/*
 * Records the supervisor's log lines from whichever thread reports them and lets a test block
 * until a given line arrives. The sink appends under the mutex and then wakes the waiters, which
 * compare whole lines. The file helpers give each test an emptied folder of its own and move text
 * in and out unchanged, byte for byte.
 */
#pragma once

// Shared by the sidecar tests: a thread-safe recorder for the diagnostic lines, and waiting for
// a condition with a generous deadline (a wait, never a timing assertion).

#include "sidecar/common.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace vantrel::sidecar::test_support {

class LogRecorder
{
public:
    // The returned sink holds a pointer to this recorder, so the recorder must outlive whatever
    // keeps the sink. Each line is copied, as the view may not last beyond the call.
    LogSink sink()
    {
        return [this](std::string_view line) {
            {
                std::lock_guard lock(m_mutex);
                m_lines.emplace_back(line);
            }
            m_changed.notify_all();
        };
    }

    // Returns a copy, so the caller can walk through it while more lines arrive.
    std::vector<std::string> lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

    bool has(const std::string& line) const
    {
        std::lock_guard lock(m_mutex);
        for (const auto& l : m_lines) {
            if (l == line)
                return true;
        }
        return false;
    }

    // True once a line equal to `line` was logged, false after `deadline`.
    bool waitFor(const std::string& line,
                 std::chrono::milliseconds deadline = std::chrono::seconds(20))
    {
        std::unique_lock lock(m_mutex);
        // The condition is checked before the first wait, so a line logged earlier counts at once.
        return m_changed.wait_for(lock, deadline, [&] {
            for (const auto& l : m_lines) {
                if (l == line)
                    return true;
            }
            return false;
        });
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
};

inline std::filesystem::path freshDir(const std::string& name)
{
    // The process id keeps test programs that run at the same time out of each other's folders.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("vantrel-sidecar-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// A file that cannot be opened reads as empty text.
inline std::string readText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeText(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace vantrel::sidecar::test_support
