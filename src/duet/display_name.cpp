/*
 * Cleans a display name into one short line and supplies the default when none is stored. The text
 * is made valid UTF-8 first, then worked on as code points, so no character is cut in half.
 */
#include "duet/display_name.h"

#include "core/utf8.h"
#include "duet/unicode_text.h"

#include <vector>

namespace vantrel::duet {

std::string normalizeDisplayName(std::string_view name)
{
    std::string line = core::sanitizeUtf8(name);
    if (const std::size_t feed = line.find('\n'); feed != std::string::npos) {
        // "Ann\r\nBob" becomes "Ann": the cut leaves "Ann\r", and then the carriage return goes.
        line.resize(feed);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
    }
    std::vector<char32_t> chars;
    for (std::size_t i = 0; i < line.size();) {
        const auto c = nextCodePoint(line, i);
        if (!c)
            break; // cannot happen after sanitising
        chars.push_back(*c);
    }
    std::size_t first = 0;
    std::size_t last = chars.size();
    while (first < last && isUnicodeWhiteSpace(chars[first]))
        ++first;
    while (last > first && isUnicodeWhiteSpace(chars[last - 1]))
        --last;
    std::string out;
    std::size_t kept = 0;
    // Skipped control characters do not count, and the limit is in code points, not bytes: 40
    // four-byte characters give 160 bytes.
    for (std::size_t i = first; i < last && kept < 40; ++i) {
        const char32_t c = chars[i];
        if (c <= 0x1f || (c >= 0x7f && c <= 0x9f))
            continue;
        appendUtf8(out, c);
        ++kept;
    }
    return out;
}

std::string presentedName(const std::string& stored)
{
    return stored.empty() ? std::string(kDefaultDisplayName) : stored;
}

} // namespace vantrel::duet
