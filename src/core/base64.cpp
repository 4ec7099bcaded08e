#include "core/base64.h"

#include <array>
#include <cstring>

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

// The two symbols of every 12-bit group, so that three bytes take two look-ups.
constexpr std::array<std::array<char, 2>, 4096> makePairs()
{
    std::array<std::array<char, 2>, 4096> pairs{};
    for (int i = 0; i < 4096; ++i)
        pairs[i] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
    return pairs;
}
constexpr auto kPairs = makePairs();

} // namespace

std::string base64Encode(std::string_view bytes)
{
    // Sized once and written through a pointer: a large binary reply is encoded at memory
    // speed rather than one append per character.
    std::string out(base64Length(bytes.size()), '\0');
    base64EncodeTo(out.data(), bytes);
    return out;
}

void base64EncodeTo(char* dst, std::string_view bytes)
{
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t whole = bytes.size() / 3 * 3;
    for (std::size_t i = 0; i < whole; i += 3, dst += 4) {
        const unsigned n = unsigned(in[i]) << 16 | unsigned(in[i + 1]) << 8 | in[i + 2];
        std::memcpy(dst, kPairs[n >> 12].data(), 2);
        std::memcpy(dst + 2, kPairs[n & 0xFFF].data(), 2);
    }
    if (const std::size_t rest = bytes.size() - whole; rest > 0) {
        unsigned n = unsigned(in[whole]) << 16;
        if (rest == 2)
            n |= unsigned(in[whole + 1]) << 8;
        dst[0] = kAlphabet[n >> 18];
        dst[1] = kAlphabet[(n >> 12) & 63];
        dst[2] = rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        dst[3] = '=';
    }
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
