/*
 * Cuts a byte stream into lines. readLine() feeds chunks from a descriptor into the splitter,
 * which keeps unfinished text between calls, so one splitter must stay with one stream.
 */
#include "sidecar/line_splitter.h"

#include <cerrno>
#include <string_view>
#include <unistd.h>

namespace vantrel::sidecar {

namespace {
constexpr std::string_view kSpace = " \t\r\n\f\v";
constexpr std::size_t kChunk = 8192;
} // namespace

void LineSplitter::append(const char* data, std::size_t size)
{
    // Drop what was handed out once it is the larger part, so the buffer does not creep.
    if (m_start > 0 && m_start * 2 >= m_buffer.size()) {
        m_buffer.erase(0, m_start);
        // Cannot wrap: next() leaves m_scanned at m_start or at the buffer's end, never below
        // m_start.
        m_scanned -= m_start;
        m_start = 0;
    }
    m_buffer.append(data, size);
}

bool LineSplitter::next(std::string& line)
{
    // After "ab\ncd" yields "ab", the next call finds no newline and marks "cd" as scanned; once
    // "e\n" arrives, only those two bytes are searched and "cde" comes out.
    const std::size_t newline = m_buffer.find('\n', m_scanned > m_start ? m_scanned : m_start);
    if (newline == std::string::npos) {
        m_scanned = m_buffer.size();
        return false;
    }
    line.assign(m_buffer, m_start, newline - m_start);
    m_start = newline + 1;
    m_scanned = m_start;
    return true;
}

bool LineSplitter::takeRest(std::string& line)
{
    if (m_start >= m_buffer.size())
        return false;
    line.assign(m_buffer, m_start, std::string::npos);
    m_buffer.clear();
    m_start = m_scanned = 0;
    return true;
}

ReadStatus readLine(int fd, LineSplitter& splitter, std::string& line, int& err)
{
    char chunk[kChunk];
    for (;;) {
        // Buffered lines go first, since one read can bring several and another read might block
        // while a line is ready.
        if (splitter.next(line))
            return ReadStatus::Line;
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            splitter.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0)
            return splitter.takeRest(line) ? ReadStatus::Line : ReadStatus::End;
        // A signal interrupted the read before any data came, so it is simply retried.
        if (errno == EINTR)
            continue;
        err = errno;
        return ReadStatus::Error;
    }
}

std::string_view trimmedEnd(std::string_view text)
{
    const std::size_t last = text.find_last_not_of(kSpace);
    return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

// The result is a view into `text`, so it must not outlive it.
std::string_view trimmed(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos)
        return {};
    return trimmedEnd(text.substr(first));
}

} // namespace vantrel::sidecar
