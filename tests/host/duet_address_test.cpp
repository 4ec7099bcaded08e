// Endpoint ids and address records: the text and JSON forms invites are made of.

#include "duet/address.h"

#include <gtest/gtest.h>

using namespace vantrel;
using namespace vantrel::duet;

namespace {

// Fills each byte of the key with the seed, so a test can name the same key again by its number.
SecretKey keyOf(std::uint8_t seed)
{
    SecretKey key{};
    key.fill(seed);
    return key;
}

TEST(DuetIdentity, IdsAreThePublicKeyIn64LowerCaseHexDigits)
{
    const EndpointId id = endpointIdOf(keyOf(7));
    EXPECT_EQ(id, endpointIdOf(keyOf(7))) << "the same key gives the same id";
    EXPECT_NE(id, endpointIdOf(keyOf(8)));
    const std::string text = endpointIdText(id);
    ASSERT_EQ(text.size(), 64u);
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
    auto parsed = parseEndpointId(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(*parsed, id);

    std::string upper = text;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // In order: 63 digits, 65 digits, the right length in upper case, and the right length with a
    // letter that is not hexadecimal. Upper case is refused, so an id has a single accepted
    // spelling.
    for (const std::string& bad : {text.substr(1), text + "0", upper, std::string(64, 'g')})
        EXPECT_FALSE(parseEndpointId(bad).ok()) << bad;
    // Two generated keys are compared with each other because their values cannot be known
    // beforehand; a repeat would mean the generator is not random.
    EXPECT_NE(generateSecretKey(), generateSecretKey());
}

TEST(DuetAddress, IsWrittenWithEveryKindOfTransportAddress)
{
    const EndpointId id = endpointIdOf(keyOf(1));
    const EndpointAddr addr{id,
                            {RelayAddr{"https://relay.example/"},
                             IpAddr(asio::ip::make_address("127.0.0.1"), 4433),
                             IpAddr(asio::ip::make_address("::1"), 5), CustomAddr{7, {1, 255}}}};
    // The expected text is compared character by character, so key order, address order and the
    // absence of spaces are all fixed. The IPv6 address stands in brackets to keep its own colons
    // apart from the one before the port, and custom data is a list of numbers, with 255 as the
    // largest byte.
    const std::string json = R"({"id":")" + endpointIdText(id) +
                             R"(","addrs":[{"Relay":"https://relay.example/"},)"
                             R"({"Ip":"127.0.0.1:4433"},{"Ip":"[::1]:5"},)"
                             R"({"Custom":{"id":7,"data":[1,255]}}]})";
    EXPECT_EQ(toJsonText(toJson(addr)), json);
    auto read = parseEndpointAddr(json);
    ASSERT_TRUE(read.ok()) << read.error();
    // Reading the text back gives an equal record, so writing loses none of the four addresses.
    EXPECT_EQ(*read, addr);

    // Other key orders, unknown keys and the two-element array form read the same.
    const std::string id64 = endpointIdText(id);
    // The first text puts an unknown key first and `id` last. The second has no keys at all, so
    // position decides: the id first, then the address list.
    for (const std::string& other :
         {R"({"extra":1,"addrs":[{"Ip":"127.0.0.1:4433"}],"id":")" + id64 + R"("})",
          R"([")" + id64 + R"(",[{"Ip":"127.0.0.1:4433"}]])"}) {
        auto parsed = parseEndpointAddr(other);
        ASSERT_TRUE(parsed.ok()) << other << ": " << parsed.error();
        EXPECT_EQ(parsed->addrs.size(), 1u);
        EXPECT_EQ(std::get<IpAddr>(parsed->addrs[0]).port(), 4433);
    }
}

TEST(DuetAddress, RefusesMalformedRecordsWithTheReadersDescription)
{
    const std::string id = endpointIdText(endpointIdOf(keyOf(1)));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"addrs":[]})", "missing field `id`"},
        {R"({"id":")" + id + R"("})", "missing field `addrs`"},
        {R"({"id":")" + id + R"(","id":")" + id + R"(","addrs":[]})", "duplicate field `id`"},
        {R"({"id":"abc","addrs":[]})", "invalid value: string \"abc\", expected an endpoint id "
                                       "of 64 lower-case hexadecimal digits"},
        {R"({"id":")" + id + R"(","addrs":[{"Carrier":"x"}]})",
         "unknown variant `Carrier`, expected one of `Relay`, `Ip`, `Custom`"},
        {R"({"id":")" + id + R"(","addrs":[{"Ip":"::1:5"}]})",
         "invalid socket address syntax: ::1:5"},
        {R"({"id":")" + id + R"(","addrs":[{"Ip":"127.0.0.1"}]})",
         "invalid socket address syntax: 127.0.0.1"},
        {R"({"id":")" + id + R"(","addrs":[{"Custom":{"id":1,"data":[256]}}]})",
         "invalid value: integer `256`, expected u8"},
        {R"({"id":")" + id + R"(","addrs":[{"Ip":"127.0.0.1:1","Relay":"x"}]})",
         "invalid length 2, expected an object with exactly one key"},
        {R"("text")", "invalid type: string \"text\", expected struct EndpointAddr"},
    };
    // The message is compared in full, so rewording an error in the reader means changing this
    // table as well. The failing record is printed to show which row broke.
    for (const auto& [json, message] : cases) {
        auto read = parseEndpointAddr(json);
        ASSERT_FALSE(read.ok()) << json;
        EXPECT_EQ(read.error(), message) << json;
    }
}

} // namespace
