#include "core/base64.h"

#include "core/large_text.h"

#include <array>
#include <cstring>
#include <optional>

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
    std::string out = largeText(base64Length(bytes.size()));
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
        return fail("Invalid symbol " + std::to_string((unsigned char)text[offset]) + ", offset " +
                    std::to_string(offset) + ".");
    };
    // The first symbol outside the alphabet in [from, to), if any.
    auto firstInvalid = [&](std::size_t from, std::size_t to) -> std::optional<std::size_t> {
        for (std::size_t i = from; i < to; ++i) {
            if (kTable[(unsigned char)text[i]] < 0)
                return i;
        }
        return std::nullopt;
    };
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    const std::size_t symbols = text.size() - padding;
    if (text.size() % 4 != 0) {
        if (auto at = firstInvalid(0, symbols))
            return invalid(*at);
        return fail("Invalid input length: " + std::to_string(text.size()));
    }
    // Four symbols to three bytes at a time, written through a pointer into an answer sized
    // once: tens of megabytes decode at memory speed rather than one append per byte.
    std::string out = largeText(symbols * 3 / 4);
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    char* dst = out.data();
    const std::size_t whole = symbols / 4 * 4;
    for (std::size_t i = 0; i < whole; i += 4, dst += 3) {
        const int a = kTable[in[i]], b = kTable[in[i + 1]], c = kTable[in[i + 2]],
                  d = kTable[in[i + 3]];
        if ((a | b | c | d) < 0)
            return invalid(*firstInvalid(i, i + 4));
        const unsigned n = unsigned(a) << 18 | unsigned(b) << 12 | unsigned(c) << 6 | unsigned(d);
        dst[0] = char(n >> 16);
        dst[1] = char(n >> 8);
        dst[2] = char(n);
    }
    // Two or three symbols before the padding: one or two bytes, and the bits left over must
    // be zero, or the text is not the encoding of any byte string.
    if (const std::size_t rest = symbols - whole; rest > 0) {
        if (auto at = firstInvalid(whole, symbols))
            return invalid(*at);
        unsigned n = 0;
        for (std::size_t i = whole; i < symbols; ++i)
            n = n << 6 | unsigned(kTable[in[i]]);
        const unsigned spare = unsigned(rest * 6 % 8);
        if (n & ((1u << spare) - 1))
            return fail("Invalid last symbol " + std::to_string(in[symbols - 1]) + ", offset " +
                        std::to_string(symbols - 1) + ".");
        n >>= spare;
        for (std::size_t k = rest * 6 / 8; k > 0; --k)
            *dst++ = char(n >> (8 * (k - 1)));
    }
    return out;
}

} // namespace vantrel::core
