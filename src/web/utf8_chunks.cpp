#include "web/utf8_chunks.h"

#include "core/utf8.h"

#include <utility>

namespace vantrel::web {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Lead
{
    std::size_t length; // 0: never starts a character
    unsigned char low;  // range of the second byte
    unsigned char high;
};

Lead leadOf(unsigned char c)
{
    if (c < 0x80)
        return {1, 0, 0};
    if (c >= 0xC2 && c <= 0xDF)
        return {2, 0x80, 0xBF};
    if (c == 0xE0)
        return {3, 0xA0, 0xBF};
    if (c == 0xED)
        return {3, 0x80, 0x9F}; // no surrogates
    if (c >= 0xE1 && c <= 0xEF)
        return {3, 0x80, 0xBF};
    if (c == 0xF0)
        return {4, 0x90, 0xBF};
    if (c >= 0xF1 && c <= 0xF3)
        return {4, 0x80, 0xBF};
    if (c == 0xF4)
        return {4, 0x80, 0x8F}; // nothing past U+10FFFF
    return {0, 0, 0};
}

// How many bytes at `i` belong to a well-formed prefix of the sequence `lead` starts.
std::size_t matchedBytes(std::string_view s, std::size_t i, const Lead& lead)
{
    std::size_t k = 1;
    for (; k < lead.length && i + k < s.size(); ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        const unsigned char low = k == 1 ? lead.low : 0x80;
        const unsigned char high = k == 1 ? lead.high : 0xBF;
        if (c < low || c > high)
            break;
    }
    return k;
}

// Offset of the first byte that is not part of a complete, well-formed character.
std::size_t wellFormedPrefix(std::string_view s)
{
    std::size_t i = 0;
    for (;;) {
        i = core::asciiRunEnd(s, i);
        if (i == s.size())
            return i;
        const Lead lead = leadOf(static_cast<unsigned char>(s[i]));
        if (lead.length == 0 || matchedBytes(s, i, lead) != lead.length)
            return i;
        i += lead.length;
    }
}

} // namespace

std::string decodeUtf8Lossy(std::string bytes)
{
    std::size_t i = wellFormedPrefix(bytes);
    if (i == bytes.size())
        return bytes;
    const std::string_view s(bytes);
    // Reserved before the well-formed start is copied in, so that it is copied once.
    std::string out;
    out.reserve(bytes.size() + 16);
    out.append(s.substr(0, i));
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            const std::size_t end = core::asciiRunEnd(s, i);
            out.append(s.substr(i, end - i));
            i = end;
            continue;
        }
        const Lead lead = leadOf(c);
        if (lead.length == 0) {
            out.append(kReplacement);
            ++i;
            continue;
        }
        const std::size_t matched = matchedBytes(s, i, lead);
        if (matched == lead.length)
            out.append(s.substr(i, matched));
        else
            out.append(kReplacement);
        i += matched;
    }
    return out;
}

std::size_t incompleteTailLength(std::string_view bytes)
{
    const std::size_t n = bytes.size();
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        const std::size_t start = n - back;
        const auto c = static_cast<unsigned char>(bytes[start]);
        if ((c & 0xC0) == 0x80)
            continue; // a continuation byte: its lead, if any, is further back
        const Lead lead = leadOf(c);
        if (lead.length > back && matchedBytes(bytes, start, lead) == back)
            return back;
        return 0;
    }
    return 0;
}

void Utf8Check::advance(std::string_view body)
{
    if (!m_ok)
        return;
    const std::string_view rest = body.substr(m_checked);
    m_checked += wellFormedPrefix(rest);
    // What stops the check is either a character still arriving, or a fault for good.
    const std::string_view tail = body.substr(m_checked);
    m_ok = tail.empty() || incompleteTailLength(tail) == tail.size();
}

std::string Utf8Chunker::push(std::string_view piece)
{
    std::string buffer = std::move(m_carry);
    buffer.append(piece);
    const std::size_t tail = incompleteTailLength(buffer);
    m_carry.assign(buffer, buffer.size() - tail, tail);
    buffer.resize(buffer.size() - tail);
    return decodeUtf8Lossy(std::move(buffer));
}

std::string Utf8Chunker::finish()
{
    return decodeUtf8Lossy(std::exchange(m_carry, {}));
}

} // namespace vantrel::web
