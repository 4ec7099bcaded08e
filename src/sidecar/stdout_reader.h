#pragma once

// Reads the sidecar's standard output on a thread of its own: the first line is the ready line,
// judged and handed over once; every later line is echoed behind "[sidecar] ". It keeps reading
// whatever arrives (text that is not valid UTF-8 included), so the child never blocks on a full
// pipe.

#include "core/result.h"
#include "platform/socket.h"
#include "sidecar/common.h"

#include <cstdint>
#include <future>
#include <string_view>
#include <thread>

namespace vantrel::sidecar {

// The port of a ready line, or the reason it is not one ("empty ready line", "invalid ready
// json: ...", "ready ok != true: <line>", "ready line missing port", "ready port is 0").
[[nodiscard]] Result<std::uint16_t> judgeReadyLine(std::string_view line);

class StdoutReader
{
public:
    StdoutReader(platform::UniqueFd pipe, LogSink log);
    ~StdoutReader();
    StdoutReader(const StdoutReader&) = delete;
    StdoutReader& operator=(const StdoutReader&) = delete;

    // The verdict on the first line; a read error or the end of the stream before it are
    // verdicts too.
    std::future<Result<std::uint16_t>>& readyVerdict() { return m_verdictFuture; }

    // Takes what is already in the pipe, then ends the thread and joins it.
    void stop();

private:
    void run();
    void handle(std::string_view line);
    void decide(Result<std::uint16_t> verdict);

    platform::UniqueFd m_pipe;
    platform::UniqueFd m_wake; // eventfd: stop() asks the thread to finish
    LogSink m_log;
    std::promise<Result<std::uint16_t>> m_verdict;
    std::future<Result<std::uint16_t>> m_verdictFuture;
    bool m_decided = false;
    std::thread m_thread;
};

} // namespace vantrel::sidecar
