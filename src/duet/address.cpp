/*
 * Converts endpoint addresses to and from JSON, and socket addresses to and from text.
 * parseEndpointAddr parses strictly, so a repeated key is an error, and hands the value to
 * endpointAddrFromJson, which reads the id with readId and the list with readAddrs, one
 * readTransportAddr per element. Readers check the JSON type before they extract, and the first
 * failure is passed up as the error of the Result. toJson builds the object form, under the same
 * keys the readers look up.
 */
#include "duet/address.h"

#include <charconv>
#include <limits>

namespace vantrel::duet {
namespace {

std::string backticked(std::string_view name)
{
    return "`" + std::string(name) + "`";
}

Result<std::string> readString(const Json& value)
{
    if (!value.is_string())
        return fail(jsonTypeMismatch(value, "a string"));
    return value.get<std::string>();
}

Result<std::uint64_t> readU64(const Json& value)
{
    // The parser stores non-negative integers as unsigned, but a Json built in code from a signed
    // integer stays signed even when positive, so both kinds are accepted.
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    // Only negative integers are left here: the type fits and the value does not. Floating-point
    // numbers, 1.0 included, get the type message below.
    if (value.is_number_integer())
        return fail(jsonValueMismatch(value, "u64"));
    return fail(jsonTypeMismatch(value, "u64"));
}

Result<EndpointId> readId(const Json& value)
{
    auto text = readString(value);
    if (!text)
        return fail(text.error());
    auto id = parseEndpointId(*text);
    if (!id)
        return fail("invalid value: string " + toJsonText(value) + ", expected " +
                    "an endpoint id of 64 lower-case hexadecimal digits");
    return *id;
}

Result<TransportAddr> readTransportAddr(const Json& value)
{
    if (!value.is_object())
        return fail(jsonTypeMismatch(value, "an object with one key naming the address kind"));
    // The single key selects the variant, so both {} and an object naming two kinds are refused.
    // begin() below relies on there being an entry.
    if (value.size() != 1)
        return fail("invalid length " + std::to_string(value.size()) +
                    ", expected an object with exactly one key");
    const auto entry = value.begin();
    const std::string& kind = entry.key();
    const Json& body = entry.value();
    if (kind == "Relay") {
        auto url = readString(body);
        if (!url)
            return fail(url.error());
        return TransportAddr{RelayAddr{*url}};
    }
    if (kind == "Ip") {
        auto text = readString(body);
        if (!text)
            return fail(text.error());
        auto socket = parseSocketAddr(*text);
        if (!socket)
            return fail(socket.error());
        return TransportAddr{*socket};
    }
    if (kind == "Custom") {
        if (!body.is_object())
            return fail(jsonTypeMismatch(body, "struct CustomAddr"));
        // Both keys are checked before they are read, because operator[] on a const Json requires
        // the key to exist. Further keys are ignored.
        if (!body.contains("id"))
            return fail("missing field `id`");
        if (!body.contains("data"))
            return fail("missing field `data`");
        auto id = readU64(body["id"]);
        if (!id)
            return fail(id.error());
        const Json& data = body["data"];
        if (!data.is_array())
            return fail(jsonTypeMismatch(data, "a sequence"));
        CustomAddr custom{*id, {}};
        custom.data.reserve(data.size());
        for (const Json& byte : data) {
            auto n = readU64(byte);
            if (!n)
                return fail(n.error());
            // readU64 has already refused negative numbers, so only the upper bound remains: 255
            // passes, 256 is reported.
            if (*n > 255)
                return fail(jsonValueMismatch(byte, "u8"));
            custom.data.push_back(static_cast<std::uint8_t>(*n));
        }
        return TransportAddr{std::move(custom)};
    }
    return fail("unknown variant " + backticked(kind) +
                ", expected one of `Relay`, `Ip`, `Custom`");
}

Result<std::vector<TransportAddr>> readAddrs(const Json& value)
{
    if (!value.is_array())
        return fail(jsonTypeMismatch(value, "a sequence"));
    std::vector<TransportAddr> addrs;
    // One bad element fails the whole list. An empty array gives an empty list, and order and
    // repeats are kept.
    for (const Json& element : value) {
        auto addr = readTransportAddr(element);
        if (!addr)
            return fail(addr.error());
        addrs.push_back(std::move(*addr));
    }
    return addrs;
}

} // namespace

std::string socketAddrText(const IpAddr& addr)
{
    asio::ip::address ip = addr.address();
    // An IPv4 address mapped into IPv6 is written as plain IPv4, without brackets, so parsing the
    // text again gives an IPv4 address and not the mapped one.
    if (ip.is_v6() && ip.to_v6().is_v4_mapped())
        ip = asio::ip::make_address_v4(asio::ip::v4_mapped, ip.to_v6());
    const std::string port = std::to_string(addr.port());
    if (ip.is_v4())
        return ip.to_string() + ":" + port;
    return "[" + ip.to_string() + "]:" + port;
}

Result<IpAddr> parseSocketAddr(std::string_view text)
{
    const auto bad = [&] { return fail("invalid socket address syntax: " + std::string(text)); };
    // An IPv6 host has colons of its own, so the last one is taken as the separator: `[::]:80`
    // splits into `[::]` and `80`.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon + 1 >= text.size())
        return bad();
    std::string_view host = text.substr(0, colon);
    const std::string_view portText = text.substr(colon + 1);
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    if (bracketed)
        host = host.substr(1, host.size() - 2);
    unsigned port = 0;
    const auto [end, ec] =
        std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // from_chars stops at the first non-digit without an error, so the end check is what refuses
    // `80x`. 70000 fits in an unsigned, hence the separate range check.
    if (ec != std::errc() || end != portText.data() + portText.size() || port > 65535)
        return bad();
    // With an error code passed in, make_address reports a bad host there instead of throwing.
    asio::error_code error;
    const asio::ip::address ip = asio::ip::make_address(std::string(host), error);
    // IPv6 needs its brackets and IPv4 must not have them, so the text form stays unambiguous.
    if (error || ip.is_v6() != bracketed)
        return bad();
    return IpAddr(ip, static_cast<unsigned short>(port));
}

Json toJson(const EndpointAddr& addr)
{
    Json addrs = Json::array();
    for (const TransportAddr& transport : addr.addrs) {
        if (const auto* relay = std::get_if<RelayAddr>(&transport)) {
            // nlohmann turns a list of pairs that start with a string into an object, so this is
            // the one-key shape readTransportAddr expects.
            addrs.push_back(Json{{"Relay", relay->url}});
        } else if (const auto* ip = std::get_if<IpAddr>(&transport)) {
            addrs.push_back(Json{{"Ip", socketAddrText(*ip)}});
        } else {
            // std::get throws if the variant holds something else, so a new address kind needs its
            // own branch above.
            const auto& custom = std::get<CustomAddr>(transport);
            Json data = Json::array();
            for (std::uint8_t byte : custom.data)
                data.push_back(byte);
            addrs.push_back(Json{{"Custom", Json{{"id", custom.transportId}, {"data", data}}}});
        }
    }
    return Json{{"id", endpointIdText(addr.id)}, {"addrs", std::move(addrs)}};
}

Result<EndpointAddr> endpointAddrFromJson(const Json& value)
{
    // These point into `value`, so both accepted forms, the array [id, addrs] and the object,
    // share the reading code below without copying any JSON.
    const Json* idValue = nullptr;
    const Json* addrsValue = nullptr;
    if (value.is_array()) {
        if (value.size() != 2)
            return fail("invalid length " + std::to_string(value.size()) +
                        ", expected struct EndpointAddr with 2 elements");
        idValue = &value[0];
        addrsValue = &value[1];
    } else if (value.is_object()) {
        if (!value.contains("id"))
            return fail("missing field `id`");
        if (!value.contains("addrs"))
            return fail("missing field `addrs`");
        idValue = &value["id"];
        addrsValue = &value["addrs"];
    } else {
        return fail(jsonTypeMismatch(value, "struct EndpointAddr"));
    }
    auto id = readId(*idValue);
    if (!id)
        return fail(id.error());
    auto addrs = readAddrs(*addrsValue);
    if (!addrs)
        return fail(addrs.error());
    return EndpointAddr{*id, std::move(*addrs)};
}

Result<EndpointAddr> parseEndpointAddr(std::string_view jsonText)
{
    StrictParse parsed = parseJsonStrict(jsonText);
    // After a repeated key parseJsonStrict still returns the parsed value, so `error` has to
    // decide, not `value`.
    if (!parsed.error.empty())
        return fail(parsed.error);
    return endpointAddrFromJson(parsed.value);
}

} // namespace vantrel::duet
