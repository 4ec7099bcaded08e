#pragma once

// Line framing for the sidecar's streams (its standard output, request replies, the event
// connection). Lines are kept whole however long they grow; each byte is scanned once, so a
// multi-megabyte reply arriving in 8 KiB pieces costs linear time.

#include <cstddef>
#include <string>

namespace vantrel::sidecar {

class LineSplitter
{
public:
    void append(const char* data, std::size_t size);
    // The next complete line, without its "\n".
    bool next(std::string& line);
    // At the end of the stream: the unterminated rest, when there is one.
    bool takeRest(std::string& line);

private:
    std::string m_buffer;
    std::size_t m_start = 0;   // first byte not yet handed out
    std::size_t m_scanned = 0; // no "\n" in [m_start, m_scanned)
};

enum class ReadStatus { Line, End, Error };

// Reads `fd` in 8 KiB pieces until a line is complete. At the end of the stream a last
// unterminated line is still a Line. On Error, `err` holds errno.
ReadStatus readLine(int fd, LineSplitter& splitter, std::string& line, int& err);

// White space trimmed at both ends (" \t\r\n\f\v").
std::string_view trimmed(std::string_view text);
std::string_view trimmedEnd(std::string_view text);

} // namespace vantrel::sidecar
