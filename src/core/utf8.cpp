/*
 * Checks and repairs UTF-8 text. isValidUtf8 and sanitizeUtf8 both skip the leading ASCII run in
 * blocks through asciiRunEnd, then walk the rest one character at a time with sequenceLength,
 * whose 0 marks a byte where no well-formed sequence starts.
 */
#include "core/utf8.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantrel::core {
namespace {

// Length of the well-formed sequence starting at `i`, or 0.
std::size_t sequenceLength(std::string_view s, std::size_t i)
{
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80)
        return 1;
    std::size_t len = 0;
    unsigned min = 0;
    if (c >= 0xC2 && c <= 0xDF)
        len = 2, min = 0x80;
    else if (c >= 0xE0 && c <= 0xEF)
        len = 3, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4)
        len = 4, min = 0x10000;
    else
        return 0;
    // A sequence cut short by the end of the text is malformed; this also keeps the reads below in
    // bounds.
    if (i + len > s.size())
        return 0;
    // Keeps the payload bits of the lead byte: for len 3 the mask is 0x0F, so 0xE2 gives 2.
    unsigned cp = c & (0xFFu >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) {
        const auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    // `min` catches overlong forms: E0 80 80 decodes to 0, below 0x800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

} // namespace

std::size_t asciiRunEnd(std::string_view s, std::size_t i)
{
#if defined(__SSE2__)
    while (i + 16 <= s.size()) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
        if (const int high = _mm_movemask_epi8(block); high != 0)
            return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(high)));
        i += 16;
    }
#endif
    while (i + 8 <= s.size()) {
        std::uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        if (const std::uint64_t high = word & 0x8080808080808080ull; high != 0) {
            // The first byte in memory is the lowest in the word: a lowest set bit of 23 gives
            // byte 2. On other byte orders the loop at the end finds it.
            if constexpr (std::endian::native == std::endian::little)
                return i + static_cast<std::size_t>(std::countr_zero(high)) / 8;
            break;
        }
        i += 8;
    }
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80)
        ++i;
    return i;
}

bool isValidUtf8(std::string_view text)
{
    for (std::size_t i = asciiRunEnd(text); i < text.size();) {
        const std::size_t len = sequenceLength(text, i);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

std::string sanitizeUtf8(std::string_view text)
{
    const std::size_t ascii = asciiRunEnd(text);
    if (ascii == text.size())
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    out.append(text.substr(0, ascii));
    for (std::size_t i = ascii; i < text.size();) {
        const std::size_t len = sequenceLength(text, i);
        if (len == 0) {
            // Moves on by one byte only, so the bytes after a bad one get their own check: E2
            // followed by `A` gives U+FFFD and then `A`.
            out.append("\xEF\xBF\xBD");
            ++i;
        } else {
            out.append(text.substr(i, len));
            i += len;
        }
    }
    return out;
}

} // namespace vantrel::core
