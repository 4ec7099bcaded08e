// Compact JSON text: toJsonText must give exactly what nlohmann's dump gives with the replace
// handler, for every value, well-formed UTF-8 or not. Each case is checked against nlohmann
// itself.

#include "core/json.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace vantrel;

namespace {

std::string nlohmannText(const Json& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Printable form of a string's bytes for failure messages.
std::string hexOf(std::string_view bytes)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += hex[b >> 4];
        out += hex[b & 15];
        out += ' ';
    }
    return out;
}

// The string as a value, as a key, and inside an array after a value, each against nlohmann.
void expectSameAsNlohmann(const std::string& s)
{
    const Json asValue = s;
    ASSERT_EQ(toJsonText(asValue), nlohmannText(asValue)) << hexOf(s);
    Json asKey = Json::object();
    asKey[s] = 1;
    asKey["after"] = s;
    ASSERT_EQ(toJsonText(asKey), nlohmannText(asKey)) << hexOf(s);
    const Json inArray = Json::array({"before", s, 2});
    ASSERT_EQ(toJsonText(inArray), nlohmannText(inArray)) << hexOf(s);
}

// Bytes that stand for each kind of thing a string can hold, well-formed or not.
const std::vector<std::string>& pieces()
{
    static const std::vector<std::string> all = {
        "a",
        " ",
        "\"",
        "\\",
        "/",
        "\x7F",
        "\x1F",
        std::string(1, '\0'),
        "\b",
        "\f",
        "\n",
        "\r",
        "\t",
        "\x01",
        "\x0B",
        "\xC3\xA9",                 // é
        "\xDF\xBF",                 // U+07FF
        "\xE2\x82\xAC",             // €
        "\xEF\xBF\xBF",             // U+FFFF
        "\xED\x9F\xBF",             // U+D7FF, just below the surrogates
        "\xEE\x80\x80",             // U+E000, just above them
        "\xF0\x9F\x98\x80",         // 😀
        "\xF4\x8F\xBF\xBF",         // U+10FFFF
        "\x80",                     // lone continuation
        "\xBF",                     // lone continuation
        "\xC3",                     // cut short
        "\xE2\x82",                 // cut short
        "\xF0\x9F\x98",             // cut short
        "\xC0\xAF",                 // overlong
        "\xC1\xBF",                 // overlong
        "\xE0\x80\xAF",             // overlong
        "\xE0\x9F\xBF",             // overlong
        "\xF0\x80\x80\xAF",         // overlong
        "\xF0\x8F\xBF\xBF",         // overlong
        "\xED\xA0\x80",             // surrogate U+D800
        "\xED\xBF\xBF",             // surrogate U+DFFF
        "\xED\xA0\xBD\xED\xB8\x80", // a surrogate pair in UTF-8 (CESU-8)
        "\xF4\x90\x80\x80",         // past U+10FFFF
        "\xF5\x80\x80\x80",
        "\xF8\x88\x80\x80\x80",
        "\xFC\x84\x80\x80\x80\x80",
        "\xFE",
        "\xFF",
        "\xC3\x28",         // lead followed by ASCII
        "\xE2\x28\xA1",     // lead, ASCII, continuation
        "\xF0\x9F\x98\x22", // cut short by a quote
    };
    return all;
}

} // namespace

TEST(JsonText, StringsOfOnePieceMatchNlohmann)
{
    expectSameAsNlohmann("");
    for (const std::string& piece : pieces())
        expectSameAsNlohmann(piece);
}

TEST(JsonText, EveryByteAndEveryPairOfBytesMatchNlohmann)
{
    for (int a = 0; a < 256; ++a) {
        expectSameAsNlohmann(std::string(1, char(a)));
        for (int b = 0; b < 256; ++b) {
            const std::string pair{char(a), char(b)};
            const Json value = pair;
            ASSERT_EQ(toJsonText(value), nlohmannText(value)) << hexOf(pair);
            // The same pair where one block ends and the next begins.
            const Json across = std::string(15, 'x') + pair + std::string(20, 'y');
            ASSERT_EQ(toJsonText(across), nlohmannText(across)) << hexOf(pair);
        }
    }
}

TEST(JsonText, ThreeAndFourByteSequencesMatchNlohmann)
{
    // Every lead from 0x80 up, every second byte, and the third and fourth bytes at the edges
    // of the ranges table 3-7 allows.
    const std::vector<int> edges = {0x00, 0x22, 0x41, 0x5C, 0x7F, 0x80, 0x8F, 0x90,
                                    0x9F, 0xA0, 0xBF, 0xC0, 0xC3, 0xE2, 0xF0, 0xFF};
    for (int lead = 0x80; lead < 0x100; ++lead) {
        for (int second = 0; second < 0x100; ++second) {
            for (const int third : edges) {
                const std::string three{char(lead), char(second), char(third)};
                const Json value = "ab" + three + "cd";
                ASSERT_EQ(toJsonText(value), nlohmannText(value)) << hexOf(three);
            }
        }
    }
    for (int lead = 0xF0; lead < 0x100; ++lead) {
        for (const int second : edges) {
            for (const int third : edges) {
                for (const int fourth : edges) {
                    const std::string four{char(lead), char(second), char(third), char(fourth)};
                    const Json ended = four; // also cut short at the very end
                    ASSERT_EQ(toJsonText(ended), nlohmannText(ended)) << hexOf(four);
                    const Json across = std::string(14, 'x') + four + "z";
                    ASSERT_EQ(toJsonText(across), nlohmannText(across)) << hexOf(four);
                }
            }
        }
    }
}

TEST(JsonText, AnyPieceAtEveryOffsetOfLongerStringsMatchesNlohmann)
{
    // Crosses the 16-byte blocks and the two-block tail at every position.
    for (const std::string& piece : pieces()) {
        for (std::size_t length = 0; length <= 70; ++length) {
            for (std::size_t at = 0; at <= length; ++at) {
                std::string s(length, 'q');
                s.insert(at, piece);
                expectSameAsNlohmann(s);
            }
        }
    }
}

TEST(JsonText, DenseEscapesAndLongStringsMatchNlohmann)
{
    // More escapes than the room reserved up front, text long enough to be put together in
    // several buffer-fulls, and characters and escapes around where the first one ends.
    std::vector<std::string> strings = {
        std::string(100000, '"'),
        std::string(100000, '\x01'),
        std::string(100000, '\n'),
        std::string(100000, 'a'),
    };
    const std::vector<std::string> wellFormed = {
        "plain text ", "\"", "\\", "\n", "\x01", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
    std::string mixed;
    for (std::size_t i = 0; mixed.size() < 200000; ++i)
        mixed += wellFormed[i * 7 % wellFormed.size()];
    strings.push_back(mixed);
    for (std::size_t length = 8100; length < 8300; ++length) {
        std::string s(length, 'w');
        s += "\xE2\x82\xAC\"\x02";
        strings.push_back(s);
        strings.push_back(std::string(length / 6, '\x03') + "\xF0\x9F\x98\x80");
    }
    std::string bad = mixed;
    bad[150001] = '\xFF'; // one fault far in, after many pieces were appended
    strings.push_back(bad);
    for (const std::string& s : strings)
        expectSameAsNlohmann(s);
}

TEST(JsonText, RandomStringsMatchNlohmann)
{
    std::mt19937 random(20240611);
    std::uniform_int_distribution<std::size_t> lengthOf(0, 120);
    std::uniform_int_distribution<int> anyByte(0, 255);
    std::uniform_int_distribution<int> kind(0, 9);
    const auto& all = pieces();
    std::uniform_int_distribution<std::size_t> pieceOf(0, all.size() - 1);
    for (int round = 0; round < 20000; ++round) {
        std::string s;
        const std::size_t length = lengthOf(random);
        while (s.size() < length) {
            const int k = kind(random);
            if (k < 5)
                s += char('a' + k);
            else if (k < 8)
                s += all[pieceOf(random)];
            else
                s += char(anyByte(random));
        }
        expectSameAsNlohmann(s);
    }
}

TEST(JsonText, NestedValuesKeepTheirKeyOrder)
{
    const Json value = Json::parse(R"({"z":1,"a":{"y":[],"b":{},"c":[{}, [], [[]], {"k":[1,"x"]}]},
        "m":[true,false,null,"s",{"\u00e9\n":"\"q\""}],"":"" })");
    const std::string expected =
        R"({"z":1,"a":{"y":[],"b":{},"c":[{},[],[[]],{"k":[1,"x"]}]},)"
        "\"m\":[true,false,null,\"s\",{\"\xC3\xA9\\n\":\"\\\"q\\\"\"}],\"\":\"\"}";
    EXPECT_EQ(toJsonText(value), expected);
    EXPECT_EQ(toJsonText(value), nlohmannText(value));

    Json built = Json::object();
    built["second"] = 2;
    built["first"] = Json::array({Json::object({{"b", 1}, {"a", 2}}), "\xFF"});
    built["\xC3"] = "bad key";
    EXPECT_EQ(toJsonText(built), nlohmannText(built));
    EXPECT_EQ(toJsonText(Json::object()), "{}");
    EXPECT_EQ(toJsonText(Json::array()), "[]");
    EXPECT_EQ(toJsonText(Json()), "null");

    // Deep nesting, as deep as nlohmann itself goes comfortably.
    Json deep = "bottom";
    for (int i = 0; i < 2000; ++i) {
        Json outer = i % 2 ? Json::array() : Json::object();
        if (i % 2)
            outer.push_back(std::move(deep));
        else
            outer["k"] = std::move(deep);
        deep = std::move(outer);
    }
    EXPECT_EQ(toJsonText(deep), nlohmannText(deep));
}

TEST(JsonText, NumbersBooleansNullAndBinaryMatchNlohmann)
{
    using I = std::int64_t;
    using U = std::uint64_t;
    using D = std::numeric_limits<double>;
    const std::vector<Json> values = {
        Json(0),
        Json(1),
        Json(-1),
        Json(7),
        Json(-42),
        Json(10),
        Json(99),
        Json(100),
        Json(std::numeric_limits<I>::max()),
        Json(std::numeric_limits<I>::min()),
        Json(std::numeric_limits<I>::min() + 1),
        Json(U(0)),
        Json(U(9)),
        Json(std::numeric_limits<U>::max()),
        Json(U(1) << 63),
        Json(U(10000000000000000000ull)),
        Json(0.0),
        Json(-0.0),
        Json(0.1),
        Json(-0.1),
        Json(1.0),
        Json(1.5),
        Json(-2.5),
        Json(1e300),
        Json(-1e300),
        Json(1e-300),
        Json(1e21),
        Json(1e22),
        Json(123456789.0),
        Json(1e16),
        Json(1e17),
        Json(0.30000000000000004),
        Json(3.141592653589793),
        Json(5e-324),
        Json(D::max()),
        Json(D::lowest()),
        Json(D::min()),
        Json(D::denorm_min()),
        Json(D::epsilon()),
        Json(D::infinity()),
        Json(-D::infinity()),
        Json(D::quiet_NaN()),
        Json(true),
        Json(false),
        Json(nullptr),
        Json::binary({1, 2, 255}),
        Json::binary({}, 7),
        Json::binary({0}, 0),
        Json::parse("12345678901234567890"),
        Json::parse("-9223372036854775808"),
        Json::parse("1.0"),
        Json::parse("2.5E10"),
        Json::parse("-1e-7"),
    };
    for (const Json& value : values) {
        EXPECT_EQ(toJsonText(value), nlohmannText(value)) << nlohmannText(value);
        const Json wrapped = {{"n", value}, {"list", Json::array({value, value})}};
        EXPECT_EQ(toJsonText(wrapped), nlohmannText(wrapped)) << nlohmannText(value);
    }
}

TEST(JsonText, ReplyShapesOfTheRelayMatchNlohmann)
{
    std::string body;
    while (body.size() < 3000000)
        body += "{\"delta\":\"Le caf\xC3\xA9 co\xC3\xBBte 3 \xE2\x82\xAC, plain text.\"}\r\n\t";
    Json answer = Json::object();
    answer["success"] = true;
    answer["status"] = 200;
    answer["body"] = body;
    EXPECT_EQ(toJsonText(answer), nlohmannText(answer));
    Json event = Json::object();
    event["requestId"] = "r1";
    event["kind"] = "data";
    event["chunk"] = body.substr(0, 131072);
    EXPECT_EQ(toJsonText(event), nlohmannText(event));
}
