#include "core/base64.h"

#include <array>

namespace vantrel::core {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> makeTable()
{
    std::array<int, 256> table{};
    for (int& v : table)
        v = -1;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
}
constexpr auto kTable = makeTable();

} // namespace

std::string base64Encode(std::string_view bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned n = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 |
                           (unsigned char)bytes[i + 2];
        out += kAlphabet[n >> 18];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        unsigned n = (unsigned char)bytes[i] << 16;
        if (rest == 2)
            n |= (unsigned char)bytes[i + 1] << 8;
        out += kAlphabet[n >> 18];
        out += kAlphabet[(n >> 12) & 63];
        out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

Result<std::string> base64Decode(std::string_view text)
{
    auto invalid = [&](std::size_t offset) {
        return fail("Invalid symbol " + std::to_string((unsigned char)text[offset]) +
                    ", offset " + std::to_string(offset) + ".");
    };
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    const std::size_t symbols = text.size() - padding;
    for (std::size_t i = 0; i < symbols; ++i) {
        if (kTable[(unsigned char)text[i]] < 0)
            return invalid(i);
    }
    if (text.size() % 4 != 0)
        return fail("Invalid input length: " + std::to_string(text.size()));
    std::string out;
    out.reserve(symbols * 3 / 4);
    unsigned buffer = 0;
    int bits = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        buffer = (buffer << 6) | unsigned(kTable[(unsigned char)text[i]]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((buffer >> bits) & 0xFF);
        }
    }
    // The bits left over must be zero, or the text is not the encoding of any byte string.
    if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0)
        return fail("Invalid last symbol " + std::to_string((unsigned char)text[symbols - 1]) +
                    ", offset " + std::to_string(symbols - 1) + ".");
    return out;
}

} // namespace vantrel::core
