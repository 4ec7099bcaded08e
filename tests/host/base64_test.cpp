// Base64 as RFC 4648 defines it: the standard vectors, every short length against a plain
// reference encoder, round trips up to picture sizes, and the texts a strict decoder refuses.

#include "core/base64.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

using namespace vantrel::core;

namespace {

// Six bits at a time, the slow and obvious way.
std::string referenceEncode(std::string_view bytes)
{
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // One character per bit, highest bit first, so that the grouping into sixes is plain string
    // cutting.
    std::string bits;
    for (const char c : bytes) {
        for (int i = 7; i >= 0; --i)
            bits += (static_cast<unsigned char>(c) >> i & 1) ? '1' : '0';
    }
    // Fills the last group with zero bits: "f" is 01100110, padded to 011001 100000, which is 25
    // and 32, or "Zg". The '=' signs below then bring the text to a multiple of four. Empty input
    // passes through each loop and stays empty.
    while (bits.size() % 6 != 0)
        bits += '0';
    std::string out;
    for (std::size_t i = 0; i < bits.size(); i += 6)
        out += alphabet[std::stoi(bits.substr(i, 6), nullptr, 2)];
    while (out.size() % 4 != 0)
        out += '=';
    return out;
}

} // namespace

TEST(Base64, EncodesTheRfcVectors)
{
    EXPECT_EQ(base64Encode(""), "");
    EXPECT_EQ(base64Encode("f"), "Zg==");
    EXPECT_EQ(base64Encode("fo"), "Zm8=");
    EXPECT_EQ(base64Encode("foo"), "Zm9v");
    EXPECT_EQ(base64Encode("foob"), "Zm9vYg==");
    EXPECT_EQ(base64Encode("fooba"), "Zm9vYmE=");
    EXPECT_EQ(base64Encode("foobar"), "Zm9vYmFy");
    // The length is given because the literal starts with a zero byte. The groups are 0, 15, 63
    // and 62, which covers both symbols that are neither letter nor digit.
    EXPECT_EQ(base64Encode(std::string("\0\xFF\xFE", 3)), "AP/+");
}

TEST(Base64, ShortInputsMatchTheReferenceAndRoundTrip)
{
    // A fixed seed repeats the same bytes on each run, so a failure can be reproduced.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> anyByte(0, 255);
    for (std::size_t length = 0; length <= 10; ++length) {
        for (int round = 0; round < 200; ++round) {
            std::string bytes;
            // Round 0 is all zero bits and round 1 all one bits; the other rounds are random.
            for (std::size_t i = 0; i < length; ++i)
                bytes += char(round == 0 ? 0 : round == 1 ? 255 : anyByte(random));
            const std::string text = base64Encode(bytes);
            ASSERT_EQ(text, referenceEncode(bytes)) << length;
            // Each started group of three bytes takes four symbols: 4 bytes give (4 + 2) / 3 * 4 =
            // 8, and 0 bytes give 0.
            ASSERT_EQ(text.size(), (length + 2) / 3 * 4);
            auto decoded = base64Decode(text);
            ASSERT_TRUE(decoded.ok()) << text << ": " << decoded.error();
            ASSERT_EQ(*decoded, bytes);
        }
    }
}

TEST(Base64, EveryByteValueInEveryPositionRoundTrips)
{
    for (int b = 0; b < 256; ++b) {
        // Three positions are enough because three bytes make one group. The cut to 1, 2 or 3
        // bytes adds the padded endings; where it drops the changed byte, only 'x' is tested.
        for (std::size_t at = 0; at < 3; ++at) {
            std::string bytes(3, 'x');
            bytes[at] = char(b);
            for (std::size_t length = 1; length <= 3; ++length) {
                const std::string piece = bytes.substr(0, length);
                ASSERT_EQ(base64Encode(piece), referenceEncode(piece));
                ASSERT_EQ(*base64Decode(base64Encode(piece)), piece);
            }
        }
    }
}

TEST(Base64, LongInputRoundTrips)
{
    std::mt19937 random(11);
    std::uniform_int_distribution<int> anyByte(0, 255);
    // 100001 is 3 * 33333 + 2, so the long text also ends in a padded group.
    std::string bytes(100001, '\0');
    for (char& c : bytes)
        c = char(anyByte(random));
    const std::string text = base64Encode(bytes);
    EXPECT_EQ(text, referenceEncode(bytes));
    auto decoded = base64Decode(text);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(*decoded, bytes);
}

// The number is the character's code ('$' is 36, '=' is 61) and the offset counts from 0 over the
// whole text. A last symbol is refused when bits that belong to no byte are set: R is 010001 and
// only its top two bits are used, whereas Q, 010000, passes.
TEST(Base64, RefusedTextsNameTheFirstOffendingSymbol)
{
    // [text, error]
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"AB$D", "Invalid symbol 36, offset 2."},
        {"ABCDAB$DA!CD", "Invalid symbol 36, offset 6."},
        {"AB=C", "Invalid symbol 61, offset 2."},
        {"====", "Invalid symbol 61, offset 0."},
        {"AB C", "Invalid symbol 32, offset 2."},
        {"ABC", "Invalid input length: 3"},
        {"A$C", "Invalid symbol 36, offset 1."}, // a bad symbol is named before a bad length
        {"QR==", "Invalid last symbol 82, offset 1."},
        {"QUJ=", "Invalid last symbol 74, offset 2."},
    };
    for (const auto& [text, error] : cases) {
        auto decoded = base64Decode(text);
        ASSERT_FALSE(decoded.ok()) << text;
        EXPECT_EQ(decoded.error(), error) << text;
    }
    EXPECT_EQ(*base64Decode("QQ=="), "A");
    EXPECT_EQ(*base64Decode("QUI="), "AB");
}

TEST(Base64, PictureSizedTextsRoundTripAndNameADeepFault)
{
    std::mt19937 random(13);
    std::uniform_int_distribution<int> anyByte(0, 255);
    // The size is a multiple of 3 plus 2, hence the single '=' expected at the end.
    std::string bytes((12u << 20) + 2, '\0');
    for (char& c : bytes)
        c = char(anyByte(random));
    std::string text = base64Encode(bytes);
    EXPECT_EQ(text.back(), '=');
    auto decoded = base64Decode(text);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    // Compared inside EXPECT_TRUE so that a failure does not print 12 MB of bytes.
    EXPECT_TRUE(*decoded == bytes);
    // '*' is code 42 and outside the alphabet. Placed 1001 symbols before the end, it shows that
    // the offset stays exact after millions of good symbols.
    text[text.size() - 1001] = '*';
    auto refused = base64Decode(text);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(),
              "Invalid symbol 42, offset " + std::to_string(text.size() - 1001) + ".");
}
