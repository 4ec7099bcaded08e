#pragma once

// Text out of bytes that ought to be UTF-8, for reply bodies: ill-formed parts are replaced by
// U+FFFD, and a streamed body is cut into chunks that never split a character.

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel::web {

// Each maximal ill-formed subsequence becomes one U+FFFD (the usual practice of decoders, so a
// character cut short at the end of a body reads as one replacement, not one per byte).
std::string decodeUtf8Lossy(std::string bytes);

// Length (0 to 3) of the sequence at the end of `bytes` that is cut short but could still be
// completed by the bytes that follow.
std::size_t incompleteTailLength(std::string_view bytes);

// Checks a body for well-formed UTF-8 piece by piece while it arrives, so that a large reply
// needs no second pass once it is complete.
class Utf8Check
{
public:
    // `body` is everything received so far, the newest bytes at its end.
    void advance(std::string_view body);
    // True when `body`, now complete, is well-formed throughout.
    bool wellFormed(std::string_view body) const { return m_ok && m_checked == body.size(); }

private:
    std::size_t m_checked = 0;
    bool m_ok = true;
};

// Turns the pieces of a body, as they arrive, into text. Only a character cut short at the end
// of a piece waits for the next one (three bytes at most); every other ill-formed byte is
// replaced at once, so text after it is never held back or lost.
class Utf8Chunker
{
public:
    // The text the piece completes; empty when everything in it waits for the next piece.
    std::string push(std::string_view piece);
    // At the end of the body: what is still held, replaced.
    std::string finish();

private:
    std::string m_carry;
};

} // namespace vantrel::web
